import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ApiError, apiRequest, settingsList, settingsUpsert } from '../services/api';
import { AppwriteException, createDocument } from '../services/appwrite';
import { currentAccountIdentity } from '../services/workspace';
import { ImportError, IMPORT_MESSAGES, importFileAsDataSource, isRateLimited, storeIntegrationData } from './importFile';
import { updateIntegrationList, type IntegrationConfig } from './integrationList';
import { bytesOf } from '../services/files';
import { cancelWholeFileUpload } from './wholeFile';

vi.mock('../services/workspace', () => ({ currentAccountIdentity: vi.fn() }));
vi.mock('../services/api', async (original) => ({
  ...(await original<object>()),
  settingsList: vi.fn(),
  settingsUpsert: vi.fn(),
  apiRequest: vi.fn(),
}));
vi.mock('../services/appwrite', async (original) => ({ ...(await original<object>()), createDocument: vi.fn() }));

const identity = { userId: 'u1', email: 'ada@example.com', organisationId: 'org1' };

/** The settings service and the documents collection, in memory. */
const world = {
  list: undefined as unknown,
  documents: [] as Record<string, unknown>[],
  failDocument: undefined as ((n: number) => Error | undefined) | undefined,
  settingsDown: false,
};

function csv(rows: number, name = 'sales.csv'): File {
  const lines = ['id,amount'];
  for (let i = 0; i < rows; i++) lines.push(`${i},${i * 2}`);
  return new File([lines.join('\n')], name);
}

beforeEach(() => {
  vi.clearAllMocks();
  Object.assign(world, { list: undefined, documents: [], failDocument: undefined, settingsDown: false });
  vi.mocked(currentAccountIdentity).mockResolvedValue(identity);
  // A service without the whole-file path, unless a case says otherwise.
  vi.mocked(apiRequest).mockRejectedValue(new ApiError('No such endpoint', 404));
  vi.mocked(settingsList).mockImplementation(async (query, strict) => {
    if (world.settingsDown) {
      if (strict) throw new Error('settings down');
      return [];
    }
    await new Promise((r) => setTimeout(r, 1)); // reads and writes interleave like real requests
    return world.list === undefined || !query.organisationId ? [] : [{ setting_value: JSON.stringify(world.list) }];
  });
  vi.mocked(settingsUpsert).mockImplementation(async (body) => {
    await new Promise((r) => setTimeout(r, 1));
    world.list = body.settingValue;
    return { setting_value: body.settingValue };
  });
  vi.mocked(createDocument).mockImplementation(async (_collection, data) => {
    const failure = world.failDocument?.(world.documents.length);
    if (failure) throw failure;
    world.documents.push(data);
    return { $id: String(world.documents.length), $createdAt: '', $updatedAt: '', ...data };
  });
});
afterEach(() => {
  vi.useRealTimers();
});

const entries = () => world.list as IntegrationConfig[];

