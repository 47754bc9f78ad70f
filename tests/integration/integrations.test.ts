// Integrations in Node against a real velmora-server and a fake business system on loopback: the
// list saved through the page's modules (credentials sealed on the server, given back to their
// owner), Test, Fetch twice (the second updates), Sync to knowledge, the data-source list showing
// the stored records, the clear sentences of a wrong secret and a slow endpoint, and the audit log.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { apiGet, apiPost, clearAuthCache } from '../../ui/services/api';
import { createEmailSession } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { listDataSources } from '../../ui/data/dataSources';
import { readIntegrationList } from '../../ui/data/integrationList';
import { AUDIT, saveIntegrationList, writeAudit, type IntegrationConfig } from '../../ui/integrations/integrationRecords';
import { fetchOutcome, knowledgeOutcome, testResultText, type FetchAnswer, type TestAnswer } from '../../ui/integrations/integrationScreen';
import { FAKE_CLIENT_ID, FAKE_CLIENT_SECRET, startFakeBusinessSystem, type FakeBusinessSystem } from './fakeBusinessSystem';
import { createUser, type CreatedUser } from './support';

let fake: FakeBusinessSystem;
let ada: CreatedUser;

function erp(secret: string, endpoints: IntegrationConfig['endpoints']): IntegrationConfig {
  return {
    id: 'erp00001',
    name: 'Sales ERP',
    type: 'custom',
    grantType: 'client_credentials',
    tokenUrl: fake.url('/oauth/token'),
    clientId: FAKE_CLIENT_ID,
    clientSecret: secret,
    apiKey: '',
    username: '',
    password: '',
    scope: 'read',
    endpoints,
    enabled: true,
    ai_feed_enabled: true,
    push_to_knowledge: true,
    ai_objective: '',
    ai_instruction: '',
  };
}

const orders = {
  id: 'ep_orders',
  label: 'Orders',
  dataUrl: '',
  method: 'GET' as const,
  headers: [],
  dataType: 'orders',
  responsePath: 'data',
};
const customers = {
  id: 'ep_customers',
  label: 'Customers',
  dataUrl: '',
  method: 'GET' as const,
  headers: [],
  dataType: 'customers',
  responsePath: 'results',
};

beforeAll(async () => {
  fake = await startFakeBusinessSystem();
  orders.dataUrl = fake.url('/orders');
  customers.dataUrl = fake.url('/customers');
  ada = await createUser('Ada', 'Analytical Engines');
  await createEmailSession(ada.email, ada.password);
  clearAuthCache();
  resetWorkspaceIdentity();
});

afterAll(async () => {
  await fake.stop();
});

describe('an integration against the fake system', () => {
  test('Test samples rows, Fetch stores them and a second Fetch updates them, Sync creates documents', async () => {
    const owner = { userId: ada.userId, organisationId: ada.organisationId! };
    await saveIntegrationList(owner.userId, owner.organisationId, [erp(FAKE_CLIENT_SECRET, [orders, customers])]);
    const [stored] = await readIntegrationList(owner, true);
    expect(stored.clientSecret).toBe(FAKE_CLIENT_SECRET); // opened for its owner

    const tested = (await apiPost('/integrations/test', { integrationId: 'erp00001' })) as TestAnswer;
    expect(testResultText(tested)).toMatch(/^Connection verified — Orders: 3 sample rows, \d+ms · Customers: 2 sample rows, \d+ms$/);

    const first = (await apiPost('/integrations/sync', { integrationId: 'erp00001' })) as FetchAnswer;
    expect(fetchOutcome(stored, first).text).toBe('Fetched and stored 10 record(s).');
    fake.bumpAmounts(1);
    const second = (await apiPost('/integrations/sync', { integrationId: 'erp00001' })) as FetchAnswer;
    expect(second.results).toEqual([
      { endpointId: 'ep_orders', ok: true, stored: 7 },
      { endpointId: 'ep_customers', ok: true, stored: 3 },
    ]);
    expect(fake.tokenRequests()).toBe(1);

    const stamped = fetchOutcome(stored, second).entry;
    await saveIntegrationList(owner.userId, owner.organisationId, [stamped]);
    const sources = await listDataSources();
    const counts = Object.fromEntries(sources.map((s) => [s.name, [s.recordCount, s.status]]));
    expect(counts).toMatchObject({ Orders: [7, 'ready'], Customers: [3, 'ready'] });

    const synced = knowledgeOutcome(
      await apiPost('/integrations/sync-knowledge', { integrationId: 'erp00001', organisationId: owner.organisationId }),
    );
    expect(synced.text).toBe('Synced 10/10 records to the knowledge base.');
  });

  test('a wrong secret and a slow endpoint give plain sentences; the other endpoints still fetch', async () => {
    await saveIntegrationList(ada.userId, ada.organisationId!, [erp('not-the-secret', [orders])]);
    await expect(apiPost('/integrations/test', { integrationId: 'erp00001' })).rejects.toMatchObject({
      message: 'Orders: The token endpoint refused the client credentials (401).',
      status: 502,
    });

    const slow = { ...orders, id: 'ep_slow', label: 'Slow report', dataUrl: fake.url('/slow') };
    await saveIntegrationList(ada.userId, ada.organisationId!, [erp(FAKE_CLIENT_SECRET, [slow, orders])]);
    const answer = (await apiPost('/integrations/sync', { integrationId: 'erp00001' })) as FetchAnswer;
    expect(answer.results).toEqual([
      { endpointId: 'ep_slow', ok: false, stored: 0, error: 'Slow report: 127.0.0.1 did not answer within 2 seconds.' },
      { endpointId: 'ep_orders', ok: true, stored: 7 },
    ]);
  });

  test('a Google Sheets values range is read as rows under its first row', async () => {
    const sheet = { ...orders, id: 'ep_sheet', label: 'Targets', dataUrl: fake.url('/sheet') };
    await saveIntegrationList(ada.userId, ada.organisationId!, [{ ...erp(FAKE_CLIENT_SECRET, [sheet]), type: 'google_sheets' }]);
    const tested = (await apiPost('/integrations/test', { integrationId: 'erp00001' })) as TestAnswer;
    expect(tested.results?.[0]).toMatchObject({ endpoint: 'Targets', rows: 2 });
    const fetched = (await apiPost('/integrations/sync', { integrationId: 'erp00001' })) as FetchAnswer;
    expect(fetched.results).toEqual([{ endpointId: 'ep_sheet', ok: true, stored: 2 }]);
  });

  test('the audit log keeps the entries in order', async () => {
    await writeAudit(AUDIT.screenSave, 'Sales ERP');
    await writeAudit(AUDIT.disable, 'Sales ERP');
    await writeAudit(AUDIT.remove, 'Sales ERP');
    const log = (await apiGet('/agent/audit?limit=25')) as { data: { action: string; resource: string; status: string }[] };
    expect(log.data.map((e) => e.action)).toEqual(['integration.config_delete', 'integration.disable', 'integration.config_save']);
    expect(log.data[0]).toMatchObject({ resource: 'Sales ERP', status: 'completed' });
  });
});
