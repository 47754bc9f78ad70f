// The integrations screen's rules, apart from the view: the entries and endpoints it makes, what
// an editor save writes, the list changes of every action, and the texts of Test, Fetch and Sync
// results. Pure functions over the records of integrationRecords.ts; page thread.
import {
  INTEGRATION_TYPES,
  randomIdText,
  screenIntegrationId,
  type GrantType,
  type IntegrationConfig,
  type IntegrationEndpoint,
} from './integrationRecords';
import { isImportedFile } from '../data';
import { INTEGRATION_TEXTS } from './integrationTexts';

export function defaultGrantOf(type: string): GrantType {
  return INTEGRATION_TYPES.find((entry) => entry.type === type)?.defaultGrant ?? 'client_credentials';
}

// GET, as the secure setup card asks: most systems serve their records to a plain read, and a
// first Test with POST is refused by many of them.
export function newScreenEndpoint(): IntegrationEndpoint {
  return { id: randomIdText(8), label: '', dataUrl: '', method: 'GET', headers: [], dataType: '', responsePath: 'data' };
}

/** How the editor asks for credentials; stored as the grant type and which fields are filled. */
export type SignInChoice = 'none' | 'api_key' | GrantType;

type CredentialKey = 'tokenUrl' | 'scope' | 'clientId' | 'clientSecret' | 'username' | 'password' | 'apiKey';

/** The credential fields each choice shows, in the order they are shown. */
export const SIGN_IN_FIELDS: Record<SignInChoice, readonly CredentialKey[]> = {
  none: [],
  api_key: ['apiKey'],
  client_credentials: ['tokenUrl', 'scope', 'clientId', 'clientSecret'],
  password: ['tokenUrl', 'scope', 'clientId', 'clientSecret', 'username', 'password'],
};

/** The choice an entry stands for: the password grant, a token URL, an API key, or nothing. */
export function signInChoiceOf(entry: IntegrationConfig): SignInChoice {
  if (entry.grantType === 'password') return 'password';
  if ((entry.tokenUrl ?? '').trim()) return 'client_credentials';
  if ((entry.apiKey ?? '').trim()) return 'api_key';
  return entry.grantType === 'client_credentials' && (entry.clientId ?? '').trim() ? 'client_credentials' : 'none';
}

/**
 * The change a new choice makes: its grant type, and the fields it no longer shows emptied, so
 * that nothing hidden is still sent (a stored secret of another method included).
 */
export function withSignInChoice(choice: SignInChoice, entry: IntegrationConfig): Partial<IntegrationConfig> {
  const shown = new Set(SIGN_IN_FIELDS[choice]);
  const patch: Partial<IntegrationConfig> = { grantType: choice === 'password' ? 'password' : 'client_credentials' };
  for (const key of SIGN_IN_FIELDS.password.concat('apiKey')) {
    if (!shown.has(key) && (entry[key] ?? '') !== '') patch[key] = '';
  }
  return patch;
}

export function newScreenEntry(): IntegrationConfig {
  return {
    id: screenIntegrationId(),
    name: '',
    type: 'custom',
    grantType: defaultGrantOf('custom'),
    tokenUrl: '',
    clientId: '',
    clientSecret: '',
    apiKey: '',
    username: '',
    password: '',
    scope: '',
    endpoints: [newScreenEndpoint()],
    enabled: true,
    ai_feed_enabled: true,
    push_to_knowledge: true,
    ai_objective: '',
    ai_instruction: '',
  };
}

/** Every entry with an endpoint list. */
export function normaliseList(list: IntegrationConfig[]): IntegrationConfig[] {
  return list
    .filter((entry) => entry && typeof entry === 'object')
    .map((entry) => (Array.isArray(entry.endpoints) ? entry : { ...entry, endpoints: [] }));
}

/**
 * The entries the screen shows: the connected systems. Imported files share the stored list but
 * belong to the Data screen; changes here are applied to the whole stored list, so they stay.
 */
export function shownList(list: IntegrationConfig[]): IntegrationConfig[] {
  return normaliseList(list).filter((entry) => !isImportedFile(entry));
}

const blank = (text: string | undefined) => !(text ?? '').trim();

// A scheme written before "://", or one of the few that go without it ("mailto:", "javascript:").
const WRITTEN_SCHEME = /^([a-z][a-z0-9+.-]*):(\/\/|(?!\d))/i;

/** The scheme a typed address names, lower-cased, or '' when it names none (a host, a path, a sheet id). */
function schemeOf(text: string): string {
  return WRITTEN_SCHEME.exec(text.trim())?.[1].toLowerCase() ?? '';
}

const notFetchable = (what: string, scheme: string) =>
  `${what} starts with "${scheme}:", which Velmora cannot fetch. Write a web address: https://… (or http://… where this server's operator allows it).`;

/**
 * The entry an editor save writes: the trimmed name and only the endpoints with a label or a
 * data URL; every other field as typed. An endpoint may wait for its data URL, and addresses may
 * be written without a scheme, as a path on the token URL's host or (Google Sheets) as the sheet's
 * id: the service reads them so when it fetches. Fails with a sentence for the screen when the
 * name is blank or an address names a scheme that no fetch can use.
 */
