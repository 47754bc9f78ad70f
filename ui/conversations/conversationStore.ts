// The page's access to stored conversations: the listing (with the document listing as a top-up
// when the service's page is full), the messages of one conversation as ChatMessages, rename,
// delete, and the full-text search of the history screen. Nothing is cached; every call asks the
// service. Page-thread only. Requests go straight through serviceFetch (no 401 retry) so that
// each operation can report failures with its own message.
import { API_URL, getAuthHeader } from '../services/api';
import { APPWRITE_DATABASE_ID } from '../services/endpoints';
import { Query } from '../services/appwrite';
import { serviceFetch } from '../services/serviceFetch';
import { isRecord } from '../services/values';
import { currentUserId } from '../services/workspace';
import type { ChatMessage, MessageSource, MessageUsage } from './chatMessage';
import type { RichResponse } from './richResponse';

export const UNTITLED_CONVERSATION = 'Untitled conversation';
/** The service's page size: a list this long may have more behind it. */
export const FULL_PAGE = 50;
const DOCUMENT_LIMIT = 500;

export interface ConversationSummary {
  id: string;
  name: string;
  /** Unix seconds. */
  created_at: number;
  updated_at: number;
  source?: string;
}

/** Which stored message a full-text search hit matched, and a short piece of its text. */
export interface SearchMatch {
  field: 'query' | 'answer';
  snippet: string;
}

export interface ConversationSearchHit extends ConversationSummary {
  match?: SearchMatch;
}

type Body = Record<string, unknown>;

// --- normalising --------------------------------------------------------------------------------

function fromNumber(value: number): number {
  return value > 1e12 ? Math.round(value / 1000) : value;
}

/** Unix seconds from a number, a numeric text or a date text; anything unreadable gives 0. */
export function normaliseTimestamp(value: unknown): number {
  if (value === undefined || value === null || value === '') return 0;
  if (typeof value === 'number') return Number.isFinite(value) ? fromNumber(value) : 0;
  if (typeof value !== 'string') return 0;
  if (value.trim() !== '') {
    const number = Number(value);
    if (Number.isFinite(number)) return fromNumber(number);
  }
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? 0 : Math.round(ms / 1000);
}

/** The first member that is present at all, even when empty. */
function firstPresent(record: Body, names: string[]): unknown {
  for (const name of names) if (name in record && record[name] !== undefined) return record[name];
  return undefined;
}

function firstTruthy(record: Body, names: string[]): unknown {
  for (const name of names) if (record[name]) return record[name];
  return undefined;
}

export function normaliseConversation(record: unknown): ConversationSummary {
  const r = isRecord(record) ? record : {};
  const id = firstTruthy(r, ['id', '$id', 'conversation_id']);
  const name = firstTruthy(r, ['name', 'title']);
  const summary: ConversationSummary = {
    id: id === undefined ? '' : String(id),
    name: name === undefined ? UNTITLED_CONVERSATION : String(name),
    created_at: normaliseTimestamp(firstPresent(r, ['created_at', 'createdAt', '$createdAt'])),
    updated_at: normaliseTimestamp(firstPresent(r, ['updated_at', 'updatedAt', '$updatedAt'])),
  };
  if (r.source !== undefined && r.source !== null && String(r.source) !== '') summary.source = String(r.source);
  return summary;
}

// --- requests -----------------------------------------------------------------------------------

async function request(path: string, method = 'GET', body?: unknown): Promise<Response> {
  const headers = { 'Content-Type': 'application/json', ...(await getAuthHeader()) };
  const init: RequestInit = { method, headers, credentials: 'include' };
  if (body !== undefined) init.body = JSON.stringify(body);
  return serviceFetch(API_URL + path, init);
}

