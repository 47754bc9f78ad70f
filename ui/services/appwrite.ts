// Client of the accounts backend: the five account operations and the four document operations
// the page uses, over the page's own fetch (never the shell's native client, never the service
// token). The session travels as a cookie where the page keeps one, else as the fallback-cookie
// header remembered in local storage. Page-thread only.
import { APPWRITE_DATABASE_ID, APPWRITE_ENDPOINT, APPWRITE_PROJECT_ID } from './endpoints';
import { isRecord } from './values';

/** Shape of the responses this client is written against. */
const RESPONSE_FORMAT = '2.5.0';
const FALLBACK_HEADER = 'X-Fallback-Cookies';
const FALLBACK_KEY = 'cookieFallback';
const FALLBACK_WARNING =
  'Velmora: the accounts session is kept in local storage because the accounts host cookies are not available to this page.';

/** Failure of an accounts request that got a response (a failed send rejects with fetch's own error). */
export class AppwriteException extends Error {
  /** HTTP status; 0 when the failure did not come from a response. */
  readonly code: number;
  /** The backend's error type, or empty text. */
  readonly type: string;
  /** The raw response text. */
  readonly response: string;

  constructor(message: string, code = 0, type = '', response = '') {
    super(message);
    this.name = 'AppwriteException';
    this.code = code;
    this.type = type;
    this.response = response;
  }
}

/** List conditions, each encoded as the JSON text the backend expects in queries[n]. */
export const Query = {
  equal(attribute: string, value: unknown): string {
    return JSON.stringify({ method: 'equal', attribute, values: Array.isArray(value) ? value : [value] });
  },
  limit(count: number): string {
    return JSON.stringify({ method: 'limit', values: [count] });
  },
  orderDesc(attribute: string): string {
    return JSON.stringify({ method: 'orderDesc', attribute });
  },
};

function randomHex(digits: number): string {
  const bytes = new Uint8Array(Math.ceil(digits / 2));
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0'))
    .join('')
    .slice(0, digits);
}

/**
 * 20 lower-case hex digits: Unix seconds (8), the milliseconds within that second (5, zero
 * padded) and 7 random digits, so ids made by one page sort by creation time.
 */
export function uniqueDocumentId(): string {
  const now = Date.now();
  const seconds = Math.floor(now / 1000)
    .toString(16)
    .padStart(8, '0');
  const millis = (now % 1000).toString(16).padStart(5, '0');
  return seconds + millis + randomHex(7);
}

// --- fallback cookies ------------------------------------------------------------------------

// Where there is no local storage (Node, a locked-down page) the value lives for the process only.
let fallbackInMemory: string | null = null;

function pageStorage(): Storage | null {
  try {
    const storage = (globalThis as { localStorage?: Storage }).localStorage;
    return storage && typeof storage.getItem === 'function' ? storage : null;
  } catch {
    return null;
  }
}

function storedFallback(): string | null {
  const storage = pageStorage();
  if (storage) {
    try {
      const value = storage.getItem(FALLBACK_KEY);
      if (value !== null) return value;
    } catch {
      /* storage refused: use the in-memory copy */
    }
  }
  return fallbackInMemory;
}

function storeFallback(value: string): void {
  const changed = storedFallback() !== value;
  fallbackInMemory = value;
  try {
    pageStorage()?.setItem(FALLBACK_KEY, value);
  } catch {
    /* quota or privacy mode: the in-memory copy still carries this page's session */
  }
  if (changed) console.warn(FALLBACK_WARNING);
}

/**
 * Forgets the session this page carries itself (the fallback header value), so that the next
 * start on this machine is signed out even when the backend could not be told.
 */
export function forgetLocalSession(): void {
  fallbackInMemory = null;
  try {
    pageStorage()?.removeItem(FALLBACK_KEY);
  } catch {
    /* storage refused: nothing of ours is kept there */
  }
}

// --- one request -----------------------------------------------------------------------------

type Params = Record<string, unknown>;

