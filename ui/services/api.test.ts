import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  API_URL,
  ApiError,
  apiDelete,
  apiGet,
  apiPost,
  apiPut,
  apiRequest,
  clearAuthCache,
  getAuthHeader,
  getSetting,
  parseSettingValue,
  setSetting,
  settingsList,
  settingsUpsert,
} from './api';
import { empty, installFetch, json, text, type RecordedRequest, type Route } from '../test/fakeFetch';

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);

/** Accounts answers a new token each time; the API answers from `api`. */
function service(
  api: Route,
  jwt: Route = (() => {
    let n = 0;
    return () => json(201, { jwt: `tok-${++n}` });
  })(),
): { all: RecordedRequest[]; api: () => RecordedRequest[]; tokens: () => RecordedRequest[] } {
  const all = installFetch((request) => (request.path === '/v1/account/jwts' ? jwt(request) : api(request)));
  return {
    all,
    api: () => all.filter((r) => r.path.startsWith('/api')),
    tokens: () => all.filter((r) => r.path === '/v1/account/jwts'),
  };
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (err) {
    return err as ApiError;
  }
  throw new Error('expected a failure');
}

beforeEach(() => {
  clearAuthCache();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('token header', () => {
  test.each([
    ['4 minutes 59 seconds later reuses the token', 299_999, 1, 'tok-1'],
    ['5 minutes 0 seconds later makes a new one', 300_000, 2, 'tok-2'],
  ])('%s', async (_name, later, tokenRequests, sent) => {
    const s = service(() => json(200, {}));
    await apiGet('/ai/usage');
    vi.setSystemTime(T0 + later);
    await apiGet('/ai/usage');
    expect(s.tokens()).toHaveLength(tokenRequests);
    expect(s.api().map((r) => r.headers['x-appwrite-jwt'])).toEqual(['tok-1', sent]);
  });

  test('the lifetime runs from when the token was made, not from its last use', async () => {
    const s = service(() => json(200, {}));
    for (const at of [0, 120_000, 240_000, 299_000, 300_000]) {
      vi.setSystemTime(T0 + at);
      await apiGet('/x');
    }
    expect(s.api().map((r) => r.headers['x-appwrite-jwt'])).toEqual(['tok-1', 'tok-1', 'tok-1', 'tok-1', 'tok-2']);
  });

  test.each<[string, Route]>([
    ['no session', () => json(401, { message: 'No session', code: 401 })],
    ['accounts unreachable', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an answer without a token', () => json(201, {})],
  ])('a failed token (%s) gives an empty set and is not cached', async (_name, jwt) => {
    const s = service(() => json(200, {}), jwt);
    expect(await getAuthHeader()).toEqual({});
    expect(await getAuthHeader()).toEqual({});
    expect(s.tokens()).toHaveLength(2);
  });

  test('a failure leaves an earlier token in place', async () => {
    let fail = false;
    const s = service(
      () => json(200, {}),
      () => (fail ? json(500, { message: 'down' }) : json(201, { jwt: 'kept' })),
    );
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'kept' });
    fail = true;
    expect(await getAuthHeader(true)).toEqual({});
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'kept' });
    expect(s.tokens()).toHaveLength(2);
  });

  test('without a token the request goes out without the header', async () => {
    const s = service(
      () => json(200, { ok: true }),
      () => json(401, { message: 'none' }),
    );
    await apiGet('/x');
    expect(s.api()[0].headers).not.toHaveProperty('x-appwrite-jwt');
  });

  test('clearAuthCache makes the next request fetch a new token', async () => {
    const s = service(() => json(200, {}));
    await apiGet('/x');
    clearAuthCache();
    await apiGet('/x');
    expect(s.tokens()).toHaveLength(2);
  });
});

