// The user's notification preferences: defaults, normalisation of whatever is stored, and the one
// read the frame's poller makes at start. Saving and the server-side channels live with the
// notification settings screen.
import { getSetting } from '../services/api';
import type { Severity } from './insight';

export interface NotificationPreferences {
  proactive: boolean;
  native: boolean;
  minSeverity: Severity;
  email: { enabled: boolean; address: string };
  telegram: { enabled: boolean; chatId: string };
}

export const NOTIFICATION_PREFERENCES_KEY = 'notification_preferences';

export function defaultNotificationPreferences(): NotificationPreferences {
  return normaliseNotificationPreferences(undefined);
}

function asObject(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function trimmedText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function minimumOf(value: unknown): Severity {
  const text = typeof value === 'string' ? value.toLowerCase() : '';
  return text === 'high' || text === 'low' ? text : 'medium';
}

/** Any value in, a complete record out; members we do not know (e.g. the old `emailDigest`) are dropped. */
export function normaliseNotificationPreferences(value: unknown): NotificationPreferences {
  const prefs = asObject(value);
  const email = asObject(prefs.email);
  const telegram = asObject(prefs.telegram);
  return {
    proactive: prefs.proactive !== false,
    native: prefs.native !== false,
    minSeverity: minimumOf(prefs.minSeverity),
    email: { enabled: email.enabled === true || prefs.emailDigest === true, address: trimmedText(email.address) },
    telegram: { enabled: telegram.enabled === true, chatId: trimmedText(telegram.chatId) },
  };
}

/** Never fails: a failed or missing read gives the defaults. */
export async function loadNotificationPreferences(userId: string, organisationId?: string | null): Promise<NotificationPreferences> {
  const scope = organisationId ? { userId, organisationId } : { userId };
  try {
    return normaliseNotificationPreferences(await getSetting(NOTIFICATION_PREFERENCES_KEY, scope, null));
  } catch {
    return defaultNotificationPreferences();
  }
}
