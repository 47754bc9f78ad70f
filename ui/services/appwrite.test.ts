import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFetch, json, text, type RecordedRequest, type Route } from '../test/fakeFetch';

const nativeFetch = vi.hoisted(() => vi.fn());
vi.mock('../shell/nativeFetch', () => ({ nativeFetch }));

type Client = typeof import('./appwrite');
let client: Client;

/** A fresh module, as after a restart of the page (local storage survives, memory does not). */
async function restart(): Promise<Client> {
  vi.resetModules();
  client = await import('./appwrite');
  return client;
}

const ENDPOINT = 'http://127.0.0.1:8788/v1';
const PROJECT = '7e1a0c53b9d24f68a0e1';
const DATABASE = 'c4d2b81f07e6a95d3b20';
const SESSION = '{"a_session_7e1a0c53b9d24f68a0e1":"secret"}';

beforeEach(async () => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  await restart();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete (window as unknown as Record<string, unknown>).__VELMORA_SHELL__;
});

function answer(route: Route = () => json(200, {})): RecordedRequest[] {
  return installFetch(route);
}

describe('requests', () => {
  test.each<[string, () => Promise<unknown>, string, string, string | undefined]>([
    ['get account', () => client.getAccount(), 'GET', '/account', undefined],
    ['create JWT', () => client.createJwt(), 'POST', '/account/jwts', '{}'],
    [
      'create e-mail session',
      () => client.createEmailSession('a@b.c', 'pw d'),
      'POST',
      '/account/sessions/email',
      '{"email":"a@b.c","password":"pw d"}',
    ],
    ['delete session', () => client.deleteCurrentSession(), 'DELETE', '/account/sessions/current', '{}'],
    ['update name', () => client.updateAccountName('Ada'), 'PATCH', '/account/name', '{"name":"Ada"}'],
    [
      'get document',
      () => client.getDocument('organisations', 'o 1/2'),
      'GET',
      `/databases/${DATABASE}/collections/organisations/documents/o%201%2F2`,
      undefined,
    ],
    [
      'update document',
      () => client.updateDocument('organisations', 'o1', { name: 'New' }),
      'PATCH',
      `/databases/${DATABASE}/collections/organisations/documents/o1`,
      '{"data":{"name":"New"}}',
    ],
    [
      'create document with an id',
      () => client.createDocument('organisations', { name: 'W' }, 'abc'),
      'POST',
      `/databases/${DATABASE}/collections/organisations/documents`,
      '{"documentId":"abc","data":{"name":"W"}}',
    ],
  ])('%s', async (_name, send, method, path, body) => {
    const requests = answer();
    await send();
    expect(requests).toHaveLength(1);
    const [request] = requests;
    expect([request.method, request.url, request.body]).toEqual([method, ENDPOINT + path, body]);
    expect(request.init.credentials).toBe('include');
  });

  test.each([
    ['GET', () => client.getAccount(), false],
    ['POST', () => client.createJwt(), true],
    ['PATCH', () => client.updateAccountName('x'), true],
    ['DELETE', () => client.deleteCurrentSession(), true],
  ])('headers of a %s request, in order', async (_method, send, withContentType) => {
    const requests = answer();
    await send();
    const expected: [string, string][] = [
      ['X-Appwrite-Response-Format', '2.5.0'],
      ['X-Fallback-Cookies', '1'],
      ['X-Appwrite-Project', PROJECT],
      ['accept', 'application/json'],
    ];
    if (withContentType) expected.push(['content-type', 'application/json']);
    expect(requests[0].headerPairs).toEqual(expected);
  });

  test('inside the shell it still uses the page fetch, never the native client or the token', async () => {
    (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { invoke: vi.fn() };
    const requests = answer(() => json(201, { jwt: 'x' }));
    await client.createJwt();
    expect(requests).toHaveLength(1);
    expect(nativeFetch).not.toHaveBeenCalled();
    expect(requests[0].headers).not.toHaveProperty('x-appwrite-jwt');
  });

  test('a list with equal and limit sends exactly queries[0] and queries[1]', async () => {
    const requests = answer(() => json(200, { total: 0, documents: [] }));
    await client.listDocuments(client.COLLECTIONS.userOrganisations, [client.Query.equal('user_id', 'abc'), client.Query.limit(1)]);
    const url = new URL(requests[0].url);
    expect(url.pathname).toBe(`/v1/databases/${DATABASE}/collections/user_organisations/documents`);
    expect([...url.searchParams.keys()]).toEqual(['queries[0]', 'queries[1]']);
    expect(JSON.parse(url.searchParams.get('queries[0]')!)).toEqual({ method: 'equal', attribute: 'user_id', values: ['abc'] });
    expect(url.searchParams.get('queries[1]')).toBe('{"method":"limit","values":[1]}');
    // Percent-encoded throughout: nothing a form decoder could read differently.
    expect(url.search).not.toMatch(/[{}"+[\] ]/);
  });

  test('an equal with a list of two values sends one query holding both', async () => {
    const requests = answer(() => json(200, { total: 0, documents: [] }));
    await client.listDocuments('ai_conversations', [client.Query.equal('source', ['velmora-agent', 'chat'])]);
    const url = new URL(requests[0].url);
    expect([...url.searchParams.keys()]).toEqual(['queries[0]']);
    expect(url.searchParams.get('queries[0]')).toBe('{"method":"equal","attribute":"source","values":["velmora-agent","chat"]}');
  });

  test('a list without queries has no query string', async () => {
    const requests = answer(() => json(200, { total: 0, documents: [] }));
    await client.listDocuments('integration_data');
    expect(new URL(requests[0].url).search).toBe('');
  });

  test('a create without an id sends one made by the client', async () => {
    const requests = answer(() => json(201, { $id: 'x' }));
    await client.createDocument('integration_data', { label: 'L' });
    const body = JSON.parse(requests[0].body!);
    expect(body.documentId).toMatch(/^[0-9a-f]{20}$/);
    expect(body.data).toEqual({ label: 'L' });
  });
});

describe('queries and ids', () => {
  test.each([
    ['equal with one value', () => client.Query.equal('user_id', 'abc'), '{"method":"equal","attribute":"user_id","values":["abc"]}'],
    ['equal with a number', () => client.Query.equal('n', 3), '{"method":"equal","attribute":"n","values":[3]}'],
    ['limit', () => client.Query.limit(50), '{"method":"limit","values":[50]}'],
    ['orderDesc', () => client.Query.orderDesc('$createdAt'), '{"method":"orderDesc","attribute":"$createdAt"}'],
  ])('%s', (_name, make, expected) => {
    expect(make()).toBe(expected);
  });

  test('a document id is seconds, milliseconds and random digits in hexadecimal', () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.UTC(2026, 11, 20, 21, 0, 0, 999));
    const ids = new Set(Array.from({ length: 200 }, () => client.uniqueDocumentId()));
    expect(ids.size).toBe(200);
    for (const id of ids) {
      expect(id).toMatch(/^[0-9a-f]{20}$/);
      expect(parseInt(id.slice(0, 8), 16)).toBe(Math.floor(Date.UTC(2026, 11, 20, 21) / 1000));
      expect(id.slice(8, 13)).toBe('003e7');
    }
  });

  test('milliseconds are zero-padded to five digits', () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.UTC(2026, 0, 1, 0, 0, 0, 5));
    expect(client.uniqueDocumentId().slice(8, 13)).toBe('00005');
  });
});