describe('401 retry', () => {
  test('one repeat of the same request with a forced new token', async () => {
    let n = 0;
    const s = service(() => (++n === 1 ? json(401, { error: 'Invalid token' }) : json(200, { value: 7 })));
    expect(await apiPost('/settings', { a: 1 })).toEqual({ value: 7 });
    const [first, second] = s.api();
    expect(s.api()).toHaveLength(2);
    expect([first.headers['x-appwrite-jwt'], second.headers['x-appwrite-jwt']]).toEqual(['tok-1', 'tok-2']);
    expect([second.method, second.url, second.body]).toEqual([first.method, first.url, first.body]);
  });

  test('a second 401 is reported, and there is no third attempt', async () => {
    const s = service(() => json(401, { message: 'Token expired' }));
    const err = await failure(apiGet('/reports'));
    expect(err).toBeInstanceOf(ApiError);
    expect([err.message, err.status]).toEqual(['Token expired', 401]);
    expect(s.api()).toHaveLength(2);
  });

  test('a fresh token is made for the retry even when the cached one is young', async () => {
    let n = 0;
    const s = service(() => (++n === 2 ? json(401, {}) : json(200, {})));
    await apiGet('/a');
    await apiGet('/b');
    expect(s.api().map((r) => r.headers['x-appwrite-jwt'])).toEqual(['tok-1', 'tok-1', 'tok-2']);
  });
});

describe('responses', () => {
  test.each<[string, () => Response, string, string | undefined]>([
    ['error and message', () => json(400, { error: 'Bad field', message: 'ignored' }), 'Bad field', undefined],
    ['message only', () => json(403, { message: 'Not yours' }), 'Not yours', undefined],
    ['an HTML body', () => text(502, '<html><body>Bad gateway</body></html>'), 'Request failed (502)', undefined],
    ['an empty body', () => empty(500), 'Request failed (500)', undefined],
    ['a JSON body that is not an object', () => json(500, ['x']), 'Request failed (500)', undefined],
    ['a code', () => json(402, { error: 'Limit', code: 'AI_CREDITS_EXHAUSTED' }), 'Limit', 'AI_CREDITS_EXHAUSTED'],
    [
      'a code without message',
      () => json(403, { code: 'AGENT_MODE_REQUIRES_UPGRADE' }),
      'Request failed (403)',
      'AGENT_MODE_REQUIRES_UPGRADE',
    ],
  ])('error status with %s', async (_name, reply, message, code) => {
    service(reply);
    const err = await failure(apiGet('/x'));
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe(message);
    expect(err.status).toBe(reply().status);
    expect(err.code).toBe(code);
    if (code === undefined) expect('code' in err).toBe(false);
  });

  test.each<[string, () => Response, unknown]>([
    ['204 gives nothing', () => empty(204), undefined],
    ['an empty 200 body gives an empty object', () => new Response('', { status: 200 }), {}],
    ['a 200 body that is not JSON gives an empty object', () => text(200, '<p>hi</p>'), {}],
    ['a JSON body is returned', () => json(200, { documents: [1] }), { documents: [1] }],
    ['a 201 JSON body is returned', () => json(201, { document: { id: 'd' } }), { document: { id: 'd' } }],
  ])('%s', async (_name, reply, expected) => {
    service(reply);
    expect(await apiDelete('/reports/r1')).toEqual(expected);
  });

  test('no response at all is a NETWORK error with status 0', async () => {
    service(() => Promise.reject(new TypeError('Failed to fetch')));
    const err = await failure(apiGet('/x'));
    expect(err).toBeInstanceOf(ApiError);
    expect([err.message, err.status, err.code]).toEqual([
      'Cannot reach the Velmora API. Check your connection or the API CORS allowlist.',
      0,
      'NETWORK',
    ]);
  });
});

