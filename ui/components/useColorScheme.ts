// Follows the system's light/dark preference: the root element carries the class "dark" in the
// dark theme (styles and the human check read it). `followColorScheme` runs once at start so the
// first paint is already right; the hook lets components re-render when the preference changes.
import { useSyncExternalStore } from 'react';

export type ColorScheme = 'light' | 'dark';

const QUERY = '(prefers-color-scheme: dark)';

function media(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
}

function current(): ColorScheme {
  return media()?.matches ? 'dark' : 'light';
}

function apply(scheme: ColorScheme): void {
  document.documentElement.classList.toggle('dark', scheme === 'dark');
}

function subscribe(onChange: () => void): () => void {
  const list = media();
  if (!list) return () => {};
  list.addEventListener('change', onChange);
  return () => list.removeEventListener('change', onChange);
}

/** Sets the root class now and keeps it in step with the system for the page's lifetime. */
export function followColorScheme(): void {
  apply(current());
  subscribe(() => apply(current()));
}

export function useColorScheme(): ColorScheme {
  return useSyncExternalStore(subscribe, current, () => 'light');
}