/** The body as a JSON object; a body that is not JSON counts as an empty object. */
async function bodyOf(response: Response): Promise<Body> {
  try {
    const text = await response.text();
    const value: unknown = text ? JSON.parse(text) : {};
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

function check(response: Response, failure: string): void {
  if (!response.ok) throw new Error(`${failure} (${response.status})`);
}

// What a status means to the person who asked, for the screens that show a store failure.
const STATUS_SENTENCES: [test: (status: number) => boolean, sentence: string][] = [
  [(s) => s === 401 || s === 403, 'Your session may have ended; sign in again and retry.'],
  [(s) => s === 404, 'It may have been deleted, or it belongs to another account.'],
  [(s) => s === 429, 'Too many requests just now; wait a moment and try again.'],
  [(s) => s >= 500, 'The service is having trouble; try again in a moment.'],
];

/**
 * The text a screen shows for a failure: `what` (the screen's own sentence, such as "Could not
 * load this conversation.") followed by what the status means; the store's technical message is
 * kept in brackets for whoever reports the problem. Failures without a status keep their message.
 */
export function failureText(err: unknown, what: string): string {
  const message = err instanceof Error ? err.message : '';
  const status = /^Failed to [^()]+ \((\d{3})\)$/.exec(message);
  if (!status) return message || what;
  const meaning = STATUS_SENTENCES.find(([test]) => test(Number(status[1])))?.[1] ?? 'Please try again.';
  return `${what.replace(/\.?$/, '.')} ${meaning} (${message})`;
}

function listOf(body: Body, ...names: string[]): unknown[] {
  for (const name of names) if (Array.isArray(body[name])) return body[name] as unknown[];
  return [];
}

// --- listing ------------------------------------------------------------------------------------

/** Entries in order; a later entry with a seen id replaces the earlier one's value in its place. */
export function mergeConversations(...lists: ConversationSummary[][]): ConversationSummary[] {
  const merged: ConversationSummary[] = [];
  const place = new Map<string, number>();
  for (const list of lists) {
    for (const entry of list) {
      if (!entry.id) continue;
      const at = place.get(entry.id);
      if (at === undefined) {
        place.set(entry.id, merged.length);
        merged.push(entry);
      } else {
        merged[at] = entry;
      }
    }
  }
  return merged;
}

/** The source filter's parts: none for "", "all" and "*". */
function sourceParts(filter: string): string[] {
  if (filter === '' || filter === 'all' || filter === '*') return [];
  return filter
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** The document listing's query string: repeated "queries[]" keys, in the order the service reads. */
export function documentQueries(userId: string, filter: string): string {
  const params = new URLSearchParams();
  params.append('queries[]', Query.equal('userId', userId));
  const parts = sourceParts(filter);
  if (parts.length === 1) params.append('queries[]', Query.equal('source', parts[0]));
  else if (parts.length > 1) params.append('queries[]', Query.equal('source', parts));
  params.append('queries[]', Query.orderDesc('updatedAt'));
  params.append('queries[]', Query.limit(DOCUMENT_LIMIT));
  return params.toString();
}

/** The direct document listing; never fails (any failure gives an empty list). */
export async function listConversationDocuments(filter: string): Promise<ConversationSummary[]> {
  try {
    const userId = await currentUserId();
    if (!userId) return [];
    const path = `/databases/${APPWRITE_DATABASE_ID}/collections/ai_conversations/documents?${documentQueries(userId, filter)}`;
    const response = await request(path);
    if (!response.ok) return [];
    return listOf(await bodyOf(response), 'documents').map(normaliseConversation);
  } catch {
    return [];
  }
}

export async function listConversations(filter: string): Promise<ConversationSummary[]> {
  const response = await request(`/ai/chat/conversations?source=${encodeURIComponent(filter)}`);
  check(response, 'Failed to load conversations');
  const entries = listOf(await bodyOf(response), 'data', 'conversations').map(normaliseConversation);
  if (entries.length < FULL_PAGE) return entries;
  const documents = await listConversationDocuments(filter);
  if (documents.length === 0) return entries;
  return mergeConversations(entries, documents);
}

/**
 * Full-text search over the caller's stored questions and answers (the listing with our own
 * `search` parameter); each hit says which message matched.
 */
export async function searchConversations(text: string, filter: string): Promise<ConversationSearchHit[]> {
  const path = `/ai/chat/conversations?source=${encodeURIComponent(filter)}&search=${encodeURIComponent(text)}`;
  const response = await request(path);
  check(response, 'Failed to search conversations');
  return listOf(await bodyOf(response), 'data').map((record) => {
    const hit: ConversationSearchHit = normaliseConversation(record);
    const match = isRecord(record) ? record.match : undefined;
    if (isRecord(match) && typeof match.snippet === 'string') {
      hit.match = { field: match.field === 'query' ? 'query' : 'answer', snippet: match.snippet };
    }
    return hit;
  });
}

// --- messages -----------------------------------------------------------------------------------

/** An object, or the JSON decoding of a text holding one; anything else gives none. */
function objectOrJson(value: unknown): Body | undefined {
  if (isRecord(value)) return value;
  if (typeof value !== 'string') return undefined;
  try {
    const decoded: unknown = JSON.parse(value);
    return isRecord(decoded) ? decoded : undefined;
  } catch {
    return undefined;
  }
}

function sourcesOf(value: unknown): MessageSource[] {
  if (!Array.isArray(value)) return [];
  const sources: MessageSource[] = [];
  for (const entry of value) {
    if (typeof entry === 'string') sources.push({ name: entry });
    else if (isRecord(entry)) {
      const source: MessageSource = { name: entry.name === undefined ? '' : String(entry.name) };
      if (entry.url !== undefined) source.url = String(entry.url);
      sources.push(source);
    }
  }
  return sources;
}

/** Messages of one stored exchange: the question first, then the answer, each when non-empty. */
export function messagesOfExchange(record: unknown): ChatMessage[] {
  if (!isRecord(record)) return [];
  const messages: ChatMessage[] = [];
  if (typeof record.query === 'string' ? record.query !== '' : Boolean(record.query)) {
    messages.push({ role: 'user', content: String(record.query) });
  }
  if (typeof record.answer === 'string' ? record.answer !== '' : Boolean(record.answer)) {
    const rich = objectOrJson(record.richResponse);
    const usage = objectOrJson(record.usage) as MessageUsage | undefined;
    const interaction = rich && isRecord(rich.interaction) ? rich.interaction : null;
    messages.push({
      role: 'assistant',
      content: String(record.answer),
      sources: sourcesOf(record.sources),
      richResponse: (rich as RichResponse | undefined) ?? null,
      interaction,
      usage: usage ?? null,
      elapsedMs: usage && typeof usage.elapsedMs === 'number' ? usage.elapsedMs : null,
    });
  }
  return messages;
}

export async function loadConversationMessages(id: string): Promise<ChatMessage[]> {
  const response = await request(`/ai/chat/messages?conversationId=${encodeURIComponent(id)}`);
  check(response, 'Failed to load messages');
  return listOf(await bodyOf(response), 'data', 'messages').flatMap(messagesOfExchange);
}

// --- changes ------------------------------------------------------------------------------------

export async function deleteConversation(id: string): Promise<void> {
  const response = await request(`/ai/chat/conversations/${encodeURIComponent(id)}`, 'DELETE');
  check(response, 'Failed to delete conversation');
}

export async function renameConversation(id: string, name: string): Promise<void> {
  const response = await request(`/ai/chat/conversations/${encodeURIComponent(id)}/name`, 'POST', { name });
  check(response, 'Failed to rename conversation');
}
