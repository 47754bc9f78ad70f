import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ apiPost: vi.fn(), settingsList: vi.fn(), settingsUpsert: vi.fn() }));
const appwrite = vi.hoisted(() => ({ getAccount: vi.fn() }));
const workspace = vi.hoisted(() => ({ organisationIdFor: vi.fn() }));
vi.mock('../services/api', async (original) => ({ ...(await original<object>()), ...api }));
vi.mock('../services/appwrite', () => appwrite);
vi.mock('../services/workspace', () => workspace);

import {
  AUDIT,
  NOT_SIGNED_IN,
  saveIntegrationList,
  setupCardIntegrationId,
  setupEntry,
  setupValuesFrom,
  writeAudit,
} from './integrationRecords';
import { NAME_REQUIRED, URL_REQUIRED, saveSetupCard } from './saveSetupCard';

beforeEach(() => {
  vi.resetAllMocks();
  appwrite.getAccount.mockResolvedValue({ $id: 'u1', email: 'a@b', name: 'A' });
  workspace.organisationIdFor.mockResolvedValue('o1');
  api.settingsUpsert.mockResolvedValue({});
  api.apiPost.mockResolvedValue({});
});

const values = (patch = {}) => ({
  ...setupValuesFrom({ name: ' Sales API ', type: 'sap', grantType: 'client_credentials', clientSecret: 'leaked?' }),
  dataUrl: ' https://api.example.com/orders ',
  clientId: ' id-1 ',
  clientSecret: ' s3cret ',
  ...patch,
});

describe('the secure setup entry', () => {
  it('never takes credentials from the prefill and fills the defaults', () => {
    expect(setupValuesFrom({ password: 'x', apiKey: 'y' })).toMatchObject({
      type: 'custom',
      grantType: 'client_credentials',
      method: 'GET',
      responsePath: 'data',
      password: '',
      apiKey: '',
      clientSecret: '',
    });
  });

  it('trims what is not secret, keeps secrets as typed, and names the endpoint after the integration', () => {
    const entry = setupEntry(values(), 'id-9');
    expect(entry).toMatchObject({
      id: 'id-9',
      name: 'Sales API',
      clientId: 'id-1',
      clientSecret: ' s3cret ',
      enabled: true,
      ai_feed_enabled: true,
      push_to_knowledge: true,
      ai_objective: '',
      ai_instruction: '',
    });
    expect(entry.endpoints).toEqual([
      {
        id: 'endpoint_id-9',
        label: 'Sales API',
        dataUrl: 'https://api.example.com/orders',
        method: 'GET',
        headers: [],
        dataType: '',
        responsePath: 'data',
      },
    ]);
  });

  it('ids are UUIDs, or agent_{millis}_{six} without a UUID maker', () => {
    expect(setupCardIntegrationId()).toMatch(/^[0-9a-f-]{36}$/);
    const original = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(setupCardIntegrationId(() => 1700000000000)).toMatch(/^agent_1700000000000_[0-9a-z]{6}$/);
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true });
    }
  });
});

describe('saving from the setup card', () => {
  it('puts the new entry first, before the stored list, and audits the save', async () => {
    api.settingsList.mockResolvedValue([{ setting_value: JSON.stringify([{ id: 'old', name: 'Old' }]) }]);
    await expect(saveSetupCard(values())).resolves.toBe('Sales API');
    const body = api.settingsUpsert.mock.calls[0][0];
    expect(body).toMatchObject({ userId: 'u1', organisationId: 'o1', settingKey: 'integrations_config' });
    expect(body.settingValue.map((entry: { name: string }) => entry.name)).toEqual(['Sales API', 'Old']);
    expect(api.apiPost).toHaveBeenCalledWith('/agent/audit', {
      action: 'integration.config_save',
      resource: 'Sales API',
      summary: 'Integration configuration saved through secure chat setup',
      status: 'completed',
    });
  });

  it.each([
    [{ name: '  ' }, NAME_REQUIRED],
    [{ dataUrl: ' ' }, URL_REQUIRED],
  ])('%o fails with its message and writes nothing', async (patch, message) => {
    await expect(saveSetupCard(values(patch))).rejects.toThrow(message);
    expect(api.settingsUpsert).not.toHaveBeenCalled();
  });

  it('a failed read of the stored list ends the save before anything is written', async () => {
    api.settingsList.mockRejectedValue(new Error('Service down'));
    await expect(saveSetupCard(values())).rejects.toThrow('Service down');
    expect(api.settingsUpsert).not.toHaveBeenCalled();
  });

  it('a stored value that is not a list counts as none; a failed audit is ignored', async () => {
    api.settingsList.mockResolvedValue([{ setting_value: '{"not":"a list"}' }]);
    api.apiPost.mockRejectedValue(new Error('audit down'));
    await expect(saveSetupCard(values())).resolves.toBe('Sales API');
    expect(api.settingsUpsert.mock.calls[0][0].settingValue).toHaveLength(1);
  });

  it('saving a list without a user fails with Not signed in', async () => {
    await expect(saveIntegrationList('', 'o1', [])).rejects.toThrow(NOT_SIGNED_IN);
    await writeAudit(AUDIT.disable, 'X');
    expect(api.apiPost).toHaveBeenCalledWith('/agent/audit', {
      action: 'integration.disable',
      resource: 'X',
      summary: 'Integration disabled',
      status: 'completed',
    });
  });
});
