// Rules and service calls of the settings screen: what each section reads at load, what each save
// writes, and the texts its banner shows. Page-thread only; no state of its own.
import { ApiError, apiGet, getSetting, setSetting } from '../services/api';
import {
  type AppwriteAccount,
  COLLECTIONS,
  getDocument,
  listDocuments,
  Query,
  type LlmUserSettings,
  type Organisation,
  updateAccountName,
} from '../services/appwrite';
import { requireAccount } from '../services/session';
import { isRecord, nonEmptyText } from '../services/values';
import type { AiUsage } from '../insights';

export const SETTINGS_TEXTS = {
  loadFailed: 'Failed to load settings',
  profileSaved: 'Profile updated.',
  profileFailed: 'Could not update your profile',
  workspaceSaved: 'Workspace updated.',
  workspacePermission: 'You do not have permission to rename this workspace. Ask a workspace admin.',
  workspaceFailed: 'Could not update the workspace',
  contextSaved: 'Business context saved. Velmora will use it to tailor analysis and suggestions.',
  contextFailed: 'Could not save business context',
  agentSaved: 'Agent and AI Feed settings saved.',
  agentFailed: 'Could not save agent settings',
  auditFailed: 'Could not load the agent action log',
  apiReachable: 'API reachable and authenticated. Chat, integrations and reports can use it.',
  networkFailure:
    "Network/CORS failure. In a packaged build, add the desktop origin (velmora://localhost) to the API's CORS allowlist, or route requests through the desktop shell's native HTTP client.",
  unknownError: 'Unknown error',
} as const;

export const DEFAULT_MAX_STEPS = 6;
export const MIN_STEPS = 1;
export const MAX_STEPS = 12;

/** What the steps field holds while typing: the number, or 1 for empty, 0 or not a number. */
export function typedSteps(text: string): number {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) || value === 0 ? 1 : value;
}

/** What a save stores: 0 or not a number → 6, then rounded and clamped to 1..12. */
export function stepsToStore(value: number): number {
  const steps = !Number.isFinite(value) || value === 0 ? DEFAULT_MAX_STEPS : value;
  return Math.min(MAX_STEPS, Math.max(MIN_STEPS, Math.round(steps)));
}

export function planName(usage: AiUsage | null): string {
  return nonEmptyText(usage?.accountType) ?? 'free';
}

