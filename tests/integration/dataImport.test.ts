// File imports and the data-source list in Node against a real velmora-server: the documents
// and the list entry an import writes, the counts the list then shows, and two imports that
// overlap without losing an entry.
import { beforeAll, describe, expect, test } from 'vitest';
import { clearAuthCache } from '../../ui/services/api';
import { COLLECTIONS, Query, createEmailSession, listDocuments, type IntegrationData } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { importFileAsDataSource } from '../../ui/data/importFile';
import { readIntegrationList } from '../../ui/data/integrationList';
import { listDataSources } from '../../ui/data/dataSources';
import { createUser, type CreatedUser } from './support';

function csv(rows: number, name: string): File {
  const lines = ['order_id,amount,when'];
  for (let i = 0; i < rows; i++) lines.push(`${i + 1},${(i * 1.5).toFixed(2)},2024-01-${String((i % 28) + 1).padStart(2, '0')}`);
  return new File([lines.join('\n') + '\n'], name, { type: 'text/csv' });
}

async function signIn(user: CreatedUser): Promise<void> {
  await createEmailSession(user.email, user.password);
  clearAuthCache();
  resetWorkspaceIdentity();
}

async function documentsOf(organisationId: string): Promise<IntegrationData[]> {
  const list = await listDocuments<IntegrationData>(COLLECTIONS.integrationData, [
    Query.equal('organisation_id', organisationId),
    Query.limit(1000),
  ]);
  return list.documents;
}

describe('an import of 301 rows', () => {
  let grace: CreatedUser;
  beforeAll(async () => {
    grace = await createUser('Grace', 'Compilers Ltd');
    await signIn(grace);
  });

  test('writes 300 rows and a summary, puts its entry first, and shows in the source list', async () => {
    const result = await importFileAsDataSource(csv(301, 'orders.csv'), true);
    expect(result).toMatchObject({ sourceName: 'orders', rowCount: 301, storedRows: 300, headers: ['order_id', 'amount', 'when'] });

    const docs = await documentsOf(grace.organisationId!);
    expect(docs).toHaveLength(301);
    const rows = docs.filter((d) => d.record_key!.includes('_row_'));
    const summaries = docs.filter((d) => d.record_key!.includes('_summary_'));
    expect([rows.length, summaries.length]).toEqual([300, 1]);
    for (const doc of docs) {
      expect(doc).toMatchObject({
        integration_id: result.integrationId,
        endpoint_id: 'csv_orders.csv',
        source_type: 'csv',
        data_type: 'orders',
        organisation_id: grace.organisationId,
      });
      expect(doc.synced_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    }
    const tenth = rows.find((d) => d.label === 'orders - Row 10')!;
    expect(JSON.parse(tenth.raw_data!)).toEqual({ order_id: '10', amount: '13.50', when: '2024-01-10', _rowIndex: 9, _totalRows: 301 });
    expect(summaries[0].label).toBe('orders - Summary (301 total rows)');
    expect(JSON.parse(summaries[0].raw_data!).note).toBe('Truncated. Showing 300 of 301 rows.');

    const list = await readIntegrationList({ userId: grace.userId, organisationId: grace.organisationId! }, true);
    expect(list[0]).toMatchObject({ id: result.integrationId, name: 'orders', type: 'csv', lastSyncStatus: 'success', ai_feed_enabled: true });

    // Only the newest 200 records are counted, for the file source and for its dataset row alike.
    const sources = await listDataSources();
    expect(sources.map((s) => [s.id, s.category, s.recordCount, s.status])).toEqual([
      [`src:integration:${result.integrationId}`, 'file', 200, 'ready'],
      [`src:dataset:${result.integrationId}::csv_orders.csv`, 'dataset', 200, 'ready'],
    ]);
  });
});

describe('two imports at once', () => {
  let alan: CreatedUser;
  beforeAll(async () => {
    alan = await createUser('Alan', 'Bletchley Analytics');
    await signIn(alan);
  });

  test('keep both entries, and the counts follow each file', async () => {
    const [a, b] = await Promise.all([
      importFileAsDataSource(csv(12, 'north.csv'), true),
      importFileAsDataSource(csv(7, 'south.xlsx.csv'), false),
    ]);
    const list = await readIntegrationList({ userId: alan.userId, organisationId: alan.organisationId! }, true);
    expect(list.map((e) => e.id).sort()).toEqual([a.integrationId, b.integrationId].sort());

    const sources = await listDataSources();
    const count = (id: string) => sources.find((s) => s.id === id)?.recordCount;
    expect([count(`src:integration:${a.integrationId}`), count(`src:integration:${b.integrationId}`)]).toEqual([12, 7]);
    expect(sources.find((s) => s.id === `src:integration:${b.integrationId}`)).toMatchObject({ name: 'south.xlsx', aiFeedEnabled: false });
  });
});

describe('workspaces', () => {
  test('records of one workspace are not listed in another', async () => {
    const owner = await createUser('Owner', 'First Workspace');
    await signIn(owner);
    await importFileAsDataSource(csv(2, 'private.csv'), true);
    const stranger = await createUser('Stranger', 'Second Workspace');
    await signIn(stranger);
    expect(await documentsOf(owner.organisationId!)).toEqual([]);
    expect(await listDataSources()).toEqual([]);
  });
});