function queryString(params: Params): string {
  const parts: string[] = [];
  const add = (key: string, value: unknown) => {
    const text = typeof value === 'string' ? value : JSON.stringify(value);
    parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(text)}`);
  };
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined) continue;
    if (Array.isArray(value)) value.forEach((item, index) => add(`${key}[${index}]`, item));
    else add(key, value);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

function requestHeaders(method: string): Record<string, string> {
  const headers: Record<string, string> = {
    'X-Appwrite-Response-Format': RESPONSE_FORMAT,
    [FALLBACK_HEADER]: storedFallback() ?? '1',
    'X-Appwrite-Project': APPWRITE_PROJECT_ID,
    accept: 'application/json',
  };
  if (method !== 'GET') headers['content-type'] = 'application/json';
  return headers;
}

async function call<T>(method: string, path: string, params: Params = {}): Promise<T> {
  const isGet = method === 'GET';
  const url = APPWRITE_ENDPOINT + path + (isGet ? queryString(params) : '');
  const response = await globalThis.fetch(url, {
    method,
    headers: requestHeaders(method),
    body: isGet ? undefined : JSON.stringify(params),
    credentials: 'include',
  });

  const raw = await response.text();
  let body: unknown = { message: raw };
  if ((response.headers.get('content-type') ?? '').includes('application/json')) {
    try {
      body = JSON.parse(raw);
    } catch {
      /* a JSON label on a body that is not JSON: keep it as text */
    }
  }

  if (response.status >= 400) {
    const members = isRecord(body) ? body : {};
    const message = typeof members.message === 'string' ? members.message : JSON.stringify(body);
    const type = typeof members.type === 'string' ? members.type : '';
    throw new AppwriteException(message, response.status, type, raw);
  }

  const fallback = response.headers.get(FALLBACK_HEADER);
  if (fallback !== null) storeFallback(fallback);
  return body as T;
}

// --- records ---------------------------------------------------------------------------------

/** Members every stored document carries beside its own fields. */
export interface AppwriteDocument {
  $id: string;
  $createdAt: string;
  $updatedAt: string;
  [field: string]: unknown;
}

export interface DocumentList<T extends AppwriteDocument = AppwriteDocument> {
  total: number;
  documents: T[];
}

export interface AppwriteAccount {
  $id: string;
  email: string;
  name: string;
  [member: string]: unknown;
}

export interface AppwriteJwt {
  jwt: string;
}

export interface AppwriteSession {
  $id: string;
  userId?: string;
  [member: string]: unknown;
}

/** A user's membership in a workspace. */
export interface UserOrganisation extends AppwriteDocument {
  user_id?: string;
  organisation_id?: string;
  email?: string;
  organisation_name?: string;
  role?: string;
  subscription?: string;
  account_status?: string;
  created_at?: string;
}

/** A workspace; its document id is the workspace id. */
export interface Organisation extends AppwriteDocument {
  name?: string;
  email?: string;
  plan?: string;
  status?: string;
  created_at?: string;
}

/** The knowledge dataset provisioned for a user (read only). */
export interface LlmUserSettings extends AppwriteDocument {
  userId?: string;
  datasetId?: string;
  dataset_id?: string;
  name?: string;
  apiKey?: string;
  api_key?: string;
  difyApiKey?: string;
  maxDocuments?: number;
  max_documents?: number;
}

/** One record fetched from an integration endpoint. */
export interface IntegrationData extends AppwriteDocument {
  integration_id?: string;
  endpoint_id?: string;
  source_type?: string;
  data_type?: string;
  organisation_id?: string;
  raw_data?: string;
  record_key?: string;
  label?: string;
  synced_at?: string;
}

export const COLLECTIONS = {
  userOrganisations: 'user_organisations',
  organisations: 'organisations',
  llmUserSettings: 'llm_user_settings',
  integrationData: 'integration_data',
  aiConversations: 'ai_conversations',
} as const;

// --- account operations ----------------------------------------------------------------------

/** The signed-in account; fails when there is no valid session (that is how sign-out is learnt). */
export function getAccount(): Promise<AppwriteAccount> {
  return call<AppwriteAccount>('GET', '/account');
}

/** A short-lived token for the service API. */
export function createJwt(): Promise<AppwriteJwt> {
  return call<AppwriteJwt>('POST', '/account/jwts');
}

export function createEmailSession(email: string, password: string): Promise<AppwriteSession> {
  return call<AppwriteSession>('POST', '/account/sessions/email', { email, password });
}

export async function deleteCurrentSession(): Promise<void> {
  await call<unknown>('DELETE', '/account/sessions/current');
}

export function updateAccountName(name: string): Promise<AppwriteAccount> {
  return call<AppwriteAccount>('PATCH', '/account/name', { name });
}

// --- document operations ---------------------------------------------------------------------

function documentsPath(collectionId: string, documentId?: string): string {
  const base = `/databases/${encodeURIComponent(APPWRITE_DATABASE_ID)}/collections/${encodeURIComponent(collectionId)}/documents`;
  return documentId === undefined ? base : `${base}/${encodeURIComponent(documentId)}`;
}

export function listDocuments<T extends AppwriteDocument = AppwriteDocument>(
  collectionId: string,
  queries: string[] = [],
): Promise<DocumentList<T>> {
  return call<DocumentList<T>>('GET', documentsPath(collectionId), queries.length ? { queries } : {});
}

export function getDocument<T extends AppwriteDocument = AppwriteDocument>(collectionId: string, documentId: string): Promise<T> {
  return call<T>('GET', documentsPath(collectionId, documentId));
}

/** Creates a document; without an id in the caller's hands the client makes one. */
export function createDocument<T extends AppwriteDocument = AppwriteDocument>(
  collectionId: string,
  data: Record<string, unknown>,
  documentId?: string,
): Promise<T> {
  return call<T>('POST', documentsPath(collectionId), { documentId: documentId || uniqueDocumentId(), data });
}

export function updateDocument<T extends AppwriteDocument = AppwriteDocument>(
  collectionId: string,
  documentId: string,
  data: Record<string, unknown>,
): Promise<T> {
  return call<T>('PATCH', documentsPath(collectionId, documentId), { data });
}