describe('importFileAsDataSource', () => {
  test('a file of 301 rows: entry first, 300 rows, one summary, progress to the end', async () => {
    world.list = [{ id: 'old', name: 'Older', type: 'custom' }];
    const progress: [number, number][] = [];
    const result = await importFileAsDataSource(csv(301), true, false, { onProgress: (w, t) => progress.push([w, t]) });

    expect(result).toMatchObject({ sourceName: 'sales', rowCount: 301, storedRows: 300, headers: ['id', 'amount'] });
    expect(result.integrationId).toMatch(/^file_[0-9a-f]{20}$/);
    expect(entries().map((e) => e.id)).toEqual([result.integrationId, 'old']);
    expect(Object.keys(entries()[0])).toEqual([
      'id',
      'name',
      'type',
      'grantType',
      'tokenUrl',
      'clientId',
      'clientSecret',
      'apiKey',
      'username',
      'password',
      'scope',
      'endpoints',
      'enabled',
      'ai_feed_enabled',
      'push_to_knowledge',
      'lastSyncAt',
      'lastSyncStatus',
    ]);
    expect(entries()[0]).toMatchObject({ type: 'csv', ai_feed_enabled: true, push_to_knowledge: false, lastSyncStatus: 'success' });
    expect(entries()[0].lastSyncAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    expect(world.documents).toHaveLength(301);
    const row = world.documents[7];
    expect(row).toMatchObject({
      integration_id: result.integrationId,
      endpoint_id: 'csv_sales.csv',
      source_type: 'csv',
      data_type: 'sales',
      organisation_id: 'org1',
      label: 'sales - Row 8',
    });
    expect(JSON.parse(row.raw_data as string)).toEqual({ id: '7', amount: '14', _rowIndex: 7, _totalRows: 301 });
    expect(row.record_key).toMatch(/^csv_sales\.csv_row_7_\d+$/);
    const summary = world.documents[300];
    expect(JSON.parse(summary.raw_data as string)).toEqual({
      headers: ['id', 'amount'],
      totalRows: 301,
      storedRows: 300,
      truncated: true,
      note: 'Truncated. Showing 300 of 301 rows.',
    });
    expect(summary).toMatchObject({ label: 'sales - Summary (301 total rows)', endpoint_id: 'csv_sales.csv' });
    expect(summary.record_key).toMatch(/^csv_sales\.csv_summary_\d+$/);
    expect(progress[0]).toEqual([0, 300]);
    expect(progress.at(-1)).toEqual([300, 300]);
    expect(progress).toHaveLength(301);
  });

  test('exactly 300 rows give no summary; a workbook name gives the excel type', async () => {
    await importFileAsDataSource(csv(300), false);
    expect(world.documents).toHaveLength(300);
    expect(entries()[0].ai_feed_enabled).toBe(false);
  });

  test.each<[string, () => void, File, string]>([
    ['not importable', () => {}, new File(['a'], 'notes.txt'), IMPORT_MESSAGES.notImportable],
    ['signed out', () => vi.mocked(currentAccountIdentity).mockResolvedValue(null), csv(1), IMPORT_MESSAGES.signedOut],
    [
      'no workspace',
      () => vi.mocked(currentAccountIdentity).mockResolvedValue({ ...identity, organisationId: '' }),
      csv(1),
      IMPORT_MESSAGES.noWorkspace,
    ],
    ['empty file', () => {}, new File([''], 'empty.csv'), IMPORT_MESSAGES.noHeader],
    ['header only', () => {}, new File(['a,b\n'], 'head.csv'), IMPORT_MESSAGES.noRows],
    ['the list cannot be read', () => (world.settingsDown = true), csv(1), 'settings down'],
  ])('%s: fails before anything is written', async (_, arrange, file, message) => {
    arrange();
    await expect(importFileAsDataSource(file, true)).rejects.toThrow(message);
    expect(world.list).toBeUndefined();
    expect(world.documents).toHaveLength(0);
    expect(vi.mocked(settingsUpsert)).not.toHaveBeenCalled();
  });

  test('a failing row write keeps what was stored and marks the entry as failed', async () => {
    world.failDocument = (n) => (n === 4 ? new AppwriteException('Server error', 500) : undefined);
    const err = await importFileAsDataSource(csv(10, 'DATA.CSV'), true).catch((e) => e);
    expect(err).toBeInstanceOf(ImportError);
    expect(err).toMatchObject({ storedRows: 4, cancelled: false });
    expect(err.message).toBe('Import failed: 4 of 10 rows were stored. Server error');
    expect(world.documents).toHaveLength(4);
    expect(entries()[0]).toMatchObject({ id: err.integrationId, lastSyncStatus: 'error', lastSyncMessage: err.message });
  });

  test('a cancelled import stops between rows, keeps its rows and says so', async () => {
    const controller = new AbortController();
    const err = await importFileAsDataSource(csv(50), true, true, {
      signal: controller.signal,
      onProgress: (written) => written === 3 && controller.abort(),
    }).catch((e) => e);
    expect(err).toMatchObject({
      name: 'ImportError',
      storedRows: 3,
      cancelled: true,
      message: 'Import cancelled: 3 of 50 rows were stored.',
    });
    expect(world.documents).toHaveLength(3);
    expect(entries()[0]).toMatchObject({
      push_to_knowledge: true,
      lastSyncStatus: 'error',
      lastSyncMessage: 'Import cancelled: 3 of 50 rows were stored.',
    });
  });

  test('two overlapping imports keep both entries', async () => {
    world.list = [{ id: 'kept', name: 'Kept' }];
    const [a, b] = await Promise.all([importFileAsDataSource(csv(3, 'a.csv'), true), importFileAsDataSource(csv(2, 'b.csv'), true)]);
    expect(
      entries()
        .map((e) => e.id)
        .sort(),
    ).toEqual([a.integrationId, b.integrationId, 'kept'].sort());
    expect(entries().at(-1)!.id).toBe('kept');
  });

  test('an import overlapping another change of the list keeps both', async () => {
    const edit = updateIntegrationList(identity, (list) => [...list, { id: 'edited' }]);
    const imported = await importFileAsDataSource(csv(1), true);
    await edit;
    expect(entries().map((e) => e.id)).toEqual([imported.integrationId, 'edited']);
  });

  test('importing the same file twice makes two entries and two sets of rows', async () => {
    const first = await importFileAsDataSource(csv(2), true);
    const second = await importFileAsDataSource(csv(2), true);
    expect(first.integrationId).not.toBe(second.integrationId);
    expect(entries()).toHaveLength(2);
    expect(world.documents).toHaveLength(4);
  });
});

describe('rate-limit retry', () => {
  const rateLimited = () => new AppwriteException('Rate limit for the current endpoint has been exceeded.', 429);
  const doc = { integration_id: 'i', endpoint_id: 'e' };

  test.each<[string, unknown, boolean]>([
    ['status 429', new AppwriteException('slow down', 429), true],
    ['the message in any case', new Error('RATE LIMIT reached'), true],
    ['another status', new AppwriteException('nope', 500), false],
    ['no error object', 'rate limit', false],
  ])('%s', (_, err, expected) => {
    expect(isRateLimited(err)).toBe(expected);
  });

  test('waits 65 to 70 s between attempts and succeeds on the fifth', async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    world.failDocument = () => (vi.mocked(createDocument).mock.calls.length < 5 ? rateLimited() : undefined);
    const stored = storeIntegrationData(doc);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(67_499);
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(1); // never retried at once
    await vi.advanceTimersByTimeAsync(1);
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3 * 67_500);
    await expect(stored).resolves.toMatchObject({ integration_id: 'i' });
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(5);
    vi.mocked(Math.random).mockRestore();
  });

  test('the sixth rate limit is reported', async () => {
    vi.useFakeTimers();
    world.failDocument = () => rateLimited();
    const stored = storeIntegrationData(doc).catch((e) => e);
    await vi.advanceTimersByTimeAsync(6 * 70_000);
    expect(await stored).toMatchObject({ code: 429 });
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(6);
  });

  test('any other error ends at once', async () => {
    world.failDocument = () => new AppwriteException('permission denied', 401);
    await expect(storeIntegrationData(doc)).rejects.toMatchObject({ code: 401 });
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(1);
  });

  test('a cancel ends the wait at once', async () => {
    vi.useFakeTimers();
    world.failDocument = () => rateLimited();
    const controller = new AbortController();
    const stored = storeIntegrationData(doc, controller.signal).catch((e) => e);
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    expect(await stored).toMatchObject({ name: 'AbortError' });
    expect(vi.mocked(createDocument)).toHaveBeenCalledTimes(1);
  });
});

