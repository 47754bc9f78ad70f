import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ getSetting: vi.fn() }));
vi.mock('../services/api', () => ({ getSetting: api.getSetting }));

import {
  type NotificationPreferences,
  defaultNotificationPreferences,
  loadNotificationPreferences,
  normaliseNotificationPreferences,
} from './notificationPreferences';

const DEFAULTS: NotificationPreferences = {
  proactive: true,
  native: true,
  minSeverity: 'medium',
  email: { enabled: false, address: '' },
  telegram: { enabled: false, chatId: '' },
};

describe('normaliseNotificationPreferences', () => {
  it.each<[string, unknown, Partial<NotificationPreferences>]>([
    ['nothing', undefined, {}],
    ['null', null, {}],
    ['a text', 'on', {}],
    ['an array', [1, 2], {}],
    ['only emailDigest true', { emailDigest: true }, { email: { enabled: true, address: '' } }],
    ['emailDigest false', { emailDigest: false }, {}],
    ['emailDigest as text', { emailDigest: 'true' }, {}],
    ['proactive false', { proactive: false }, { proactive: false }],
    ['proactive as 0', { proactive: 0 }, {}],
    ['native false', { native: false }, { native: false }],
    ['minimum HIGH', { minSeverity: 'HIGH' }, { minSeverity: 'high' }],
    ['minimum Low', { minSeverity: 'Low' }, { minSeverity: 'low' }],
    ['minimum empty', { minSeverity: '' }, {}],
    ['minimum unknown', { minSeverity: 'critical' }, {}],
    ['minimum with blanks', { minSeverity: ' high ' }, {}],
    ['minimum a number', { minSeverity: 3 }, {}],
    ['e-mail on and trimmed', { email: { enabled: true, address: '  a@b.test ' } }, { email: { enabled: true, address: 'a@b.test' } }],
    ['e-mail not an object', { email: 'a@b.test' }, {}],
    ['telegram numeric chat id', { telegram: { enabled: true, chatId: 12345 } }, { telegram: { enabled: true, chatId: '12345' } }],
    ['telegram enabled as text', { telegram: { enabled: 'yes', chatId: ' 9 ' } }, { telegram: { enabled: false, chatId: '9' } }],
  ])('%s', (_name, value, expected) => {
    expect(normaliseNotificationPreferences(value)).toEqual({ ...DEFAULTS, ...expected });
  });

  it('keeps no other member', () => {
    const prefs = normaliseNotificationPreferences({ emailDigest: true, extra: 1, email: { enabled: false, note: 'x' } });
    expect(Object.keys(prefs).sort()).toEqual(['email', 'minSeverity', 'native', 'proactive', 'telegram']);
    expect(Object.keys(prefs.email).sort()).toEqual(['address', 'enabled']);
  });
});

describe('loadNotificationPreferences', () => {
  beforeEach(() => {
    api.getSetting.mockReset();
  });

  it.each<[string, string | null, object]>([
    ['user and workspace', 'org-1', { userId: 'u', organisationId: 'org-1' }],
    ['user only', null, { userId: 'u' }],
  ])('reads the setting for %s', async (_name, org, scope) => {
    api.getSetting.mockResolvedValue({ emailDigest: true });
    const prefs = await loadNotificationPreferences('u', org);
    expect(api.getSetting).toHaveBeenCalledWith('notification_preferences', scope, null);
    expect(prefs.email.enabled).toBe(true);
  });

  it('gives the defaults when the read fails', async () => {
    api.getSetting.mockRejectedValue(new Error('offline'));
    await expect(loadNotificationPreferences('u', 'org')).resolves.toEqual(defaultNotificationPreferences());
  });
});