describe('requests', () => {
  test.each<[string, () => Promise<unknown>, string, string | undefined]>([
    ['apiGet', () => apiGet('/ai/usage'), 'GET', undefined],
    ['apiPost without a body', () => apiPost('/ai/insights/generate'), 'POST', undefined],
    ['apiPost with a body', () => apiPost('/notifications/test', { channel: 'desktop' }), 'POST', '{"channel":"desktop"}'],
    ['apiPost with null', () => apiPost('/x', null), 'POST', 'null'],
    ['apiPut without a body', () => apiPut('/conversation/state/c1'), 'PUT', undefined],
    ['apiPut with a body', () => apiPut('/conversation/state/c1', [1, 2]), 'PUT', '[1,2]'],
    ['apiDelete', () => apiDelete('/reports/r1'), 'DELETE', undefined],
  ])('%s', async (_name, send, method, body) => {
    const s = service(() => json(200, {}));
    await send();
    const [request] = s.api();
    expect(request.method).toBe(method);
    expect(request.body).toBe(body);
    expect(request.hasBody).toBe(body !== undefined);
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.init.credentials).toBe('include');
  });

  test('the URL is API_URL followed by the path and its query', async () => {
    const s = service(() => json(200, {}));
    await apiGet('/ai/chat/messages?conversationId=c%201');
    expect(s.api()[0].url).toBe(`${API_URL}/ai/chat/messages?conversationId=c%201`);
  });

  test('caller headers replace Content-Type and the token header of the same name', async () => {
    const s = service(() => json(200, {}));
    await apiRequest('/x', {
      method: 'POST',
      body: 'raw',
      headers: { 'content-type': 'text/plain', 'x-appwrite-jwt': 'mine', 'X-Extra': '1' },
    });
    const names = s.api()[0].headerPairs.map(([name]) => name.toLowerCase());
    expect(names).toEqual(['content-type', 'x-appwrite-jwt', 'x-extra']);
    expect(s.api()[0].headers).toMatchObject({ 'content-type': 'text/plain', 'x-appwrite-jwt': 'mine', 'x-extra': '1' });
  });

  test('other request options reach fetch', async () => {
    const s = service(() => json(200, {}));
    const signal = new AbortController().signal;
    await apiRequest('/x', { method: 'GET', signal, cache: 'no-store' });
    expect(s.api()[0].init).toMatchObject({ signal, cache: 'no-store', credentials: 'include' });
  });
});

