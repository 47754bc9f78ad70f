// File imports and the data-source list in Node against a real velmora-server: the documents
// and the list entry an import writes, the counts the list then shows, two imports that
// overlap without losing an entry, the whole file (CSV and workbook) reaching the analyst, and a
// service in front that lacks the whole-file path.
import { createServer, request } from 'node:http';
import type { AddressInfo } from 'node:net';
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { clearAuthCache } from '../../ui/services/api';
import { COLLECTIONS, Query, createEmailSession, listDocuments, type IntegrationData } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { importFileAsDataSource } from '../../ui/data/importFile';
import { readIntegrationList } from '../../ui/data/integrationList';
import { listDataSources } from '../../ui/data/dataSources';
import { createUser, type CreatedUser } from './support';
import { runEndpoints } from './endpoints';
import { streamAgentChat } from '../../ui/conversations/agentStream';
import { cancelWholeFileUpload, tableAsCsv } from '../../ui/data/wholeFile';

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
    expect(list[0]).toMatchObject({
      id: result.integrationId,
      name: 'orders',
      type: 'csv',
      lastSyncStatus: 'success',
      ai_feed_enabled: true,
    });

    // The whole file reached the service: the source counts every row, and is listed once.
    expect(result.wholeFile).toEqual({ status: 'whole', rows: 301 });
    const sources = await listDataSources();
    expect(sources.map((s) => [s.id, s.category, s.recordCount, s.status])).toEqual([
      [`src:integration:${result.integrationId}`, 'file', 301, 'ready'],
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

/** The answer's text to a question in agent mode. */
async function answer(message: string): Promise<string> {
  let text = '';
  await streamAgentChat(
    { message, context: '', temporary: false, source: 'velmora-agent', workspaceId: 'all', mode: 'agent' },
    {
      onToken: (piece) => {
        text += piece;
      },
      onError: (error) => {
        throw new Error(error);
      },
    },
  );
  return text;
}

/** A file of `rows` sales: the region alternates, the amount is i mod 97 plus 1000 on every fifth row. */
function sales(rows: number, name: string): { file: File; north: number; south: number } {
  const lines = ['region,amount'];
  let north = 0;
  let south = 0;
  for (let i = 0; i < rows; i++) {
    const amount = (i % 97) + (i % 5 === 0 ? 1000 : 0);
    if (i % 2) north += amount;
    else south += amount;
    lines.push(`${i % 2 ? 'North' : 'South'},${amount}`);
  }
  return { file: new File([lines.join('\r\n') + '\r\n'], name, { type: 'text/csv' }), north, south };
}

const grouped = (n: number) => n.toLocaleString('en-US');

describe('the whole file', () => {
  let ada: CreatedUser;
  beforeAll(async () => {
    ada = await createUser('Ada', 'Engines Ltd');
    await signIn(ada);
  });

  test('a 20,000-row CSV: answers are computed on every row', async () => {
    const { file, north, south } = sales(20_000, 'sales.csv');
    const result = await importFileAsDataSource(file, false);
    expect(result).toMatchObject({ storedRows: 300, rowCount: 20_000, wholeFile: { status: 'whole', rows: 20_000 } });
    const text = await answer('What is the total amount by region?');
    expect(text).toContain(grouped(north));
    expect(text).toContain(grouped(south));
    expect(text).toContain('computed on all 20,000 rows');
  });

  test('two sources of more than 300 rows, one after the other, both keep their true counts', async () => {
    const first = await importFileAsDataSource(sales(1461, 'weather.csv').file, false);
    const second = await importFileAsDataSource(sales(560, 'stocks.csv').file, false);
    const sources = await listDataSources();
    const count = (id: string) => sources.find((s) => s.id === `src:integration:${id}`)?.recordCount;
    expect([count(first.integrationId), count(second.integrationId)]).toEqual([1461, 560]);
  });

  test('a workbook goes as the CSV of its first sheet, read as the page reads it', () => {
    // The page's reading of a sheet, with a quote, a comma and a line break in its cells.
    const text = tableAsCsv({
      headers: ['name', 'note'],
      rows: [
        { name: 'A "B"', note: 'x, y' },
        { name: 'C', note: 'two\nlines' },
      ],
    });
    expect(text).toBe('name,note\n"A ""B""","x, y"\nC,"two\nlines"\n');
  });

  test('a workbook of two sheets: its first sheet arrives whole, with the cells that need quoting', async () => {
    // Another user: the accounts backend limits each user's document creations per minute.
    await signIn(await createUser('Lovelace', 'Ledger Ltd'));
    // A note with a quote and a comma in every row: the sheet's CSV must quote it for the service to
    // read the same columns the page read.
    const XLSX = await import('@e965/xlsx');
    const rows: unknown[][] = [['region', 'note', 'amount']];
    let north = 0;
    for (let i = 0; i < 2400; i++) {
      const amount = (i % 41) + 7;
      if (i % 3 === 0) north += amount;
      rows.push([i % 3 === 0 ? 'North' : 'South', `order "${i}", by hand`, amount]);
    }
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), 'Orders');
    XLSX.utils.book_append_sheet(
      book,
      XLSX.utils.aoa_to_sheet([
        ['region', 'amount'],
        ['North', 1_000_000],
      ]),
      'Other',
    );
    const bytes = XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer;
    const result = await importFileAsDataSource(new File([bytes], 'ledger.xlsx'), false);
    expect(result).toMatchObject({ storedRows: 300, rowCount: 2400, wholeFile: { status: 'whole', rows: 2400 } });
    const text = await answer('What is the total amount in the ledger by region?');
    expect(text).toContain(grouped(north));
    expect(text).toContain('computed on all 2,400 rows');
  });

  test('a service without the whole-file path (404): the 300 stored rows answer and nothing alarms', async () => {
    // A real peer in front of the server, as an older service would answer: everything is served
    // but the whole-file path, which is not found.
    await signIn(await createUser('Hopper', 'Older Service Ltd'));
    const origin = new URL(runEndpoints().API_URL).origin;
    const peer = createServer((req, res) => {
      if ((req.url ?? '').startsWith('/api/data/whole-file')) {
        res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"error":"Not Found"}');
        return;
      }
      const ahead = request(`${origin}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      req.pipe(ahead);
    });
    await new Promise<void>((ready) => peer.listen(0, '127.0.0.1', ready));
    const peerOrigin = `http://127.0.0.1:${(peer.address() as AddressInfo).port}`;
    const seen: number[] = [];
    const real = globalThis.fetch;
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input instanceof Request ? input.url : input);
      if (!url.startsWith(origin)) return real(input, init);
      const response = await real(peerOrigin + url.slice(origin.length), init);
      if (url.includes('/data/whole-file')) seen.push(response.status);
      return response;
    });
    try {
      const { file } = sales(1200, 'orders.csv');
      const result = await importFileAsDataSource(file, false);
      expect(seen).toEqual([404]);
      // No note for the card: the import simply stands as it always did.
      expect(result).toMatchObject({ storedRows: 300, rowCount: 1200, wholeFile: { status: 'unavailable' } });
      expect(result.wholeFile?.message).toBeUndefined();
      const sources = await listDataSources();
      expect(sources.find((s) => s.id === `src:integration:${result.integrationId}`)?.recordCount).toBe(301);
      const text = await answer('What is the total amount by region?');
      expect(text).toContain('300 stored rows');
    } finally {
      vi.unstubAllGlobals();
      await new Promise((closed) => peer.close(closed));
    }
  });

  test('a cancel halfway keeps the 300-row source and says so', async () => {
    // Another user: the accounts backend limits each user's document creations per minute.
    await signIn(await createUser('Charles', 'Difference Ltd'));
    const { file } = sales(400_000, 'big.csv');
    const result = await importFileAsDataSource(file, false, false, {
      onUpload: (sent, total, integrationId) => {
        if (sent > 0 && sent >= total / 2) cancelWholeFileUpload(integrationId);
      },
    });
    expect(result.wholeFile).toEqual({
      status: 'cancelled',
      message: 'Sending the whole file was cancelled: answers use the 300 stored rows.',
    });
    const sources = await listDataSources();
    expect(sources.find((s) => s.id === `src:integration:${result.integrationId}`)?.recordCount).toBe(301);
  });
});

describe('importing a file again', () => {
  test("replaces its source: one source, the new file's rows, answers from the new file", async () => {
    await signIn(await createUser('Mary', 'Somerville Ltd'));
    const first = await importFileAsDataSource(sales(1461, 'weather.csv').file, false);
    const again = sales(2000, 'weather.csv');
    const second = await importFileAsDataSource(again.file, false, false, { replaceId: first.integrationId });
    expect(second.integrationId).toBe(first.integrationId);
    expect(second.wholeFile).toEqual({ status: 'whole', rows: 2000 });
    const sources = await listDataSources();
    expect(sources.filter((s) => s.name === 'weather').map((s) => s.recordCount)).toEqual([2000]);
    const text = await answer('What is the total amount by region?');
    expect(text).toContain(grouped(again.north));
    expect(text).toContain('computed on all 2,000 rows');
  });
});
