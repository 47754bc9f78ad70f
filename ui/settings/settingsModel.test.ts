import { beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ apiGet: vi.fn(), setSetting: vi.fn(), getSetting: vi.fn() }));
vi.mock('../services/api', async (original) => ({
  ...(await original<typeof import('../services/api')>()),
  apiGet: services.apiGet,
  setSetting: services.setSetting,
  getSetting: services.getSetting,
}));

import { ApiError } from '../services/api';
import {
  auditActionText,
  auditFailed,
  capitalised,
  fetchWorkspaceSettings,
  knowledgeKeysOf,
  maskedKey,
  planBarLevel,
  planLinkText,
  saveAgentSettings,
  saveBusinessContext,
  SETTINGS_TEXTS,
  stepsToStore,
  testConnection,
  typedSteps,
  workspaceFailureText,
} from './settingsModel';

beforeEach(() => vi.resetAllMocks());

describe('maximum steps', () => {
  it.each<[string, number]>([
    ['', 1],
    ['0', 1],
    ['abc', 1],
    ['7', 7],
    ['15', 15],
    ['-3', -3],
  ])('typing %j holds %d', (text, held) => expect(typedSteps(text)).toBe(held));

  it.each<[number, number]>([
    [15, 12],
    [2.5, 3],
    [-4, 1],
    [0, 6],
    [Number.NaN, 6],
    [12, 12],
    [1, 1],
  ])('saving %d stores %d', (value, stored) => expect(stepsToStore(value)).toBe(stored));
});

describe('saves', () => {
  it('stores the agent preferences, then the clamped steps, then the feed switch', async () => {
    services.setSetting.mockResolvedValue(undefined);
    const stored = await saveAgentSettings('u1', 'o1', { defaultMode: 'chat', extra: 1 }, 15, false);
    expect(stored).toBe(12);
    expect(services.setSetting.mock.calls).toEqual([
      ['agent_preferences', { defaultMode: 'chat', extra: 1 }, { userId: 'u1' }],
      ['agent_settings', { maxIterations: 12 }, { organisationId: 'o1' }],
      ['ai_feed_enabled', false, { organisationId: 'o1' }],
    ]);
  });

  it('without a workspace stores only the preferences', async () => {
    services.setSetting.mockResolvedValue(undefined);
    expect(await saveAgentSettings('u1', undefined, { defaultMode: 'agent' }, 3, true)).toBeUndefined();
    expect(services.setSetting).toHaveBeenCalledTimes(1);
  });

  it('stops at the first failed write', async () => {
    services.setSetting.mockResolvedValueOnce(undefined).mockRejectedValueOnce(new ApiError('denied', 403));
    await expect(saveAgentSettings('u1', 'o1', { defaultMode: 'agent' }, 3, true)).rejects.toThrow('denied');
    expect(services.setSetting).toHaveBeenCalledTimes(2);
  });

  it('stores the business context with the typed name, trimmed', async () => {
    services.setSetting.mockResolvedValue(undefined);
    await saveBusinessContext('o1', '   ', '  We sell tea ');
    const [key, value, scope] = services.setSetting.mock.calls[0];
    expect([key, value.companyName, value.description, scope]).toEqual(['workspace_context', '', 'We sell tea', { organisationId: 'o1' }]);
    expect(Number.isNaN(Date.parse(value.updatedAt))).toBe(false);
  });

  it('reads the workspace settings over their defaults; anything but false keeps the feed on', async () => {
    services.getSetting.mockImplementation(async (key: string) =>
      key === 'workspace_context' ? { description: 'Tea' } : key === 'agent_settings' ? { other: 1 } : 'no',
    );
    expect(await fetchWorkspaceSettings('o1')).toEqual({ description: 'Tea', maxSteps: 6, feedEnabled: true });
  });
});

describe('banner and display texts', () => {
  it.each<[unknown, string]>([
    [new ApiError('Missing Permission to update', 401), SETTINGS_TEXTS.workspacePermission],
    [new Error('Name too long'), 'Name too long'],
    [new Error(''), SETTINGS_TEXTS.workspaceFailed],
  ])('workspace failure %s', (err, text) => expect(workspaceFailureText(err)).toBe(text));

  it.each<[unknown, boolean, string]>([
    [undefined, true, SETTINGS_TEXTS.apiReachable],
    [new ApiError('offline', 0), false, SETTINGS_TEXTS.networkFailure],
    [new ApiError('Token expired', 401), false, '401: Token expired'],
    [new Error('boom'), false, 'boom'],
    [new Error(''), false, SETTINGS_TEXTS.unknownError],
  ])('connection test with %s', async (err, ok, text) => {
    if (err) services.apiGet.mockRejectedValue(err);
    else services.apiGet.mockResolvedValue({});
    const result = await testConnection();
    expect(services.apiGet).toHaveBeenCalledWith('/ai/chat/conversations');
    expect([result.ok, result.text]).toEqual([ok, text]);
    expect(SETTINGS_TEXTS.networkFailure.startsWith('Network/CORS failure.')).toBe(true);
  });

  it.each<[Parameters<typeof planBarLevel>[0], string]>([
    [{ percentage: 92 }, 'danger'],
    [{ percentage: 50, throttled: true }, 'danger'],
    [{ percentage: 70 }, 'notice'],
    [{ percentage: 69 }, 'normal'],
  ])('plan bar for %j is %s', (usage, level) => expect(planBarLevel(usage)).toBe(level));

  it('offers an upgrade on the free plan in any capitals', () => {
    expect(planLinkText('FrEe')).toBe('Upgrade plan');
    expect(planLinkText('pro')).toBe('Manage plan');
    expect(capitalised('business plus plan')).toBe('Business Plus Plan');
  });

  it('masks a key to four dots and its last four characters', () => {
    expect(maskedKey('abcdefghijklmnopqrstuvwxyz123456')).toBe('••••3456');
    expect(maskedKey(undefined)).toBe('—');
  });

  it('takes knowledge keys through their fallbacks', () => {
    expect(
      knowledgeKeysOf('u1', {
        $id: 'd',
        $createdAt: '',
        $updatedAt: '',
        dataset_id: 'ds',
        datasetId: '',
        api_key: '',
        difyApiKey: 'k',
        max_documents: 5,
      }),
    ).toEqual({
      userId: 'u1',
      datasetId: 'ds',
      apiKey: 'k',
      name: undefined,
      maxDocuments: 5,
    });
    expect(knowledgeKeysOf('u1', undefined)).toEqual({ userId: 'u1' });
  });

  it('reads the action log rows', () => {
    expect(auditActionText({ action: 'import.rows_added' })).toBe('import rows added');
    expect(auditActionText({})).toBe('agent action');
    expect([auditFailed({ status: 'error' }), auditFailed({ status: 'failed' }), auditFailed({ status: 'ok' })]).toEqual([
      true,
      true,
      false,
    ]);
  });
});
