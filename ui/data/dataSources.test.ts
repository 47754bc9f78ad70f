import { beforeEach, describe, expect, test, vi } from 'vitest';
import { apiGet, settingsList } from '../services/api';
import { listDocuments } from '../services/appwrite';
import { currentAccountIdentity } from '../services/workspace';
import {
  buildDataSources,
  countRecords,
  listDataSources,
  listKnowledgeDatasets,
  normaliseSourceName,
  withKnowledgeSources,
  type DataSource,
  type KnowledgeDocument,
} from './dataSources';
import type { IntegrationConfig } from './integrationList';
import { FileHandOver } from './fileHandOver';

vi.mock('../services/workspace', () => ({ currentAccountIdentity: vi.fn() }));
vi.mock('../services/api', () => ({ settingsList: vi.fn(), apiPost: vi.fn(), apiGet: vi.fn() }));
vi.mock('../services/appwrite', async (original) => ({ ...(await original<object>()), listDocuments: vi.fn() }));

const record = (integration_id: string | undefined, endpoint_id: string | undefined, synced_at?: string) => ({
  $id: 'd',
  $createdAt: '2024-01-01T00:00:00.000Z',
  $updatedAt: '',
  integration_id,
  endpoint_id,
  synced_at,
});

describe('countRecords', () => {
  test('counts per key in the order first met; the time is the newest record’s', () => {
    const counts = countRecords([
      record('a', 'x', '2024-05-02T00:00:00.000Z'),
      record('b', undefined),
      record('a', 'x', '2024-05-01T00:00:00.000Z'),
    ]);
    expect([...counts]).toEqual([
      ['a::x', { count: 2, syncedAt: '2024-05-02T00:00:00.000Z' }],
      ['b::', { count: 1, syncedAt: '2024-01-01T00:00:00.000Z' }],
    ]);
  });
});

describe('buildDataSources', () => {
  const counts = countRecords([
    record('file_1', 'csv_sales.csv', '2024-05-02T10:00:00.000Z'),
    record('file_1', 'csv_sales.csv'),
    record('api', 'orders'),
    record('gone', 'old_endpoint'),
    record('gone2', ''),
    record('', 'orphan'),
  ]);
  const entries: IntegrationConfig[] = [
    {
      id: 'file_1',
      name: 'sales',
      type: 'csv',
      endpoints: [],
      enabled: true,
      lastSyncAt: '2024-05-02T09:59:00.000Z',
      lastSyncStatus: 'success',
    },
    { id: 'off', name: 'Ledger', type: 'sage', enabled: false },
    { id: 'broken', type: 'excel', lastSyncStatus: 'error', ai_feed_enabled: false },
    {
      id: 'api',
      name: 'Shop',
      type: 'custom',
      enabled: false,
      endpoints: [
        { id: 'orders', label: 'Orders', dataType: 'orders', lastSyncAt: '2024-05-01T00:00:00.000Z' },
        { id: 'refunds', dataType: '' },
        { id: 'stock', label: 'Stock', lastSyncStatus: 'error', lastSyncAt: '2024-05-01T00:00:00.000Z' },
      ],
    },
  ];
  const sources = buildDataSources(entries, counts);
  const byId = (id: string) => sources.find((s) => s.id === id)!;

  test('the list in order: entries, endpoints, then unclaimed record sets; a file is listed once', () => {
    expect(sources.map((s) => s.id)).toEqual([
      'src:integration:file_1',
      'src:integration:off',
      'src:integration:broken',
      'src:integration:api:orders',
      'src:integration:api:refunds',
      'src:integration:api:stock',
      'src:dataset:gone::old_endpoint',
      'src:dataset:gone2::',
    ]);
  });

  test('a file entry without endpoints sums all its keys', () => {
    expect(byId('src:integration:file_1')).toEqual({
      id: 'src:integration:file_1',
      name: 'sales',
      category: 'file',
      format: 'CSV',
      structured: true,
      status: 'ready',
      recordCount: 2,
      aiFeedEnabled: true,
      integrationId: 'file_1',
      lastSyncedAt: '2024-05-02T09:59:00.000Z',
    });
  });

  test.each([
    ['src:integration:off', { category: 'connected', status: 'disabled', format: 'SAGE', name: 'Ledger', recordCount: 0 }],
    ['src:integration:broken', { category: 'file', status: 'error', format: 'EXCEL', name: 'Untitled source', aiFeedEnabled: false }],
    [
      'src:integration:api:orders',
      { name: 'Orders', format: 'ORDERS', status: 'ready', recordCount: 1, endpointId: 'orders', dataType: 'orders' },
    ],
    ['src:integration:api:refunds', { name: 'Shop', format: 'CUSTOM', status: 'pending', recordCount: 0 }],
    ['src:integration:api:stock', { name: 'Stock', status: 'error' }],
    ['src:dataset:gone::old_endpoint', { name: 'old_endpoint', aiFeedEnabled: true, status: 'ready' }],
    ['src:dataset:gone2::', { name: 'gone2', endpointId: '' }],
  ])('%s', (id, expected) => {
    expect(byId(id)).toMatchObject(expected);
  });

  test('a disabled entry with endpoints shows them by their own sync stamps', () => {
    expect(sources.filter((s) => s.integrationId === 'api').map((s) => s.status)).toEqual(['ready', 'pending', 'error']);
  });

  test('a key without an integration part is skipped', () => {
    expect(sources.some((s) => s.name === 'orphan')).toBe(false);
  });

  test('an entry whose own key has records counts only that key', () => {
    const own = buildDataSources([{ id: 'x', type: 'custom' }], countRecords([record('x', ''), record('x', 'e'), record('x', 'e')]));
    expect(own[0].recordCount).toBe(1);
  });
});

