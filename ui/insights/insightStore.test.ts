import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  INSIGHTS_READ_EVENT,
  READ_PREFIX,
  SEEN_PREFIX,
  countUnreadInsights,
  hasSeenMap,
  markInsightsRead,
  readReadMap,
  readSeenMap,
  writeSeenMap,
} from './insightStore';

const ORG = 'org-9';

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('stored maps', () => {
  it.each([
    ['missing', null],
    ['empty text', ''],
    ['not JSON', '{oops'],
    ['a JSON array', '["a"]'],
    ['a JSON number', '42'],
    ['JSON null', 'null'],
  ])('a %s map reads as empty', (_name, stored) => {
    if (stored !== null) localStorage.setItem(SEEN_PREFIX + ORG, stored);
    expect(readSeenMap(ORG)).toEqual({});
    expect(hasSeenMap(ORG)).toBe(stored !== null);
  });

  it('keeps the two maps apart per workspace', () => {
    writeSeenMap(ORG, { a: '1' });
    expect(localStorage.getItem(SEEN_PREFIX + ORG)).toBe('{"a":"1"}');
    expect(readSeenMap('other')).toEqual({});
    expect(readReadMap(ORG)).toEqual({});
  });

  it('reads a failing storage as empty and skips a failing write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readSeenMap(ORG)).toEqual({});
    expect(hasSeenMap(ORG)).toBe(false);
    expect(() => writeSeenMap(ORG, { a: '1' })).not.toThrow();
    expect(() => markInsightsRead(ORG, [{ title: 'a' }])).not.toThrow();
  });
});

describe('markInsightsRead', () => {
  it('marks every insight, closed ones too, and announces the change', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-05-06T07:08:09.000Z'));
    localStorage.setItem(READ_PREFIX + ORG, JSON.stringify({ old: 'x' }));
    const heard = vi.fn();
    window.addEventListener(INSIGHTS_READ_EVENT, heard);
    markInsightsRead(ORG, [
      { fingerprint: 'fp', title: 'a', last_detected_at: '2026-01-01T00:00:00.000Z' },
      { $id: 'b', title: 'b', status: 'resolved' },
    ]);
    window.removeEventListener(INSIGHTS_READ_EVENT, heard);
    expect(readReadMap(ORG)).toEqual({ old: 'x', fp: '2026-01-01T00:00:00.000Z', b: '2026-05-06T07:08:09.000Z' });
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe('countUnreadInsights', () => {
  it.each([
    ['nothing read', {}, 3],
    ['one read', { a: 't' }, 2],
    ['an empty read value does not count', { a: '' }, 3],
    ['all read', { a: 't', b: 't', c: 't' }, 0],
  ])('%s', (_name, read, expected) => {
    localStorage.setItem(READ_PREFIX + ORG, JSON.stringify(read));
    const list = [
      { $id: 'a', title: 'A' },
      { $id: 'b', title: 'B' },
      { $id: 'c', title: 'C' },
      { $id: 'd', title: 'D', status: 'resolved' },
    ];
    expect(countUnreadInsights(ORG, list)).toBe(expected);
  });

  it('does not take inherited names for read entries', () => {
    expect(countUnreadInsights(ORG, [{ title: 'constructor' }, { title: 'toString' }])).toBe(2);
  });
});