export function entryToSave(editor: IntegrationConfig): IntegrationConfig {
  const name = (editor.name ?? '').trim();
  if (!name) throw new Error(INTEGRATION_TEXTS.nameRequired);
  const endpoints = (editor.endpoints ?? []).filter((endpoint) => !blank(endpoint.label) || !blank(endpoint.dataUrl));
  for (const endpoint of endpoints) {
    const scheme = schemeOf(endpoint.dataUrl ?? '');
    if (scheme && scheme !== 'https' && scheme !== 'http')
      throw new Error(notFetchable(`The data URL of "${(endpoint.label ?? '').trim() || 'endpoint'}"`, scheme));
  }
  const tokenScheme = schemeOf(editor.tokenUrl ?? '');
  if (tokenScheme && tokenScheme !== 'https' && tokenScheme !== 'http') throw new Error(notFetchable('The token URL', tokenScheme));
  return { ...editor, name, endpoints };
}

export function replaceOrAppend(list: IntegrationConfig[], entry: IntegrationConfig): IntegrationConfig[] {
  return list.some((other) => other.id === entry.id) ? list.map((other) => (other.id === entry.id ? entry : other)) : [...list, entry];
}

export function withEnabled(list: IntegrationConfig[], id: string, enabled: boolean): IntegrationConfig[] {
  return list.map((entry) => (entry.id === id ? { ...entry, enabled } : entry));
}

export function without(list: IntegrationConfig[], id: string): IntegrationConfig[] {
  return list.filter((entry) => entry.id !== id);
}

/** Applies a change to the entry of that id, wherever it now is in the stored list. */
export function changeEntry(list: IntegrationConfig[], id: string, change: (entry: IntegrationConfig) => IntegrationConfig) {
  return list.map((entry) => (entry.id === id ? change(entry) : entry));
}

// --- the line under a card's name ---------------------------------------------------------------

export function endpointCountText(count: number): string {
  if (count === 0) return 'No endpoints';
  return `${count} endpoint${count > 1 ? 's' : ''}`;
}

export function syncTimeText(entry: IntegrationConfig): string {
  const text = entry.lastKbSyncAt || entry.lastSyncAt;
  if (!text) return INTEGRATION_TEXTS.never;
  const time = Date.parse(text);
  return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}

export function cardLine(entry: IntegrationConfig): string {
  return `${entry.type ?? ''} · ${endpointCountText(entry.endpoints?.length ?? 0)} · last synced ${syncTimeText(entry)}`;
}

export function endpointChip(endpoint: IntegrationEndpoint): string {
  return `${endpoint.label || endpoint.dataUrl || 'endpoint'} · ${endpoint.method ?? 'GET'}`;
}

// --- Test, Fetch and Sync -----------------------------------------------------------------------

export interface TestAnswer {
  results?: { endpoint?: string; rows?: number; elapsedMs?: number }[];
}

export function testResultText(answer: TestAnswer | undefined): string {
  const results = Array.isArray(answer?.results) ? answer.results : [];
  if (results.length === 0) return 'Connection verified.';
  const joined = results.map((r) => `${r.endpoint}: ${r.rows} sample rows, ${r.elapsedMs}ms`).join(' · ');
  return `Connection verified — ${joined}`;
}

export interface FetchAnswer {
  syncedAt?: string;
  results?: { endpointId?: string; ok?: boolean; stored?: number; error?: string }[];
}

/** The entry stamped by a Fetch, the result text and whether every endpoint succeeded. */
export function fetchOutcome(entry: IntegrationConfig, answer: FetchAnswer | undefined, now: () => Date = () => new Date()) {
  const results = Array.isArray(answer?.results) ? answer.results : [];
  const failed = results.filter((r) => !r.ok);
  const stored = results.reduce((sum, r) => sum + (typeof r.stored === 'number' ? r.stored : 0), 0);
  const syncedAt = answer?.syncedAt || now().toISOString();
  const stamp = (e: IntegrationConfig): IntegrationConfig => ({
    ...e,
    lastSyncAt: syncedAt,
    lastSyncStatus: failed.length > 0 ? 'error' : 'success',
    endpoints: (e.endpoints ?? []).map((endpoint) => {
      const result = results.find((r) => r.endpointId === endpoint.id);
      if (!result) return endpoint;
      return {
        ...endpoint,
        lastSyncAt: syncedAt,
        lastSyncStatus: result.ok ? 'success' : 'error',
        lastSyncMessage: result.error || `Stored ${typeof result.stored === 'number' ? result.stored : 0} records`,
      };
    }),
  });
  const text =
    failed.length === 0
      ? `Fetched and stored ${stored} record(s).`
      : `Fetched and stored ${stored} record(s); ${failed.length} endpoint(s) failed: ${failed.map((r) => r.error).join('; ')}`;
  return { stamp, entry: stamp(entry), text, ok: failed.length === 0 };
}

export interface KnowledgeAnswer {
  created?: number;
  failed?: number;
  total?: number;
}

export function knowledgeOutcome(answer: KnowledgeAnswer | undefined, now: () => Date = () => new Date()) {
  const created = typeof answer?.created === 'number' ? answer.created : 0;
  const failed = typeof answer?.failed === 'number' ? answer.failed : 0;
  const total = typeof answer?.total === 'number' ? answer.total : created + failed;
  const ok = failed === 0;
  const text = ok
    ? `Synced ${created}/${total} records to the knowledge base.`
    : `Synced ${created}/${total} records to the knowledge base, ${failed} failed.`;
  const at = now().toISOString();
  const stamp = (e: IntegrationConfig): IntegrationConfig => {
    const next: IntegrationConfig = { ...e, lastKbSyncAt: at, lastKbSyncStatus: ok ? 'success' : 'error' };
    if (ok) delete next.lastKbSyncMessage;
    else next.lastKbSyncMessage = `${failed} of ${total} failed`;
    return next;
  };
  return { created, failed, total, ok, text, stamp };
}
