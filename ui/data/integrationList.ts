// The workspace's integration list (setting "integrations_config"): its records, the read that
// tries the user-and-workspace scope and then the user alone, and the one queue through which
// every change made in this page passes. The list is stored whole, so two changes that overlap
// (an import while another import or a save runs) would otherwise each write back the list they
// read and drop the other's entry. Page thread; the queue is the module's only state.
import { settingsList, settingsUpsert } from '../services/api';

export const INTEGRATIONS_KEY = 'integrations_config';

export interface IntegrationEndpoint {
  id: string;
  label?: string;
  dataUrl?: string;
  method?: 'GET' | 'POST';
  headers?: unknown[];
  dataType?: string;
  responsePath?: string;
  lastSyncAt?: string;
  lastSyncStatus?: 'success' | 'error';
  lastSyncMessage?: string;
}

export interface IntegrationConfig {
  id: string;
  name?: string;
  type?: string;
  grantType?: 'client_credentials' | 'password';
  tokenUrl?: string;
  clientId?: string;
  clientSecret?: string;
  apiKey?: string;
  username?: string;
  password?: string;
  scope?: string;
  /** A stored entry without the field has none. */
  endpoints?: IntegrationEndpoint[];
  enabled?: boolean;
  /** Absent counts as yes. */
  ai_feed_enabled?: boolean;
  /** Absent counts as yes. */
  push_to_knowledge?: boolean;
  ai_objective?: string;
  ai_instruction?: string;
  lastSyncAt?: string;
  lastSyncStatus?: 'success' | 'error';
  lastSyncMessage?: string;
  lastKbSyncAt?: string;
  lastKbSyncStatus?: 'success' | 'error';
  lastKbSyncMessage?: string;
  [field: string]: unknown;
}

/** An entry a file import made ("csv" or "excel"): the Data screen's, not a system to connect. */
export function isImportedFile(entry: Pick<IntegrationConfig, 'type'>): boolean {
  return entry.type === 'csv' || entry.type === 'excel';
}

/** Whose list: the signed-in user and, when known, their workspace. */
export interface ListOwner {
  userId: string;
  organisationId?: string;
}

function asList(value: unknown): IntegrationConfig[] | null {
  if (Array.isArray(value)) return value as IntegrationConfig[];
  if (typeof value !== 'string') return null;
  try {
    const decoded: unknown = JSON.parse(value);
    return Array.isArray(decoded) ? (decoded as IntegrationConfig[]) : null;
  } catch {
    return null;
  }
}

/**
 * The stored list: the user-and-workspace record first, then the user's own; the first whose
 * value is a list (or the JSON text of one) wins, else the empty list. A failed query counts as
 * finding nothing, unless strict, when it ends the read with its error.
 */
export async function readIntegrationList(owner: ListOwner, strict: boolean): Promise<IntegrationConfig[]> {
  const scopes = [
    owner.organisationId ? { userId: owner.userId, organisationId: owner.organisationId } : { userId: owner.userId },
    { userId: owner.userId },
  ];
  for (const scope of scopes) {
    const records = await settingsList({ ...scope, settingKey: INTEGRATIONS_KEY, limit: 1 }, strict);
    const list = asList(records[0]?.setting_value);
    if (list) return list;
  }
  return [];
}

/** Writes the whole list under the user and, when known, the workspace. */
export async function writeIntegrationList(owner: ListOwner, list: IntegrationConfig[]): Promise<void> {
  await settingsUpsert({
    userId: owner.userId,
    ...(owner.organisationId ? { organisationId: owner.organisationId } : {}),
    settingKey: INTEGRATIONS_KEY,
    settingValue: list,
  });
}

let queue: Promise<unknown> = Promise.resolve();

/**
 * One read-modify-write of the list, run only after every earlier one from this page has
 * finished: a strict read, the change, and the write. A failed change does not hold up the
 * queue; its error goes to its own caller. Resolves with the list as written.
 */
export function updateIntegrationList(
  owner: ListOwner,
  change: (list: IntegrationConfig[]) => IntegrationConfig[],
): Promise<IntegrationConfig[]> {
  const run = queue.then(async () => {
    const next = change(await readIntegrationList(owner, true));
    await writeIntegrationList(owner, next);
    return next;
  });
  queue = run.catch(() => undefined);
  return run;
}