describe('errors', () => {
  test.each<[string, () => Response, string, number, string]>([
    [
      'a JSON body',
      () => json(401, { message: 'Invalid credentials', code: 401, type: 'user_invalid_credentials' }),
      'Invalid credentials',
      401,
      'user_invalid_credentials',
    ],
    ['an HTML body', () => text(502, '<html>Bad gateway</html>'), '<html>Bad gateway</html>', 502, ''],
    [
      'a JSON body without message',
      () => json(409, { type: 'document_already_exists' }),
      '{"type":"document_already_exists"}',
      409,
      'document_already_exists',
    ],
    ['a JSON label on text', () => text(500, 'oops', 'application/json'), 'oops', 500, ''],
  ])('%s', async (_name, reply, message, code, type) => {
    answer(reply);
    const err = (await client.getAccount().catch((e) => e)) as InstanceType<Client['AppwriteException']>;
    expect(err).toBeInstanceOf(client.AppwriteException);
    expect([err.message, err.code, err.type]).toEqual([message, code, type]);
    expect(err.response).toBe(await reply().text());
  });

  test('a text success body comes back as an object whose message is the text', async () => {
    answer(() => text(200, 'fine', 'text/plain'));
    expect(await client.getAccount()).toEqual({ message: 'fine' });
  });

  test('no response passes the fetch failure itself on', async () => {
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(failure)),
    );
    await expect(client.getAccount()).rejects.toBe(failure);
  });
});

describe('fallback cookies', () => {
  const withSession = () => json(201, { $id: 's1' }, { 'X-Fallback-Cookies': SESSION });

  test('stored from a response and sent afterwards instead of "1"', async () => {
    let first = true;
    const requests = answer(() => (first ? ((first = false), withSession()) : json(200, { $id: 'u1' })));
    await client.createEmailSession('a@b.c', 'pw');
    await client.getAccount();
    expect(localStorage.getItem('cookieFallback')).toBe(SESSION);
    expect(requests.map((r) => r.headers['x-fallback-cookies'])).toEqual(['1', SESSION]);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  test('still sent after a restart, and after sign-out', async () => {
    answer(withSession);
    await client.createEmailSession('a@b.c', 'pw');
    await restart();
    const requests = answer(() => json(200, {}));
    await client.deleteCurrentSession();
    await client.getAccount();
    expect(requests.map((r) => r.headers['x-fallback-cookies'])).toEqual([SESSION, SESSION]);
  });

  test('the last response carrying the header wins', async () => {
    let n = 0;
    answer(() => json(200, {}, { 'X-Fallback-Cookies': `v${++n}` }));
    await client.getAccount();
    await client.getAccount();
    expect(localStorage.getItem('cookieFallback')).toBe('v2');
  });

  test('an error response does not store its header', async () => {
    answer(() => json(401, { message: 'no' }, { 'X-Fallback-Cookies': 'bad' }));
    await client.getAccount().catch(() => undefined);
    expect(localStorage.getItem('cookieFallback')).toBeNull();
  });

  test('without local storage the value is kept in memory', async () => {
    vi.stubGlobal('localStorage', undefined);
    await restart();
    let first = true;
    const requests = answer(() => (first ? ((first = false), withSession()) : json(200, {})));
    await client.createEmailSession('a@b.c', 'pw');
    await client.getAccount();
    expect(requests[1].headers['x-fallback-cookies']).toBe(SESSION);
  });
});
