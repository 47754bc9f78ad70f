import { afterEach, describe, expect, it, vi } from 'vitest';
import { followColorScheme, setThemeChoice, themeChoice } from './useColorScheme';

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
  localStorage.clear();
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

describe('the theme chosen in Settings', () => {
  it('is the system by default; a choice wins over the system at once and outlives the page; "system" follows it again', () => {
    const system = systemPrefersDark(true);
    expect(themeChoice()).toBe('system');
    followColorScheme();
    const dark = () => document.documentElement.classList.contains('dark');
    expect(dark()).toBe(true);
    setThemeChoice('light');
    expect(dark()).toBe(false);
    expect(localStorage.getItem('velmora_theme')).toBe('light');
    system.change(true);
    expect(dark()).toBe(false);
    setThemeChoice('system');
    expect(localStorage.getItem('velmora_theme')).toBeNull();
    expect(dark()).toBe(true);
    localStorage.setItem('velmora_theme', 'sepia');
    expect(themeChoice()).toBe('system');
  });
});
