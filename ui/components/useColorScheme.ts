// The light or dark look: the system's preference unless the user picked one in Settings (kept in
// local storage). The root element carries the class "dark" in the dark theme (styles and the
// human check read it). `followColorScheme` runs once at start so the first paint is already
// right; the hooks let components re-render when either the system or the choice changes.
import { useSyncExternalStore } from 'react';

export type ColorScheme = 'light' | 'dark';
export type ThemeChoice = 'system' | ColorScheme;

const QUERY = '(prefers-color-scheme: dark)';
export const THEME_KEY = 'velmora_theme';
const chosenListeners = new Set<() => void>();

/** The user's choice; "system" when none was made or storage cannot be read. */
export function themeChoice(): ThemeChoice {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return stored === 'light' || stored === 'dark' ? stored : 'system';
  } catch {
    return 'system';
  }
}

export function setThemeChoice(choice: ThemeChoice): void {
  try {
    if (choice === 'system') localStorage.removeItem(THEME_KEY);
    else localStorage.setItem(THEME_KEY, choice);
  } catch {
    /* not kept past this page, but applied now */
  }
  for (const listener of chosenListeners) listener();
}

function media(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
}

function current(): ColorScheme {
  const choice = themeChoice();
  if (choice !== 'system') return choice;
  return media()?.matches ? 'dark' : 'light';
}

function apply(scheme: ColorScheme): void {
  document.documentElement.classList.toggle('dark', scheme === 'dark');
}

function subscribe(onChange: () => void): () => void {
  const list = media();
  list?.addEventListener('change', onChange);
  chosenListeners.add(onChange);
  return () => {
    list?.removeEventListener('change', onChange);
    chosenListeners.delete(onChange);
  };
}

function subscribeChoice(onChange: () => void): () => void {
  chosenListeners.add(onChange);
  return () => chosenListeners.delete(onChange);
}

/** Sets the root class now and keeps it in step with the system for the page's lifetime. */
export function followColorScheme(): void {
  apply(current());
  subscribe(() => apply(current()));
}

export function useColorScheme(): ColorScheme {
  return useSyncExternalStore(subscribe, current, () => 'light');
}

export function useThemeChoice(): ThemeChoice {
  return useSyncExternalStore(subscribeChoice, themeChoice, () => 'system');
}
