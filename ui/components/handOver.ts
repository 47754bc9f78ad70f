// Hand-overs to the chat: a screen opens the chat with a question in the address ("/?q=…",
// "/?intent=knowledge&q=…", "/c/{id}?q=…&from=feed"). The chat asks such a question by itself only
// when the app's own navigation brought it there, told by a mark in the history entry's state; an
// address that came from outside (typed or pasted, a link or a frame of another page, a hash set
// by a foreign document) carries no such mark, and its question only fills the composer. Page
// thread; no state of its own.
import { useCallback } from 'react';
import { useNavigate } from 'react-router-dom';

const MARK = 'velmoraHandOver';

/** The history state of the app's own hand-over. */
export function handOverState(): Record<string, true> {
  return { [MARK]: true };
}

/** Whether a location's state marks the app's own hand-over. */
export function isOwnHandOver(state: unknown): boolean {
  return typeof state === 'object' && state !== null && (state as Record<string, unknown>)[MARK] === true;
}

/** Opens a chat route as the app's own hand-over. */
export function useOpenChat(): (path: string) => void {
  const navigate = useNavigate();
  return useCallback((path: string) => navigate(path, { state: handOverState() }), [navigate]);
}