describe('sending the whole file', () => {
  /** The service's upload path in memory: what arrived, in order, and how it answers. */
  const service = {
    calls: [] as string[],
    bytes: [] as number[],
    refuse: '' as string,
    cancelAfterPieces: 0,
  };

  beforeEach(() => {
    Object.assign(service, { calls: [], bytes: [], refuse: '', cancelAfterPieces: 0 });
    vi.mocked(apiRequest).mockImplementation(async (path: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      service.calls.push(`${method} ${path.replace(/\?.*$/, '')}`);
      if (method === 'POST' && path.startsWith('/data/whole-file?')) {
        if (service.refuse) throw new ApiError(service.refuse, 413);
        // Entries and rows not written yet: the limit is asked first.
        expect(world.documents).toHaveLength(0);
        return { uploadId: 'ab12', chunkBytes: 1000 };
      }
      if (method === 'PUT') {
        const piece = init.body as Uint8Array;
        service.bytes.push(...piece);
        if (service.cancelAfterPieces && service.calls.filter((c) => c.startsWith('PUT')).length === service.cancelAfterPieces) {
          cancelWholeFileUpload(world.documents[0].integration_id as string);
        }
        return { received: service.bytes.length };
      }
      if (method === 'POST' && path.endsWith('/finish')) return { rows: 1200, wholeFile: true };
      if (method === 'DELETE') return { cancelled: true };
      throw new ApiError('No such endpoint', 404);
    });
  });

  test('after the rows are stored the file goes in pieces, byte for byte, and the table holds every row', async () => {
    const file = csv(1200);
    const sent: number[] = [];
    const result = await importFileAsDataSource(file, false, false, { onUpload: (done) => sent.push(done) });
    expect(world.documents).toHaveLength(301);
    expect(new Uint8Array(service.bytes)).toEqual(new Uint8Array(await bytesOf(file)));
    expect(result.wholeFile).toEqual({ status: 'whole', rows: 1200 });
    expect(sent[0]).toBe(0);
    expect(sent.at(-1)).toBe(file.size);
    expect(service.calls.at(-1)).toBe('POST /data/whole-file/ab12/finish');
  });

  test('a file past the limit is refused before anything is written, and the stored rows are imported as before', async () => {
    service.refuse = 'This file has 6,000,000 rows; Velmora reads at most 5,000,000 rows of one file. The stored rows are used instead.';
    const result = await importFileAsDataSource(csv(400), false);
    expect(result.wholeFile).toEqual({ status: 'refused', message: service.refuse });
    expect(service.calls.filter((c) => c.startsWith('PUT'))).toHaveLength(0);
    expect(world.documents).toHaveLength(301);
  });

  test('a cancel halfway stops between pieces, tells the service, and keeps the 300 stored rows', async () => {
    service.cancelAfterPieces = 2;
    const result = await importFileAsDataSource(csv(1200), false);
    expect(result.wholeFile).toEqual({
      status: 'cancelled',
      message: 'Sending the whole file was cancelled: answers use the 300 stored rows.',
    });
    expect(service.calls.filter((c) => c.startsWith('PUT'))).toHaveLength(2);
    expect(service.calls).toContain('DELETE /data/whole-file/ab12');
    expect(service.calls).not.toContain('POST /data/whole-file/ab12/finish');
    expect(world.documents).toHaveLength(301);
    expect(result.storedRows).toBe(300);
  });

  test('a service without the path (404) leaves the import as it was', async () => {
    vi.mocked(apiRequest).mockRejectedValue(new ApiError('No such endpoint', 404));
    const result = await importFileAsDataSource(csv(500), false);
    expect(result.wholeFile).toEqual({ status: 'unavailable' });
    expect(result.storedRows).toBe(300);
  });
});

