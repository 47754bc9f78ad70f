// The workspace's integration list: its records and their ids, reading and saving the whole list
// (the setting integrations_config), the audit entries of changes, and the entry the secure setup
// card builds. Shared by the setup card and the integrations screen; page-thread only.
import { apiPost } from '../services/api';
import { INTEGRATIONS_KEY, updateIntegrationList, writeIntegrationList, type IntegrationConfig, type IntegrationEndpoint } from '../data';

export const NOT_SIGNED_IN = 'Not signed in';

export type GrantType = 'client_credentials' | 'password';
export { INTEGRATIONS_KEY, type IntegrationConfig, type IntegrationEndpoint };

export interface IntegrationType {
  type: string;
  screenLabel: string;
  cardLabel: string;
  defaultGrant: GrantType;
}

/** In the screen's order. */
export const INTEGRATION_TYPES: readonly IntegrationType[] = [
  { type: 'sage', screenLabel: 'Sage (Accounting / ERP)', cardLabel: 'Sage', defaultGrant: 'password' },
  { type: 'sap', screenLabel: 'SAP', cardLabel: 'SAP', defaultGrant: 'client_credentials' },
  { type: 'google_sheets', screenLabel: 'Google Sheets', cardLabel: 'Google Sheets', defaultGrant: 'client_credentials' },
  { type: 'custom', screenLabel: 'Custom REST API', cardLabel: 'Custom REST API', defaultGrant: 'client_credentials' },
];

/** The setup card lists the custom type first. */
export const SETUP_CARD_TYPES: readonly IntegrationType[] = ['custom', 'sage', 'sap', 'google_sheets'].map((type) =>
  INTEGRATION_TYPES.find((entry) => entry.type === type)!,
);

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomIndex(limit: number): number {
  if (globalThis.crypto?.getRandomValues) {
    const buffer = new Uint32Array(1);
    globalThis.crypto.getRandomValues(buffer);
    return buffer[0] % limit;
  }
  return Math.floor(Math.random() * limit);
}

export function randomIdText(length: number): string {
  let text = '';
  for (let i = 0; i < length; i++) text += ID_ALPHABET[randomIndex(ID_ALPHABET.length)];
  return text;
}

/** Ids of entries made on the integrations screen. */
export function screenIntegrationId(): string {
  return randomIdText(8);
}

/** Ids of entries made by the setup card: a UUID where the engine can make one. */
export function setupCardIntegrationId(now: () => number = Date.now): string {
  if (typeof globalThis.crypto?.randomUUID === 'function') return globalThis.crypto.randomUUID();
  return `agent_${now()}_${randomIdText(6)}`;
}

// --- the stored list ---------------------------------------------------------------------------

/** Writes the whole list; without a user id it fails and writes nothing. */
export async function saveIntegrationList(
  userId: string | undefined,
  organisationId: string | undefined,
  list: IntegrationConfig[],
): Promise<void> {
  if (!userId) throw new Error(NOT_SIGNED_IN);
  await writeIntegrationList({ userId, ...(organisationId ? { organisationId } : {}) }, list);
}

/**
 * Puts an entry first in the stored list. The read is strict (a list that could not be read is
 * never written over) and queued with every other change of the list made in this page.
 */
export async function prependIntegration(userId: string | undefined, organisationId: string | undefined, entry: IntegrationConfig) {
  if (!userId) throw new Error(NOT_SIGNED_IN);
  return updateIntegrationList({ userId, ...(organisationId ? { organisationId } : {}) }, (stored) => [
    entry,
    ...stored.filter((other) => other.id !== entry.id),
  ]);
}

// --- audit -------------------------------------------------------------------------------------

export const AUDIT = {
  screenSave: { action: 'integration.config_save', summary: 'Integration configuration saved from the agent' },
  screenUpdate: { action: 'integration.config_update', summary: 'Integration configuration saved from the agent' },
  setupCardSave: { action: 'integration.config_save', summary: 'Integration configuration saved through secure chat setup' },
  enable: { action: 'integration.enable', summary: 'Integration enabled' },
  disable: { action: 'integration.disable', summary: 'Integration disabled' },
  remove: { action: 'integration.config_delete', summary: 'Integration configuration removed' },
} as const;

export function knowledgeSyncAudit(created: number, total: number, failed: number) {
  return { action: 'integration.knowledge_sync', summary: `Synced ${created}/${total} records to knowledge; ${failed} failed` };
}

/** Records a change; its failures are ignored and never shown. */
export async function writeAudit(entry: { action: string; summary: string }, resource: string): Promise<void> {
  try {
    await apiPost('/agent/audit', { action: entry.action, resource, summary: entry.summary, status: 'completed' });
  } catch {
    // The change itself is saved; the audit trail is best effort.
  }
}

// --- the secure setup card's entry -------------------------------------------------------------

export interface SetupValues {
  name: string;
  type: string;
  grantType: GrantType;
  tokenUrl: string;
  scope: string;
  endpointLabel: string;
  dataUrl: string;
  method: 'GET' | 'POST';
  dataType: string;
  responsePath: string;
  clientId: string;
  clientSecret: string;
  apiKey: string;
  username: string;
  password: string;
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

/** The card's starting values from the agent's prefill; credentials always start empty. */
export function setupValuesFrom(initial: Record<string, unknown>): SetupValues {
  return {
    name: text(initial.name),
    type: text(initial.type) || 'custom',
    grantType: initial.grantType === 'password' ? 'password' : 'client_credentials',
    tokenUrl: text(initial.tokenUrl),
    scope: text(initial.scope),
    endpointLabel: text(initial.endpointLabel),
    dataUrl: text(initial.dataUrl),
    method: text(initial.method) === 'POST' ? 'POST' : 'GET',
    dataType: text(initial.dataType),
    responsePath: text(initial.responsePath) || 'data',
    clientId: '',
    clientSecret: '',
    apiKey: '',
    username: '',
    password: '',
  };
}

export function setupEntry(values: SetupValues, id: string): IntegrationConfig {
  const name = values.name.trim();
  return {
    id,
    name,
    type: values.type,
    grantType: values.grantType,
    tokenUrl: values.tokenUrl.trim(),
    clientId: values.clientId.trim(),
    clientSecret: values.clientSecret,
    apiKey: values.apiKey,
    username: values.username.trim(),
    password: values.password,
    scope: values.scope.trim(),
    endpoints: [
      {
        id: `endpoint_${id}`,
        label: values.endpointLabel.trim() || name,
        dataUrl: values.dataUrl.trim(),
        method: values.method,
        headers: [],
        dataType: values.dataType.trim(),
        responsePath: values.responsePath.trim() || 'data',
      },
    ],
    enabled: true,
    ai_feed_enabled: true,
    push_to_knowledge: true,
    ai_objective: '',
    ai_instruction: '',
  };
}
