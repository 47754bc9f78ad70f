// State and actions of the history screen: the list (loaded on opening, on demand, and whenever
// the window regains focus or becomes visible), delete with a few seconds to undo it, rename, and the search
// (the name filter at once, the service's full-text search from three characters on). Results
// that arrive after the screen closed are dropped; the last load to finish sets the list.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  deleteConversation,
  failureText,
  listConversations,
  renameConversation,
  searchConversations,
  type ConversationSummary,
  type SearchMatch,
} from './conversationStore';
import { FULL_TEXT_MIN, HISTORY_FILTER, nameMatches, newestFirst } from './sessionsModel';

export const LOAD_FAILED = 'Could not load conversation history';
export const DELETE_FAILED = 'Could not delete the conversation';
export const RENAME_FAILED = 'Could not rename the conversation';
export const SEARCH_FAILED = 'Could not search the conversations';
/** How long a deleted conversation can be brought back before the service is told. */
export const UNDO_MS = 6000;
const SEARCH_PAUSE_MS = 250;

export interface HistoryRow extends ConversationSummary {
  match?: SearchMatch;
}

export function useConversationHistory() {
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [running, setRunning] = useState(0);
  const [settled, setSettled] = useState(false);
  const [error, setError] = useState('');
  const [busyId, setBusyId] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [search, setSearch] = useState('');
  const [hits, setHits] = useState<{ text: string; rows: HistoryRow[] } | null>(null);
  const open = useRef(true);
  // Deleted on screen, not yet at the service: the row is hidden until its timer tells the service.
  const [leaving, setLeaving] = useState<ConversationSummary[]>([]);
  const timers = useRef(new Map<string, number>());

  // One listing; `counted` when the caller has marked it as running (every load but the first).
  // The state changes only in the promise's callbacks, whoever starts it.
  const fetchList = useCallback((counted: boolean) => {
    listConversations(HISTORY_FILTER)
      .then(
        (list) => open.current && setConversations(newestFirst(list)),
        (err: unknown) => open.current && setError(failureText(err, LOAD_FAILED)),
      )
      .finally(() => {
        if (!open.current) return;
        if (counted) setRunning((n) => n - 1);
        setSettled(true);
      });
  }, []);

  const load = useCallback(() => {
    setRunning((n) => n + 1);
    setError('');
    fetchList(true);
  }, [fetchList]);

  useEffect(() => {
    open.current = true;
    fetchList(false);
    const onFocus = () => load();
    const onVisibility = () => {
      if (document.visibilityState === 'visible') load();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      open.current = false;
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [fetchList, load]);

  // Full-text search once the typing pauses; an answer for older text is dropped.
  const wanted = search.trim();
  useEffect(() => {
    if (wanted.length < FULL_TEXT_MIN) return;
    let current = true;
    const timer = window.setTimeout(async () => {
      try {
        const rows = await searchConversations(wanted, HISTORY_FILTER);
        if (current && open.current) setHits({ text: wanted, rows });
      } catch (err) {
        if (current && open.current) setError(failureText(err, SEARCH_FAILED));
      }
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [wanted]);

  const tellService = useCallback(async (row: ConversationSummary) => {
    timers.current.delete(row.id);
    try {
      await deleteConversation(row.id);
      if (open.current) setConversations((list) => list.filter((c) => c.id !== row.id));
    } catch (err) {
      if (open.current) setError(failureText(err, DELETE_FAILED));
    } finally {
      if (open.current) setLeaving((list) => list.filter((c) => c.id !== row.id));
    }
  }, []);

  const remove = useCallback(
    (id: string) => {
      const row = conversations.find((c) => c.id === id);
      if (!row || timers.current.has(id)) return;
      setError('');
      setLeaving((list) => [...list, row]);
      timers.current.set(
        id,
        window.setTimeout(() => void tellService(row), UNDO_MS),
      );
    },
    [conversations, tellService],
  );

  const undo = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer === undefined) return;
    window.clearTimeout(timer);
    timers.current.delete(id);
    setLeaving((list) => list.filter((c) => c.id !== id));
  }, []);

  // Leaving the screen does not take a delete back: whatever is still waiting is done now.
  useEffect(() => {
    const waiting = timers.current;
    return () => {
      for (const [id, timer] of waiting) {
        window.clearTimeout(timer);
        void deleteConversation(id).catch(() => undefined);
      }
      waiting.clear();
    };
  }, []);

  const saveName = useCallback(async () => {
    if (!editing) return;
    const name = editing.text.trim();
    if (!name) return;
    setBusyId(editing.id);
    try {
      await renameConversation(editing.id, name);
      if (!open.current) return;
      setConversations((list) => list.map((c) => (c.id === editing.id ? { ...c, name } : c)));
      setEditing(null);
    } catch (err) {
      if (open.current) setError(failureText(err, RENAME_FAILED));
    } finally {
      if (open.current) setBusyId(null);
    }
  }, [editing]);

  // What the list shows: everything, or the name matches plus what the full-text search found.
  const hidden = new Set(leaving.map((c) => c.id));
  let rows: HistoryRow[] = conversations.filter((c) => !hidden.has(c.id));
  if (wanted) {
    const found = hits && hits.text === wanted && wanted.length >= FULL_TEXT_MIN ? hits.rows : [];
    const matchById = new Map(found.map((hit) => [hit.id, hit]));
    rows = rows
      .filter((c) => matchById.has(c.id) || nameMatches(c.name, wanted))
      .map((c) => (matchById.get(c.id)?.match ? { ...c, match: matchById.get(c.id)!.match } : c));
    const shown = new Set(rows.map((r) => r.id));
    rows = newestFirst([...rows, ...found.filter((hit) => hit.id && !shown.has(hit.id) && !hidden.has(hit.id))]);
  }

  return {
    rows,
    total: conversations.length,
    loading: running > 0 || !settled,
    error,
    busyId,
    editing,
    search,
    searching: wanted.length >= FULL_TEXT_MIN && hits?.text !== wanted,
    setSearch,
    refresh: load,
    remove,
    leaving,
    undo,
    startRename: (row: ConversationSummary) => setEditing({ id: row.id, text: row.name }),
    editName: (text: string) => setEditing((current) => (current ? { ...current, text } : current)),
    cancelRename: () => setEditing(null),
    saveName,
  };
}