describe('listDataSources', () => {
  beforeEach(() => vi.clearAllMocks());

  test('signed out gives the empty list without a request', async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue(null);
    expect(await listDataSources()).toEqual([]);
    expect(vi.mocked(listDocuments)).not.toHaveBeenCalled();
  });

  test('asks for the newest 200 records of the workspace; failures contribute nothing', async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue({ userId: 'u', email: '', organisationId: 'org' });
    vi.mocked(settingsList).mockResolvedValue([{ setting_value: [{ id: 'f', name: 'F', type: 'csv' }] }]);
    vi.mocked(listDocuments).mockRejectedValue(new Error('down'));
    expect((await listDataSources()).map((s) => [s.id, s.recordCount])).toEqual([['src:integration:f', 0]]);
    expect(vi.mocked(listDocuments).mock.calls[0]).toEqual([
      'integration_data',
      [
        '{"method":"equal","attribute":"organisation_id","values":["org"]}',
        '{"method":"limit","values":[200]}',
        '{"method":"orderDesc","attribute":"$createdAt"}',
      ],
    ]);
  });

  test("the service's counters give every source its true count, however many records the workspace has", async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue({ userId: 'u', email: '', organisationId: 'org' });
    // Two files of 1,461 and 560 rows imported one after the other: 301 documents each, and the
    // first one's table built from the whole file.
    vi.mocked(settingsList).mockResolvedValue([
      {
        setting_value: [
          { id: 'file_b', name: 'stocks', type: 'csv', endpoints: [] },
          { id: 'file_a', name: 'weather', type: 'csv', endpoints: [] },
        ],
      },
    ]);
    vi.mocked(apiGet).mockResolvedValue({
      counts: [
        { integrationId: 'file_b', endpointId: 'csv_stocks.csv', count: 301, syncedAt: '2024-05-02T10:00:00.000Z' },
        { integrationId: 'file_a', endpointId: 'csv_weather.csv', count: 301, syncedAt: '2024-05-01T10:00:00.000Z' },
      ],
      wholeFiles: [{ sourceKey: 'src:integration:file_a', rows: 1461 }],
    });
    const sources = await listDataSources();
    expect(sources.map((s) => [s.name, s.recordCount])).toEqual([
      ['stocks', 301],
      ['weather', 1461],
    ]);
    expect(vi.mocked(apiGet)).toHaveBeenCalledWith('/data/counts?organisationId=org');
    expect(vi.mocked(listDocuments)).not.toHaveBeenCalled();
  });

  test('a settings value that is not a list counts as none; the user scope is tried next', async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue({ userId: 'u', email: '', organisationId: '' });
    vi.mocked(settingsList)
      .mockResolvedValueOnce([{ setting_value: '{"not":"a list"}' }])
      .mockResolvedValueOnce([{ setting_value: '[{"id":"mine","type":"custom"}]' }]);
    expect((await listDataSources()).map((s) => s.id)).toEqual(['src:integration:mine']);
    expect(vi.mocked(settingsList).mock.calls.map((c) => c[0])).toEqual([
      { userId: 'u', settingKey: 'integrations_config', limit: 1 },
      { userId: 'u', settingKey: 'integrations_config', limit: 1 },
    ]);
    expect(vi.mocked(listDocuments)).not.toHaveBeenCalled(); // no workspace, no counts
  });
});

