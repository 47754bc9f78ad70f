import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { vi } from 'vitest';
import { clearAuthCache } from '../services/api';
import { installFetch, json, text, type RecordedRequest } from '../test/fakeFetch';
import { resetWorkspaceIdentity } from '../services/workspace';
import {
  deleteConversation,
  failureText,
  documentQueries,
  listConversations,
  loadConversationMessages,
  messagesOfExchange,
  normaliseConversation,
  normaliseTimestamp,
  renameConversation,
  searchConversations,
} from './conversationStore';

const API = 'http://127.0.0.1:8787/api';

interface World {
  list?: unknown[];
  listStatus?: number;
  documents?: unknown[];
  documentsStatus?: number;
  messages?: unknown;
  status?: number;
  signedIn?: boolean;
}

/** The accounts backend (for the token and the user id) and the service, answering from `world`. */
function service(world: World): RecordedRequest[] {
  return installFetch((request) => {
    if (request.path === '/v1/account/jwts') return json(201, { jwt: 'tok' });
    if (request.path === '/v1/account')
      return world.signedIn === false ? json(401, { message: 'no session' }) : json(200, { $id: 'u1', email: 'a@b.c' });
    if (request.path.startsWith('/v1/databases')) return json(200, { total: 0, documents: [] });
    if (request.path === '/api/ai/chat/conversations') return json(world.listStatus ?? 200, { data: world.list ?? [] });
    if (request.path.endsWith('/collections/ai_conversations/documents'))
      return json(world.documentsStatus ?? 200, { documents: world.documents ?? [] });
    if (request.path === '/api/ai/chat/messages')
      return world.status ? text(world.status, 'nope') : json(200, world.messages ?? { data: [] });
    return json(world.status ?? 200, {});
  });
}

const serviceRequests = (requests: RecordedRequest[]) => requests.filter((r) => r.url.startsWith(API));

beforeEach(() => {
  clearAuthCache();
  resetWorkspaceIdentity();
});
afterEach(() => vi.unstubAllGlobals());

describe('normaliseTimestamp', () => {
  test.each<[string, unknown, number]>([
    ['milliseconds become seconds', 1_700_000_000_000, 1_700_000_000],
    ['seconds stay', 1_700_000_000, 1_700_000_000],
    ['a millisecond text is rounded to seconds', '1700000000123', 1_700_000_000],
    ['a millisecond text rounds up past the half second', '1700000000600', 1_700_000_001],
    ['a numeric seconds text', ' 1700000000 ', 1_700_000_000],
    ['an ISO date text', '2023-11-14T22:13:20.000Z', 1_700_000_000],
    ['a date text that is no date', 'abc', 0],
    ['empty text', '', 0],
    ['blank text is parsed as a date and fails', '   ', 0],
    ['null', null, 0],
    ['missing', undefined, 0],
    ['not finite', Number.POSITIVE_INFINITY, 0],
    ['NaN', Number.NaN, 0],
    ['a boolean', true, 0],
    ['an object', { seconds: 5 }, 0],
  ])('%s', (_name, value, expected) => {
    expect(normaliseTimestamp(value)).toBe(expected);
  });
});

describe('normaliseConversation', () => {
  test.each<[string, unknown, unknown]>([
    ['$id and title only', { $id: 'd1', title: 'From documents' }, { id: 'd1', name: 'From documents', created_at: 0, updated_at: 0 }],
    ['neither name nor title', { id: 7 }, { id: '7', name: 'Untitled conversation', created_at: 0, updated_at: 0 }],
    ['conversation_id last', { conversation_id: 'c9', name: 'N' }, { id: 'c9', name: 'N', created_at: 0, updated_at: 0 }],
    ['id wins over $id', { id: 'a', $id: 'b' }, { id: 'a', name: 'Untitled conversation', created_at: 0, updated_at: 0 }],
    ['no id at all', {}, { id: '', name: 'Untitled conversation', created_at: 0, updated_at: 0 }],
    [
      'the first present time member counts even when empty',
      { id: 'x', created_at: '', createdAt: 1_700_000_000, updatedAt: '2023-11-14T22:13:20Z', $updatedAt: 5 },
      { id: 'x', name: 'Untitled conversation', created_at: 0, updated_at: 1_700_000_000 },
    ],
    [
      '$createdAt in milliseconds',
      { id: 'x', $createdAt: 1_700_000_000_000 },
      { id: 'x', name: 'Untitled conversation', created_at: 1_700_000_000, updated_at: 0 },
    ],
    [
      'a source is kept as text',
      { id: 'x', name: 'N', source: 'chat' },
      { id: 'x', name: 'N', created_at: 0, updated_at: 0, source: 'chat' },
    ],
    ['an empty source is left out', { id: 'x', name: 'N', source: '' }, { id: 'x', name: 'N', created_at: 0, updated_at: 0 }],
    ['not a record', 'junk', { id: '', name: 'Untitled conversation', created_at: 0, updated_at: 0 }],
  ])('%s', (_name, record, expected) => {
    expect(normaliseConversation(record)).toEqual(expected);
  });
});

