// State and actions of the history screen: the list (loaded on opening, on demand, and whenever
// the window regains focus or becomes visible), delete with confirmation, rename, and the search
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
export const DELETE_QUESTION = 'Delete this conversation? This cannot be undone.';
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

  const remove = useCallback(async (id: string) => {
    if (!window.confirm(DELETE_QUESTION)) return;
    setBusyId(id);
    try {
      await deleteConversation(id);
      if (open.current) setConversations((list) => list.filter((c) => c.id !== id));
    } catch (err) {
      if (open.current) setError(failureText(err, DELETE_FAILED));
    } finally {
      if (open.current) setBusyId(null);
    }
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
  let rows: HistoryRow[] = conversations;
  if (wanted) {
    const found = hits && hits.text === wanted && wanted.length >= FULL_TEXT_MIN ? hits.rows : [];
    const matchById = new Map(found.map((hit) => [hit.id, hit]));
    rows = conversations
      .filter((c) => matchById.has(c.id) || nameMatches(c.name, wanted))
      .map((c) => (matchById.get(c.id)?.match ? { ...c, match: matchById.get(c.id)!.match } : c));
    const shown = new Set(rows.map((r) => r.id));
    rows = newestFirst([...rows, ...found.filter((hit) => hit.id && !shown.has(hit.id))]);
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
    startRename: (row: ConversationSummary) => setEditing({ id: row.id, text: row.name }),
    editName: (text: string) => setEditing((current) => (current ? { ...current, text } : current)),
    cancelRename: () => setEditing(null),
    saveName,
  };
}