export function capitalised(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export function planLinkText(plan: string): string {
  return plan.toLowerCase() === 'free' ? 'Upgrade plan' : 'Manage plan';
}

export type PlanBarLevel = 'danger' | 'notice' | 'normal';

/** Red from 90 % (not from 100 as the meter), amber from 70. */
export function planBarLevel(usage: AiUsage): PlanBarLevel {
  const percentage = usage.percentage ?? 0;
  if (usage.throttled === true || percentage >= 90) return 'danger';
  if (percentage >= 70) return 'notice';
  return 'normal';
}

export interface KnowledgeKeys {
  userId: string;
  datasetId?: string;
  apiKey?: string;
  name?: string;
  maxDocuments?: number;
}

function firstPresent<T>(...values: (T | undefined | null | '' | 0)[]): T | undefined {
  for (const value of values) if (value !== undefined && value !== null && value !== '' && value !== 0) return value as T;
  return undefined;
}

export function knowledgeKeysOf(userId: string, doc: LlmUserSettings | undefined): KnowledgeKeys {
  if (!doc) return { userId };
  return {
    userId,
    datasetId: firstPresent(doc.datasetId, doc.dataset_id),
    apiKey: firstPresent(doc.apiKey, doc.api_key, doc.difyApiKey),
    name: nonEmptyText(doc.name),
    maxDocuments: firstPresent(doc.maxDocuments, doc.max_documents),
  };
}

/** Four dots and the last four characters; the rest of a key never reaches the screen. */
export function maskedKey(key: string | undefined): string {
  return key ? '••••' + key.slice(-4) : '—';
}

export interface AuditEntry {
  id?: string;
  action?: string;
  resource?: string;
  summary?: string;
  status?: string;
  occurred_at?: string;
  createdAt?: string;
}

export function auditActionText(entry: AuditEntry): string {
  return (entry.action || 'agent action').replace(/[._]/g, ' ');
}

export function auditFailed(entry: AuditEntry): boolean {
  return entry.status === 'failed' || entry.status === 'error';
}

export function localTime(text: string | undefined): string {
  if (!text) return '';
  const when = new Date(text);
  return Number.isNaN(when.getTime()) ? '' : when.toLocaleString();
}

export function workspaceFailureText(err: unknown): string {
  const message = err instanceof Error ? err.message : '';
  if (/\bpermission\b/i.test(message)) return SETTINGS_TEXTS.workspacePermission;
  return message || SETTINGS_TEXTS.workspaceFailed;
}

export interface ConnectionResult {
  ok: boolean;
  text: string;
  at: string;
}

export async function testConnection(): Promise<ConnectionResult> {
  const at = new Date().toLocaleTimeString();
  try {
    await apiGet('/ai/chat/conversations');
    return { ok: true, text: SETTINGS_TEXTS.apiReachable, at };
  } catch (err) {
    if (err instanceof ApiError) {
      return { ok: false, text: err.status === 0 ? SETTINGS_TEXTS.networkFailure : `${err.status}: ${err.message}`, at };
    }
    return { ok: false, text: (err instanceof Error && err.message) || SETTINGS_TEXTS.unknownError, at };
  }
}

export async function fetchAudit(): Promise<AuditEntry[]> {
  const body = await apiGet<unknown>('/agent/audit?limit=25');
  return isRecord(body) && Array.isArray(body.data) ? (body.data as AuditEntry[]) : [];
}

// The session keeps the account it signed in with and does not follow a rename, so the name this
// screen saved last is remembered here for the rest of the page's life.
let renamed: { userId: string; name: string } | null = null;

/** The signed-in account from the session, with the name saved here laid over it. */
export async function fetchProfile(): Promise<AppwriteAccount> {
  const account = await requireAccount();
  return renamed && renamed.userId === account.$id ? { ...account, name: renamed.name } : account;
}

/** Renames the account; resolves with the name it now has. */
export async function saveProfileName(name: string): Promise<string> {
  const account = await updateAccountName(name);
  const stored = account.name ?? name;
  renamed = { userId: account.$id, name: stored };
  return stored;
}

export async function fetchUsage(organisationId: string): Promise<AiUsage | null> {
  try {
    return await apiGet<AiUsage>(`/ai/usage?organisationId=${encodeURIComponent(organisationId)}`);
  } catch {
    return null;
  }
}

export async function fetchWorkspaceName(organisationId: string): Promise<string> {
  try {
    return (await getDocument<Organisation>(COLLECTIONS.organisations, organisationId)).name ?? '';
  } catch {
    return '';
  }
}

export async function fetchKnowledgeKeys(userId: string): Promise<KnowledgeKeys | null> {
  try {
    const list = await listDocuments<LlmUserSettings>(COLLECTIONS.llmUserSettings, [Query.equal('userId', userId), Query.limit(1)]);
    return knowledgeKeysOf(userId, list.documents[0]);
  } catch {
    return null;
  }
}

export type AgentPreferences = Record<string, unknown> & { defaultMode: string };

export async function fetchAgentPreferences(userId: string): Promise<AgentPreferences> {
  const stored = await getSetting<unknown>('agent_preferences', { userId }, null);
  return { defaultMode: 'agent', ...(isRecord(stored) ? stored : {}) };
}

export async function fetchWorkspaceSettings(organisationId: string) {
  const [context, agent, feed] = await Promise.all([
    getSetting<unknown>('workspace_context', { organisationId }, {}),
    getSetting<unknown>('agent_settings', { organisationId }, null),
    getSetting<unknown>('ai_feed_enabled', { organisationId }, true),
  ]);
  const settings = { maxIterations: DEFAULT_MAX_STEPS, ...(isRecord(agent) ? agent : {}) };
  return {
    description: (isRecord(context) && typeof context.description === 'string' && context.description) || '',
    maxSteps: Number(settings.maxIterations),
    feedEnabled: feed !== false,
  };
}

export async function saveBusinessContext(organisationId: string, name: string, description: string): Promise<void> {
  await setSetting(
    'workspace_context',
    { companyName: name.trim(), description: description.trim(), updatedAt: new Date().toISOString() },
    { organisationId },
  );
}

/** The writes run in order and stop at the first failure; resolves with the steps stored (if any). */
export async function saveAgentSettings(
  userId: string,
  organisationId: string | undefined,
  preferences: AgentPreferences,
  steps: number,
  feedEnabled: boolean,
): Promise<number | undefined> {
  await setSetting('agent_preferences', preferences, { userId });
  if (!organisationId) return undefined;
  const stored = stepsToStore(steps);
  await setSetting('agent_settings', { maxIterations: stored }, { organisationId });
  await setSetting('ai_feed_enabled', feedEnabled, { organisationId });
  return stored;
}