const entries = (count: number, prefix = 's') =>
  Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}`, name: `S${i}`, updated_at: 1000 - i }));

describe('listConversations', () => {
  test('49 entries come back unchanged without a second request', async () => {
    const requests = service({ list: entries(49) });
    const list = await listConversations('chat,velmora-agent');
    expect(list.map((c) => c.id)).toEqual(entries(49).map((e) => e.id));
    expect(serviceRequests(requests).map((r) => r.url)).toEqual([`${API}/ai/chat/conversations?source=chat%2Cvelmora-agent`]);
  });

  test('a full page of 50 is topped up and merged: a shared id keeps its place with the document values', async () => {
    const requests = service({
      list: entries(50),
      documents: [
        { $id: 's3', title: 'Renamed in the portal', $updatedAt: '2026-01-01T00:00:00Z' },
        { $id: '', title: 'no id: skipped' },
        { $id: 'd1', title: 'Older, only in documents' },
      ],
    });
    const list = await listConversations('chat');
    expect(list).toHaveLength(51);
    expect(list[3]).toEqual({
      id: 's3',
      name: 'Renamed in the portal',
      created_at: 0,
      updated_at: Date.parse('2026-01-01T00:00:00Z') / 1000,
    });
    expect(list[50].id).toBe('d1');
    expect(serviceRequests(requests)).toHaveLength(2);
    const headers = serviceRequests(requests)[1].headers;
    expect(headers['x-appwrite-jwt']).toBe('tok');
  });

  test.each<[string, World]>([
    ['the document listing is empty', { list: entries(50), documents: [] }],
    ['the document listing fails', { list: entries(50), documentsStatus: 500 }],
    ['nobody is signed in for the top-up', { list: entries(50), signedIn: false }],
  ])('a full page stands alone when %s', async (_name, world) => {
    service(world);
    expect((await listConversations('all')).map((c) => c.id)).toEqual(entries(50).map((e) => e.id));
  });

  test('the service entries may come as conversations', async () => {
    installFetch(() => json(200, { conversations: [{ id: 'a' }] }));
    expect((await listConversations('all')).map((c) => c.id)).toEqual(['a']);
  });

  test('a failing status names the status', async () => {
    service({ listStatus: 503 });
    await expect(listConversations('chat')).rejects.toThrow('Failed to load conversations (503)');
  });

  test('a body that is not JSON counts as empty', async () => {
    installFetch((request) => (request.path.startsWith('/v1') ? json(201, { jwt: 't' }) : text(200, '<html>')));
    expect(await listConversations('chat')).toEqual([]);
  });
});

describe('the document listing queries', () => {
  const decoded = (filter: string) => new URLSearchParams(documentQueries('u1', filter)).getAll('queries[]').map((q) => JSON.parse(q));
  test.each<[string, unknown[]]>([
    ['chat,velmora-agent', [{ method: 'equal', attribute: 'source', values: ['chat', 'velmora-agent'] }]],
    [' chat , ,', [{ method: 'equal', attribute: 'source', values: ['chat'] }]],
    ['feed', [{ method: 'equal', attribute: 'source', values: ['feed'] }]],
    ['all', []],
    ['*', []],
    ['', []],
  ])('filter %j', (filter, sourceQueries) => {
    expect(decoded(filter)).toEqual([
      { method: 'equal', attribute: 'userId', values: ['u1'] },
      ...sourceQueries,
      { method: 'orderDesc', attribute: 'updatedAt' },
      { method: 'limit', values: [500] },
    ]);
  });

  test('the key is repeated with empty brackets', () => {
    expect(
      documentQueries('u1', 'all')
        .split('&')
        .map((pair) => decodeURIComponent(pair.split('=')[0])),
    ).toEqual(['queries[]', 'queries[]', 'queries[]']);
  });
});

describe('messages from stored exchanges', () => {
  const interaction = { type: 'question', question: 'Which region?' };
  test.each<[string, unknown, unknown[]]>([
    [
      'question and answer, question first',
      { query: 'Q', answer: 'A' },
      [
        { role: 'user', content: 'Q' },
        { role: 'assistant', content: 'A', sources: [], richResponse: null, interaction: null, usage: null, elapsedMs: null },
      ],
    ],
    [
      'an answer without a query',
      { answer: 'Only' },
      [{ role: 'assistant', content: 'Only', sources: [], richResponse: null, interaction: null, usage: null, elapsedMs: null }],
    ],
    ['a query without an answer', { query: 'Q', answer: '' }, [{ role: 'user', content: 'Q' }]],
    [
      'rich response and usage as JSON text; the interaction comes from the rich response',
      { answer: 'A', richResponse: JSON.stringify({ components: [], interaction }), usage: '{"totalTokens":12,"elapsedMs":3400}' },
      [
        {
          role: 'assistant',
          content: 'A',
          sources: [],
          richResponse: { components: [], interaction },
          interaction,
          usage: { totalTokens: 12, elapsedMs: 3400 },
          elapsedMs: 3400,
        },
      ],
    ],
    [
      'malformed JSON texts are dropped, the message stays',
      { answer: 'A', richResponse: '{oops', usage: 'nope' },
      [{ role: 'assistant', content: 'A', sources: [], richResponse: null, interaction: null, usage: null, elapsedMs: null }],
    ],
    [
      'sources: texts become names, objects keep name and url only',
      { answer: 'A', sources: ['Sales', { name: 'Doc', url: 'https://x.test/d', score: 0.9 }, 5] },
      [
        {
          role: 'assistant',
          content: 'A',
          sources: [{ name: 'Sales' }, { name: 'Doc', url: 'https://x.test/d' }],
          richResponse: null,
          interaction: null,
          usage: null,
          elapsedMs: null,
        },
      ],
    ],
  ])('%s', (_name, record, expected) => {
    expect(messagesOfExchange(record)).toEqual(expected);
  });

  test('loading reads data (else messages) in order and encodes the id', async () => {
    const requests = service({ messages: { messages: [{ query: 'one', answer: 'two' }, { query: 'three' }] } });
    const messages = await loadConversationMessages('a b/c');
    expect(messages.map((m) => m.content)).toEqual(['one', 'two', 'three']);
    expect(serviceRequests(requests)[0].url).toBe(`${API}/ai/chat/messages?conversationId=a%20b%2Fc`);
    expect(serviceRequests(requests)[0].init.credentials).toBe('include');
  });

  test('a failing status names it', async () => {
    service({ status: 404 });
    await expect(loadConversationMessages('x')).rejects.toThrow('Failed to load messages (404)');
  });
});

describe('changes', () => {
  test.each<[string, () => Promise<void>, string, string, string | undefined]>([
    ['delete', () => deleteConversation('c/1'), 'DELETE', `${API}/ai/chat/conversations/c%2F1`, undefined],
    ['rename', () => renameConversation('c/1', 'New'), 'POST', `${API}/ai/chat/conversations/c%2F1/name`, '{"name":"New"}'],
  ])('%s sends one request', async (_name, call, method, url, body) => {
    const requests = service({});
    await call();
    const [request] = serviceRequests(requests);
    expect([request.method, request.url, request.body]).toEqual([method, url, body]);
    expect(request.headers['content-type']).toBe('application/json');
  });

  test.each<[string, () => Promise<void>, number, string]>([
    ['delete', () => deleteConversation('x'), 404, 'Failed to delete conversation (404)'],
    ['rename', () => renameConversation('x', 'N'), 500, 'Failed to rename conversation (500)'],
  ])('%s failing with %s', async (_name, call, status, message) => {
    service({ status });
    await expect(call()).rejects.toThrow(message);
  });

  test('no response passes the underlying failure on', async () => {
    installFetch((request) => {
      if (request.path.startsWith('/v1')) return json(201, { jwt: 't' });
      throw new TypeError('Failed to fetch');
    });
    await expect(deleteConversation('x')).rejects.toThrow('Failed to fetch');
  });
});

describe('search', () => {
  test('sends our search parameter and reads which message matched', async () => {
    const requests = installFetch((request) =>
      request.path.startsWith('/v1')
        ? json(201, { jwt: 't' })
        : json(200, { data: [{ id: 'c1', name: 'Q3', updated_at: 5, match: { field: 'answer', snippet: 'revenue grew' } }, { id: 'c2' }] }),
    );
    const hits = await searchConversations('revenue', 'chat,velmora-agent');
    expect(hits).toEqual([
      { id: 'c1', name: 'Q3', created_at: 0, updated_at: 5, match: { field: 'answer', snippet: 'revenue grew' } },
      { id: 'c2', name: 'Untitled conversation', created_at: 0, updated_at: 0 },
    ]);
    expect(serviceRequests(requests)[0].url).toBe(`${API}/ai/chat/conversations?source=chat%2Cvelmora-agent&search=revenue`);
  });
});

describe('what a screen says about a store failure', () => {
  test.each([
    [
      'a missing conversation',
      new Error('Failed to load messages (404)'),
      'Could not load this conversation',
      'Could not load this conversation. It may have been deleted, or it belongs to another account. (Failed to load messages (404))',
    ],
    [
      'a server fault',
      new Error('Failed to delete conversation (503)'),
      'Could not delete the conversation',
      'Could not delete the conversation. The service is having trouble; try again in a moment. (Failed to delete conversation (503))',
    ],
    [
      'an ended session',
      new Error('Failed to load conversations (401)'),
      'Could not load conversation history.',
      'Could not load conversation history. Your session may have ended; sign in again and retry. (Failed to load conversations (401))',
    ],
    ['no response at all keeps its own words', new TypeError('Failed to fetch'), 'Could not load this conversation', 'Failed to fetch'],
    ['a failure without words', new Error(''), 'Could not load this conversation', 'Could not load this conversation'],
  ])('%s', (_case, err, what, shown) => expect(failureText(err, what)).toBe(shown));
});
