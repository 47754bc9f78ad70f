// Client of the service API: apiRequest with the token header (a short-lived JWT from the
// accounts backend, cached for five minutes by the session) and its single forced-refresh retry
// on 401, the error model, and the settings operations built on it. Page-thread only; this module
// keeps no state of its own.
import { API_URL } from './endpoints';
import { serviceFetch } from './serviceFetch';
import { clearAuthCache, getAuthHeader } from './session';
import { headerPairs, isRecord, nonEmptyText } from './values';

export { API_URL };

export const NETWORK_MESSAGE = 'Cannot reach the Velmora API. Check your connection or the API CORS allowlist.';
export const SCOPE_REQUIRED_MESSAGE = 'A user or organisation id is required';

/** Failure of a service request; `status` 0 means no response arrived. */
export class ApiError extends Error {
  readonly status: number;
  // Declared only, so that an error without a code has no `code` member at all.
  declare readonly code?: string;

  constructor(message: string, status: number, code?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}

// --- token header ----------------------------------------------------------------------------

// The token cache belongs to the session, which drops it on every sign-in and sign-out.
export { clearAuthCache, getAuthHeader };

type HeaderSet = Record<string, string>;

// --- requests --------------------------------------------------------------------------------

export type ApiRequestOptions = RequestInit;

/** Later sets replace earlier headers of the same name, whatever its letter case. */
function mergeHeaders(...sets: (HeadersInit | undefined)[]): HeaderSet {
  const merged: HeaderSet = {};
  for (const set of sets) {
    for (const [name, value] of headerPairs(set)) {
      for (const existing of Object.keys(merged)) {
        if (existing.toLowerCase() === name.toLowerCase()) delete merged[existing];
      }
      merged[name] = value;
    }
  }
  return merged;
}

/** The body as JSON; a body that is empty, not JSON or unreadable gives undefined. */
async function jsonBody(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

/** The members of an error body, or none when it is not a JSON object. */
export async function errorBody(response: Response): Promise<Record<string, unknown>> {
  const body = await jsonBody(response);
  return isRecord(body) ? body : {};
}

/** The machine-readable code of an error body, passed through as text. */
export function errorCode(body: Record<string, unknown>): string | undefined {
  const code = body.code;
  if (typeof code === 'string') return code;
  if (typeof code === 'number') return String(code);
  return undefined;
}

/**
 * An answer whose shape the caller did not name: as loose as `Response.json()`, on purpose, so that
 * a call without a type argument reads like fetch. Name the type where the answer is used.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type UntypedAnswer = any;

/**
 * One service request: JSON content type, the token header, the caller's headers (replacing the
 * first two by name), cookies included. A 401 is retried once with a freshly made token.
 * Resolves with the parsed body (an empty object when it is not JSON), nothing for 204.
 */
export async function apiRequest<T = UntypedAnswer>(path: string, options: ApiRequestOptions = {}, retry = false): Promise<T> {
  const headers = mergeHeaders({ 'Content-Type': 'application/json' }, await getAuthHeader(retry), options.headers);
  let response: Response;
  try {
    response = await serviceFetch(API_URL + path, { ...options, headers, credentials: 'include' });
  } catch {
    throw new ApiError(NETWORK_MESSAGE, 0, 'NETWORK');
  }

  if (response.status === 401 && !retry) {
    clearAuthCache();
    return apiRequest<T>(path, options, true);
  }
  if (!response.ok) {
    const body = await errorBody(response);
    const message = nonEmptyText(body.error) ?? nonEmptyText(body.message) ?? `Request failed (${response.status})`;
    throw new ApiError(message, response.status, errorCode(body));
  }
  if (response.status === 204) return undefined as T;
  const body = await jsonBody(response);
  return (body === undefined ? {} : body) as T;
}

export function apiGet<T = UntypedAnswer>(path: string): Promise<T> {
  return apiRequest<T>(path, { method: 'GET' });
}

/** Without a body argument nothing is sent at all (not the text null). */
export function apiPost<T = UntypedAnswer>(path: string, body?: unknown): Promise<T> {
  return apiRequest<T>(path, body === undefined ? { method: 'POST' } : { method: 'POST', body: JSON.stringify(body) });
}

export function apiPut<T = UntypedAnswer>(path: string, body?: unknown): Promise<T> {
  return apiRequest<T>(path, body === undefined ? { method: 'PUT' } : { method: 'PUT', body: JSON.stringify(body) });
}

export function apiDelete<T = UntypedAnswer>(path: string): Promise<T> {
  return apiRequest<T>(path, { method: 'DELETE' });
}

// --- settings --------------------------------------------------------------------------------

/** One stored setting; the page reads only `setting_value` (JSON text or a decoded value). */
export interface SettingRecord {
  setting_value?: unknown;
  [member: string]: unknown;
}

export interface SettingsQuery {
  userId?: string;
  organisationId?: string;
  settingKey?: string;
  keyStartsWith?: string;
  /** Zero counts as absent. */
  limit?: number;
}

/** Whose setting: a user, a workspace, or both. */
export interface SettingScope {
  userId?: string;
  organisationId?: string;
}

export interface SettingsUpsertBody extends SettingScope {
  settingKey: string;
  settingValue: unknown;
}

const QUERY_KEYS = ['userId', 'organisationId', 'settingKey', 'keyStartsWith', 'limit'] as const;

function settingsPath(query: SettingsQuery): string {
  const params = new URLSearchParams();
  for (const key of QUERY_KEYS) {
    const value = query[key];
    if (value === undefined || value === null || value === '' || value === 0) continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `/settings?${text}` : '/settings';
}

/** Records matching the query; any failure gives an empty list unless strict. */
export async function settingsList(query: SettingsQuery, strict = false): Promise<SettingRecord[]> {
  try {
    const body = await apiGet<unknown>(settingsPath(query));
    return isRecord(body) && Array.isArray(body.documents) ? (body.documents as SettingRecord[]) : [];
  } catch (err) {
    if (strict) throw err;
    return [];
  }
}

/** Creates or replaces the record of that key and scope; resolves with the stored record. */
export async function settingsUpsert(body: SettingsUpsertBody): Promise<SettingRecord> {
  // Member order is part of the exchange: scope, key, then the value as a JSON value (not text).
  const ordered: Record<string, unknown> = {};
  if (body.userId !== undefined) ordered.userId = body.userId;
  if (body.organisationId !== undefined) ordered.organisationId = body.organisationId;
  ordered.settingKey = body.settingKey;
  ordered.settingValue = body.settingValue;
  const answer = await apiPost<unknown>('/settings', ordered);
  return (isRecord(answer) ? answer.document : undefined) as SettingRecord;
}

/**
 * The decoded value of a record: a stored JSON text is decoded, an already decoded value is taken
 * as it is; a missing record, a null value or text that is not JSON give the fallback.
 */
export function parseSettingValue<T = unknown>(record: SettingRecord | null | undefined, fallback: T): T {
  if (!record) return fallback;
  const value = record.setting_value;
  if (typeof value !== 'string') return value === undefined || value === null ? fallback : (value as T);
  try {
    return JSON.parse(value) as T;
  } catch {
    return fallback;
  }
}

function scopeIds(scope: SettingScope | undefined): SettingScope {
  const ids: SettingScope = {};
  if (scope?.userId) ids.userId = scope.userId;
  if (scope?.organisationId) ids.organisationId = scope.organisationId;
  return ids;
}

/** One request; a missing record (or a failed read unless strict) gives the fallback. */
export async function getSetting<T = unknown>(key: string, scope: SettingScope = {}, fallback?: T, strict = false): Promise<T> {
  const records = await settingsList({ ...scopeIds(scope), settingKey: key, limit: 1 }, strict);
  if (records.length === 0) return fallback as T;
  return parseSettingValue(records[0], fallback as T);
}

/** Stores a value; without a user or workspace id it fails at once and sends nothing. */
export async function setSetting(key: string, value: unknown, scope: SettingScope): Promise<void> {
  const ids = scopeIds(scope);
  if (!ids.userId && !ids.organisationId) throw new ApiError(SCOPE_REQUIRED_MESSAGE, 400);
  await settingsUpsert({ ...ids, settingKey: key, settingValue: value });
}