describe('listKnowledgeDatasets', () => {
  beforeEach(() => vi.clearAllMocks());

  test('documents with a dataset id, named by name or else the id', async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue({ userId: 'u', email: '', organisationId: 'org' });
    vi.mocked(listDocuments).mockResolvedValue({
      total: 3,
      documents: [
        { $id: 's1', $createdAt: '', $updatedAt: '', datasetId: 'ds1', name: 'Handbook' },
        { $id: 's2', $createdAt: '', $updatedAt: '', dataset_id: 'ds2' },
        { $id: 's3', $createdAt: '', $updatedAt: '', name: 'none' },
      ],
    });
    expect(await listKnowledgeDatasets()).toEqual([
      { id: 's1', name: 'Handbook', datasetId: 'ds1' },
      { id: 's2', name: 'ds2', datasetId: 'ds2' },
    ]);
    expect(vi.mocked(listDocuments).mock.calls[0][1]).toEqual([
      '{"method":"equal","attribute":"userId","values":["u"]}',
      '{"method":"limit","values":[50]}',
    ]);
  });

  test('an error gives the empty list', async () => {
    vi.mocked(currentAccountIdentity).mockResolvedValue({ userId: 'u', email: '', organisationId: '' });
    vi.mocked(listDocuments).mockRejectedValue(new Error('down'));
    expect(await listKnowledgeDatasets()).toEqual([]);
  });
});

describe('withKnowledgeSources', () => {
  const file = (name: string, id = name): DataSource => ({
    id: `src:integration:${id}`,
    name,
    category: 'file',
    format: 'CSV',
    structured: true,
    status: 'ready',
    recordCount: 3,
    aiFeedEnabled: false,
    integrationId: id,
  });

  test('a document matching a file source marks it; others get rows; a failing dataset is left out', async () => {
    const docs: Record<string, KnowledgeDocument[] | Error> = {
      ds1: [
        { id: 'k1', name: 'Sales_Report-2024.xlsx', indexing_status: 'completed' },
        { id: 'k2', name: 'README' },
        { id: 'k3', name: '' },
      ],
      ds2: new Error('down'),
      ds3: [{ id: 'k4', name: 'guide.pdf', indexing_status: 'indexing' }],
    };
    const list = await withKnowledgeSources(
      [file('Sales Report 2024', 'a'), file('sales report 2024', 'b')],
      [
        { id: 's1', name: 'Main', datasetId: 'ds1' },
        { id: 's2', name: 'Broken', datasetId: 'ds2' },
        { id: 's3', name: 'Guides', datasetId: 'ds3' },
      ],
      async (id) => {
        const answer = docs[id];
        if (answer instanceof Error) throw answer;
        return answer;
      },
    );
    expect(list.map((s) => [s.id, s.aiKnowledge])).toEqual([
      ['src:integration:a', true], // the first file source of a name keeps it
      ['src:integration:b', undefined],
      ['src:knowledge:k2', true],
      ['src:knowledge:k3', true],
      ['src:knowledge:k4', true],
    ]);
    expect(list[2]).toEqual({
      id: 'src:knowledge:k2',
      name: 'README',
      category: 'knowledge',
      format: 'README',
      structured: false,
      status: 'ready',
      recordCount: 0,
      aiFeedEnabled: true,
      aiKnowledge: true,
      integrationId: 'k2',
      dataType: 'Main',
    });
    expect(list[3]).toMatchObject({ name: 'Untitled document', format: 'DOCUMENT' });
    expect(list[4]).toMatchObject({ format: 'PDF', status: 'indexing', dataType: 'Guides' });
  });
});

describe('normaliseSourceName', () => {
  test.each([
    ['Sales_Report-2024.xlsx', 'sales report 2024'],
    ['Sales Report 2024', 'sales report 2024'],
    ['  a__b  -- c.csv ', 'a b c'],
    ['v1.2.final.csv', 'v1.2.final'],
    ['', ''],
  ])('%j → %j', (name, normalised) => {
    expect(normaliseSourceName(name)).toBe(normalised);
  });
});

describe('files handed to the chat', () => {
  test('one hand-over: handing replaces, taking empties; two hand-overs share nothing', () => {
    const [a, b] = [new File(['1'], 'a.csv'), new File(['2'], 'b.zip')];
    const handOver = new FileHandOver();
    const other = new FileHandOver();
    expect(handOver.take()).toEqual([]);
    handOver.hand([a]);
    handOver.hand([b]);
    expect(other.take()).toEqual([]);
    expect(handOver.take()).toEqual([b]);
    expect(handOver.take()).toEqual([]);
  });
});