describe('settings', () => {
  test.each<[string, unknown, unknown, unknown]>([
    ['JSON text', '{"defaultMode":"chat"}', { defaultMode: 'agent' }, { defaultMode: 'chat' }],
    ['a bare word', 'chat', 'fallback', 'fallback'],
    ['JSON false', false, true, false],
    ['JSON text false', 'false', true, false],
    ['a decoded object', { maxIterations: 4 }, null, { maxIterations: 4 }],
    ['zero', 0, 6, 0],
    ['null', null, 'fallback', 'fallback'],
    ['absent', undefined, 'fallback', 'fallback'],
  ])('parseSettingValue of %s', (_name, stored, fallback, expected) => {
    const record = stored === undefined ? {} : { setting_value: stored };
    expect(parseSettingValue(record, fallback)).toEqual(expected);
  });

  test('parseSettingValue without a record gives the fallback', () => {
    expect(parseSettingValue(null, [])).toEqual([]);
    expect(parseSettingValue(undefined, 3)).toBe(3);
  });

  test.each<[string, object, string]>([
    [
      'every member, in order, form-encoded',
      { limit: 5, keyStartsWith: 'ai_instruction:', settingKey: 'a b', organisationId: 'o1', userId: 'u1' },
      '/api/settings?userId=u1&organisationId=o1&settingKey=a+b&keyStartsWith=ai_instruction%3A&limit=5',
    ],
    ['empty members left out', { userId: 'u1', organisationId: '', settingKey: 'k', limit: 0 }, '/api/settings?userId=u1&settingKey=k'],
    ['nothing at all', {}, '/api/settings'],
  ])('settingsList query: %s', async (_name, query, expected) => {
    const s = service(() => json(200, { documents: [] }));
    await settingsList(query);
    const url = new URL(s.api()[0].url);
    expect(url.pathname + url.search).toBe(expected);
  });

  test.each<[string, Route, unknown[]]>([
    ['documents', () => json(200, { documents: [{ setting_value: '1' }] }), [{ setting_value: '1' }]],
    ['no documents member', () => json(200, { total: 0 }), []],
    ['a service error', () => json(500, { error: 'boom' }), []],
    ['no response', () => Promise.reject(new TypeError('down')), []],
  ])('settingsList with %s', async (_name, reply, expected) => {
    service(reply);
    expect(await settingsList({ userId: 'u1' })).toEqual(expected);
  });

  test('a strict settingsList passes the ApiError on', async () => {
    service(() => json(503, { error: 'Maintenance' }));
    const err = await failure(settingsList({ userId: 'u1' }, true));
    expect([err.message, err.status]).toEqual(['Maintenance', 503]);
  });

  test('getSetting makes one request for that key with limit 1 and decodes the first record', async () => {
    const s = service(() => json(200, { documents: [{ setting_value: '{"defaultMode":"chat"}' }, { setting_value: '"other"' }] }));
    expect(await getSetting('agent_preferences', { userId: 'u1' }, { defaultMode: 'agent' })).toEqual({ defaultMode: 'chat' });
    expect(s.api()).toHaveLength(1);
    expect(new URL(s.api()[0].url).search).toBe('?userId=u1&settingKey=agent_preferences&limit=1');
  });

  test('getSetting of a missing key gives the fallback', async () => {
    service(() => json(200, { documents: [] }));
    expect(await getSetting('integrations_config', { userId: 'u1', organisationId: 'o1' }, [])).toEqual([]);
    expect(await getSetting('workspace_context', { organisationId: 'o1' })).toBeUndefined();
  });

  test('getSetting when the service is down: the fallback, or the ApiError when strict', async () => {
    service(() => Promise.reject(new TypeError('down')));
    expect(await getSetting('agent_reports', { userId: 'u1' }, [])).toEqual([]);
    const err = await failure(getSetting('agent_reports', { userId: 'u1' }, [], true));
    expect(err).toBeInstanceOf(ApiError);
    expect([err.status, err.code]).toEqual([0, 'NETWORK']);
  });

  test.each([
    ['no scope', {}],
    ['empty ids', { userId: '', organisationId: '' }],
  ])('setSetting with %s fails with 400 and sends nothing', async (_name, scope) => {
    const s = service(() => json(200, {}));
    const err = await failure(setSetting('ai_feed_enabled', false, scope));
    expect(err).toBeInstanceOf(ApiError);
    expect([err.message, err.status, err.code]).toEqual(['A user or organisation id is required', 400, undefined]);
    expect(s.all).toHaveLength(0);
  });

  test.each<[string, object, string]>([
    ['a user', { userId: 'u1' }, '{"userId":"u1","settingKey":"k","settingValue":{"a":[1,"x"]}}'],
    ['a workspace', { organisationId: 'o1' }, '{"organisationId":"o1","settingKey":"k","settingValue":{"a":[1,"x"]}}'],
    ['both', { organisationId: 'o1', userId: 'u1' }, '{"userId":"u1","organisationId":"o1","settingKey":"k","settingValue":{"a":[1,"x"]}}'],
    [
      'a user and an empty workspace',
      { userId: 'u1', organisationId: '' },
      '{"userId":"u1","settingKey":"k","settingValue":{"a":[1,"x"]}}',
    ],
  ])('setSetting for %s posts the scope, key and value in order', async (_name, scope, body) => {
    const s = service(() => json(200, { document: {} }));
    await setSetting('k', { a: [1, 'x'] }, scope);
    expect([s.api()[0].method, s.api()[0].path, s.api()[0].body]).toEqual(['POST', '/api/settings', body]);
  });

  test('settingsUpsert sends the value as a JSON value and returns the stored record', async () => {
    const s = service(() => json(200, { document: { setting_key: 'ai_feed_enabled', setting_value: false } }));
    const stored = await settingsUpsert({ organisationId: 'o1', settingKey: 'ai_feed_enabled', settingValue: false });
    expect(stored).toEqual({ setting_key: 'ai_feed_enabled', setting_value: false });
    expect(s.api()[0].body).toBe('{"organisationId":"o1","settingKey":"ai_feed_enabled","settingValue":false}');
  });

  test('a failed write passes the ApiError on', async () => {
    service(() => json(403, { error: 'permission denied' }));
    const err = await failure(setSetting('k', 1, { organisationId: 'other' }));
    expect([err.message, err.status]).toEqual(['permission denied', 403]);
  });
});
