import { afterEach, describe, expect, it, vi } from 'vitest';
import { followColorScheme } from './useColorScheme';

function systemPrefersDark(initial: boolean) {
  const listeners: (() => void)[] = [];
  const list = {
    matches: initial,
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
    removeEventListener: vi.fn(),
  };
  vi.stubGlobal('matchMedia', (query: string) => {
    expect(query).toBe('(prefers-color-scheme: dark)');
    return list;
  });
  return {
    change(dark: boolean) {
      list.matches = dark;
      listeners.forEach((fn) => fn());
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.classList.remove('dark');
});

describe('followColorScheme', () => {
  it.each([
    [true, true],
    [false, false],
  ])('system prefers dark %s → root class "dark" %s', (dark, hasClass) => {
    systemPrefersDark(dark);
    followColorScheme();
    expect(document.documentElement.classList.contains('dark')).toBe(hasClass);
  });

  it('follows a later change of the system preference both ways', () => {
    const system = systemPrefersDark(false);
    followColorScheme();
    system.change(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    system.change(false);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });
});