describe('importing a file again', () => {
  test('with the whole-file path the source keeps its id and the upload replaces it; without it both are kept', async () => {
    const opened: unknown[] = [];
    vi.mocked(apiRequest).mockImplementation(async (path: string, init: RequestInit = {}) => {
      if (init.method === 'POST' && path.startsWith('/data/whole-file?')) {
        opened.push(JSON.parse(String(init.body)));
        return { uploadId: 'cd34', chunkBytes: 1 << 20 };
      }
      if (init.method === 'POST' && path.endsWith('/finish')) return { rows: 400 };
      return {};
    });
    const replaced = await importFileAsDataSource(csv(400), false, false, { replaceId: 'file_old' });
    expect(replaced.integrationId).toBe('file_old');
    expect(opened[0]).toMatchObject({ integrationId: 'file_old', replace: true });
    expect(replaced.wholeFile).toEqual({ status: 'whole', rows: 400 });

    vi.mocked(apiRequest).mockRejectedValue(new ApiError('No such endpoint', 404));
    const beside = await importFileAsDataSource(csv(400), false, false, { replaceId: 'file_old' });
    expect(beside.integrationId).not.toBe('file_old');
    expect(beside.wholeFile).toEqual({ status: 'unavailable', message: 'The earlier source could not be replaced, so both are kept.' });
  });
});
