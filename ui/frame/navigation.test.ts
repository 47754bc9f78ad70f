import { describe, expect, it } from 'vitest';
import { HEADER_BADGE_CAP, LIST_BADGE_CAP, NAV_ITEMS, badgeText, bellLabel, isNavItemActive } from './navigation';

describe('isNavItemActive', () => {
  it.each([
    ['/', '/', true],
    ['/', '/ask', false],
    ['/', '/c/abc123', false],
    ['/', '/feed', false],
    ['/feed', '/feed', true],
    ['/feed', '/feed/older', true],
    ['/feed', '/feedback', false],
    ['/feed', '/ai-feed', false],
    ['/sessions', '/sessions', true],
    ['/settings', '/', false],
  ])('target %s on %s → %s', (target, pathname, active) => {
    expect(isNavItemActive(target, pathname)).toBe(active);
  });

  it('marks exactly one entry on each navigation target', () => {
    for (const item of NAV_ITEMS) {
      const active = NAV_ITEMS.filter((other) => isNavItemActive(other.to, item.to));
      expect(active.map((a) => a.label)).toEqual([item.label]);
    }
  });
});

describe('badgeText', () => {
  it.each([
    [0, HEADER_BADGE_CAP, null],
    [-3, HEADER_BADGE_CAP, null],
    [1, HEADER_BADGE_CAP, '1'],
    [9, HEADER_BADGE_CAP, '9'],
    [10, HEADER_BADGE_CAP, '9+'],
    [10, LIST_BADGE_CAP, '10'],
    [99, LIST_BADGE_CAP, '99'],
    [100, LIST_BADGE_CAP, '99+'],
  ])('count %i with cap %i → %s', (count, cap, text) => {
    expect(badgeText(count, cap)).toBe(text);
  });
});

describe('bellLabel', () => {
  it.each([
    [0, 'AI Feed'],
    [1, '1 unread insights'],
    [150, '150 unread insights'],
  ])('count %i → %s', (count, label) => {
    expect(bellLabel(count)).toBe(label);
  });
});
