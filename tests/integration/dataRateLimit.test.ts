// An import against a server whose document-creation limit is provoked: each 429 is waited out
// and the row tried again, and the import ends with every row stored. The server here is a second
// one, started with a low limit (two creations per two seconds); the modules were compiled
// against the run's server, so their requests are redirected to it. The import's waits of 65 to
// 70 seconds are recorded and shortened to just past the server's window.
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { startServer, type RunningServer } from '../support/stack';
import { clearAuthCache } from '../../ui/services/api';
import { COLLECTIONS, Query, createEmailSession, listDocuments } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { importFileAsDataSource } from '../../ui/data/importFile';
import { readIntegrationList } from '../../ui/data/integrationList';
import { runEndpoints } from './endpoints';

let limited: RunningServer;
const waits: number[] = [];
const statuses: number[] = [];

beforeAll(async () => {
  limited = await startServer({ extraArgs: ['--document-create-limit', '2/2'] });
  const run = runEndpoints();
  const moves: [string, string][] = [
    [new URL(run.API_URL).origin, new URL(limited.api).origin],
    [new URL(run.APPWRITE_ENDPOINT).origin, new URL(limited.accounts).origin],
  ];
  const realFetch = globalThis.fetch;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    let url = String(input);
    for (const [from, to] of moves) if (url.startsWith(from)) url = to + url.slice(from.length);
    const response = await realFetch(url, init);
    if (url.includes('/documents') && init?.method === 'POST') statuses.push(response.status);
    return response;
  });
  const realSetTimeout = globalThis.setTimeout;
  vi.stubGlobal('setTimeout', ((fn: () => void, ms?: number, ...rest: unknown[]) => {
    if ((ms ?? 0) >= 60_000) {
      waits.push(ms!);
      ms = 2_200;
    }
    return realSetTimeout(fn, ms, ...rest);
  }) as typeof setTimeout);
});

afterAll(async () => {
  vi.unstubAllGlobals();
  await limited?.stop();
});

test('a rate-limited row is retried after the wait, and the import completes', async () => {
  const email = `limited-${process.pid}@example.test`;
  const password = 'pw-limited-correct-horse';
  const user = await limited.admin([
    'create-user',
    '--email',
    email,
    '--password',
    password,
    '--name',
    'Lim',
    '--workspace',
    'Limited',
    '--role',
    'owner',
  ]);
  await createEmailSession(email, password);
  clearAuthCache();
  resetWorkspaceIdentity();

  const lines = ['id,amount', ...Array.from({ length: 5 }, (_, i) => `${i},${i * 10}`)];
  const progress: number[] = [];
  const result = await importFileAsDataSource(new File([lines.join('\n')], 'limited.csv'), true, false, {
    onProgress: (written) => progress.push(written),
  });

  expect(result.storedRows).toBe(5);
  expect(statuses.filter((s) => s === 429).length).toBeGreaterThanOrEqual(1);
  expect(statuses.filter((s) => s === 201)).toHaveLength(5);
  expect(waits.length).toBe(statuses.filter((s) => s === 429).length);
  for (const ms of waits) expect(ms >= 65_000 && ms < 70_000).toBe(true);
  expect(progress).toEqual([0, 1, 2, 3, 4, 5]);

  const docs = await listDocuments(COLLECTIONS.integrationData, [Query.equal('organisation_id', user.organisationId), Query.limit(100)]);
  expect(docs.total).toBe(5);
  const list = await readIntegrationList({ userId: user.userId, organisationId: user.organisationId }, true);
  expect(list[0]).toMatchObject({ id: result.integrationId, lastSyncStatus: 'success' });
}, 60_000);
