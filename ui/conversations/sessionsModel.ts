// The history screen's rules that are not view: the source labels, the order (newest first,
// ties in the service's order), the relative time of a row, and the name filter of the search
// box. Pure functions.
import type { ConversationSummary } from './conversationStore';

export const HISTORY_FILTER = 'chat,velmora-agent';
/** From this many characters on, the search box also asks the service's full-text search. */
export const FULL_TEXT_MIN = 3;

export const SOURCE_LABELS: Record<string, string> = {
  chat: 'Portal',
  'velmora-agent': 'Agent',
  investigation: 'Investigation',
  feed: 'AI Feed',
  data: 'Data',
  insights: 'Insights',
};

export function sourceLabel(source: string | undefined): string | undefined {
  return source !== undefined && Object.hasOwn(SOURCE_LABELS, source) ? SOURCE_LABELS[source] : undefined;
}

/** Newest first by `updated_at` (missing counts 0); equal times keep the service's order. */
export function newestFirst<T extends ConversationSummary>(list: T[]): T[] {
  return list
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => (b.entry.updated_at || 0) - (a.entry.updated_at || 0) || a.index - b.index)
    .map(({ entry }) => entry);
}

/** "Just now", "5m ago", "3h ago", "2d ago", else the date in the user's locale; "" without a time. */
export function relativeTime(conversation: Pick<ConversationSummary, 'updated_at' | 'created_at'>, now = Date.now()): string {
  let value = conversation.updated_at || conversation.created_at;
  if (!value || !Number.isFinite(value)) return '';
  if (value > 1e12) value /= 1000;
  const ms = value * 1000;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return '';
  const seconds = (now - ms) / 1000;
  if (seconds < 60) return 'Just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 7 * 86_400) return `${Math.floor(seconds / 86_400)}d ago`;
  return date.toLocaleDateString();
}

/** The search box's own filter: every word of the text somewhere in the name, any letter case. */
export function nameMatches(name: string, search: string): boolean {
  const words = search.toLowerCase().split(/\s+/).filter(Boolean);
  const haystack = name.toLowerCase();
  return words.every((word) => haystack.includes(word));
}

/** The snippet cut into plain parts and the parts that match a search word (for highlighting). */
export function highlightParts(snippet: string, search: string): { text: string; hit: boolean }[] {
  const words = search
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  if (words.length === 0) return [{ text: snippet, hit: false }];
  // Splitting at a captured pattern puts the matches at the odd places.
  return snippet
    .split(new RegExp(`(${words.join('|')})`, 'i'))
    .map((text, index) => ({ text, hit: index % 2 === 1 }))
    .filter((part) => part.text !== '');
}
