import { describe, expect, it, vi } from 'vitest';

vi.mock('../services/api', () => ({ apiGet: vi.fn() }));
vi.mock('../services/endpoints', () => ({ PORTAL_URL: 'http://portal.test' }));

import { type AiUsage, formatTokenCount, hasLimit, percentShown, plansUrl, usageLevel } from './aiUsage';

describe('formatTokenCount', () => {
  it.each([
    [0, '0'],
    [950, '950'],
    [999, '999'],
    [1_000, '1K'],
    [1_500, '2K'],
    [999_499, '999K'],
    [999_500, '1000K'],
    [999_999, '1000K'],
    [1_000_000, '1.0M'],
    [1_250_000, '1.3M'],
    [12_340_000, '12.3M'],
  ])('%d → %s', (tokens, short) => expect(formatTokenCount(tokens)).toBe(short));
});

describe('percent shown and level', () => {
  it.each<[string, AiUsage, number, string]>([
    ['nothing used', { percentage: 0 }, 0, 'normal'],
    ['missing percentage', {}, 0, 'normal'],
    ['negative', { percentage: -5 }, 0, 'normal'],
    ['just below notice', { percentage: 69.9 }, 69.9, 'normal'],
    ['notice', { percentage: 75 }, 75, 'notice'],
    ['warning', { percentage: 95 }, 95, 'warning'],
    ['warning from 90', { percentage: 90 }, 90, 'warning'],
    ['full', { percentage: 100 }, 100, 'limit'],
    ['over the limit', { percentage: 120 }, 100, 'limit'],
    ['throttled at half', { percentage: 50, throttled: true }, 50, 'limit'],
    ['a text percentage', { percentage: '80' as unknown as number }, 0, 'normal'],
  ])('%s', (_name, usage, percent, level) => {
    expect(percentShown(usage)).toBe(percent);
    expect(usageLevel(usage)).toBe(level);
  });
});

describe('hasLimit', () => {
  it.each<[AiUsage | null, boolean]>([
    [null, false],
    [{ tokenLimit: 0, percentage: 100, throttled: true }, false],
    [{ tokenLimit: -1 }, false],
    [{}, false],
    [{ tokenLimit: 1 }, true],
  ])('%j → %s', (usage, shown) => expect(hasLimit(usage)).toBe(shown));
});

it('links to the plans page of the portal', () => {
  expect(plansUrl()).toBe('http://portal.test/account');
});
