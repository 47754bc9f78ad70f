// The decision state kept in the web view's local storage: one entry per conversation, and a
// draft entry for a chat that has no id yet. Storage failures are ignored; an entry that cannot
// be read counts as none.
import type { ConversationState, Decision } from './decisionTypes';

export const DECISION_KEY_PREFIX = 'velmora:conversation:';
export const DRAFT_KEY = `${DECISION_KEY_PREFIX}draft`;

export interface StoredDecision {
  state: ConversationState | null;
  decision: Decision | null;
  /**
   * What the user said that the pending decision answers. No agent request has stored it yet,
   * so it is kept here and shown again, above the decision's question, when the user comes back.
   */
  asked?: string;
}

export function decisionKey(conversationId?: string | null): string {
  return conversationId ? `${DECISION_KEY_PREFIX}${conversationId}` : DRAFT_KEY;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readDecisionState(conversationId?: string | null): StoredDecision {
  const none: StoredDecision = { state: null, decision: null };
  try {
    const text = storage()?.getItem(decisionKey(conversationId));
    if (!text) return none;
    const parsed: unknown = JSON.parse(text);
    if (!isRecord(parsed)) return none;
    return {
      state: isRecord(parsed.state) ? (parsed.state as ConversationState) : null,
      decision: isRecord(parsed.decision) ? (parsed.decision as unknown as Decision) : null,
      ...(typeof parsed.asked === 'string' && parsed.asked ? { asked: parsed.asked } : {}),
    };
  } catch {
    return none;
  }
}

/** Writing neither a state nor a decision removes the entry. */
export function writeDecisionState(
  conversationId: string | null | undefined,
  state: ConversationState | null | undefined,
  decision: Decision | null | undefined,
  asked?: string,
): void {
  try {
    const store = storage();
    if (!store) return;
    const key = decisionKey(conversationId);
    if (!state && !decision) {
      store.removeItem(key);
      return;
    }
    const kept = decision && asked ? { asked } : {};
    store.setItem(key, JSON.stringify({ state: state ?? null, decision: decision ?? null, ...kept, savedAt: Date.now() }));
  } catch {
    // A full or refused storage loses only the local copy; the service keeps its own.
  }
}

/** With an id: that conversation's entry and the draft; without: the draft only. */
export function removeDecisionState(conversationId?: string | null): void {
  try {
    const store = storage();
    if (!store) return;
    if (conversationId) store.removeItem(decisionKey(conversationId));
    store.removeItem(DRAFT_KEY);
  } catch {
    // Nothing to undo.
  }
}
