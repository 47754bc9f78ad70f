import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { clearAuthCache } from '../services/api';
import { installFetch, json, streamed, text, type RecordedRequest } from '../test/fakeFetch';
import { resetWorkspaceIdentity } from '../services/workspace';
import { readEventStream, streamAgentChat, stripReasoning, type AgentChatRequest, type AgentStreamCallbacks } from './agentStream';

const nativeFetch = vi.hoisted(() => vi.fn());
vi.mock('../shell/nativeFetch', () => ({ nativeFetch }));

/** Every callback, written down as one line each, in call order. */
function recorder(): { log: unknown[][]; callbacks: Required<AgentStreamCallbacks> } {
  const log: unknown[][] = [];
  const note =
    (name: string) =>
    (...args: unknown[]) =>
      log.push([name, ...args]);
  return {
    log,
    callbacks: {
      onThinking: note('thinking'),
      onToolStart: note('toolStart'),
      onToolComplete: note('toolComplete'),
      onEvent: note('event'),
      onPlan: note('plan'),
      onProgress: note('progress'),
      onFinding: note('finding'),
      onToken: note('token'),
      onComplete: note('complete'),
      onError: note('error'),
    },
  };
}

const encoder = new TextEncoder();

async function* chunks(pieces: (string | Uint8Array)[]): AsyncIterable<Uint8Array> {
  for (const piece of pieces) yield typeof piece === 'string' ? encoder.encode(piece) : piece;
}

/** Reads event lines given as pieces; the request's conversation id is "c-req". */
async function read(pieces: (string | Uint8Array)[], conversationId: string | null = 'c-req'): Promise<unknown[][]> {
  const { log, callbacks } = recorder();
  await readEventStream(chunks(pieces), callbacks, conversationId ?? undefined);
  return log;
}

const END = ['complete', { conversationId: 'c-req' }];

describe('event lines', () => {
  test.each<[string, string[], unknown[][]]>([
    [
      'an event name carries over its data lines',
      ['event: token\ndata: {"content":"Hel"}\ndata: {"content":"lo"}\n'],
      [['token', 'Hel'], ['token', 'lo'], END],
    ],
    [
      'blank lines do not reset the event name',
      ['event: token\n\ndata: {"content":"a"}\n\n\ndata: {"content":"b"}\n'],
      [['token', 'a'], ['token', 'b'], END],
    ],
    ['the payload type wins over the event name', ['event: thinking\ndata: {"type":"delta","content":"x"}\n'], [['token', 'x'], END]],
    ['the payload event member comes next', ['event: thinking\ndata: {"event":"message","content":"y"}\n'], [['token', 'y'], END]],
    ['empty type and event fall back to the name', ['event: delta\ndata: {"type":"","event":"","content":"z"}\n'], [['token', 'z'], END]],
    [
      'a snapshot beyond the text so far gives the rest; the same again gives nothing',
      ['data: {"type":"token","content":"Hel"}\ndata: {"answer":"Hello"}\ndata: {"answer":"Hello"}\ndata: {"answer":"He"}\n'],
      [['token', 'Hel'], ['token', 'lo'], END],
    ],
    [
      'two done events give one completion',
      ['data: {"type":"done","conversationId":"c1"}\ndata: {"type":"done","conversationId":"c2"}\n'],
      [
        [
          'complete',
          { conversationId: 'c1', toolResults: undefined, usage: null, elapsedMs: null, agents: [], richResponse: null, interaction: null },
        ],
      ],
    ],
    [
      'error then done gives only the error',
      ['data: {"type":"error","error":"Model overloaded","code":"UPSTREAM"}\ndata: {"type":"done"}\n'],
      [['error', 'Model overloaded', 'UPSTREAM']],
    ],
    ['an error event without text', ['event: error\ndata: {}\n'], [['error', 'The agent returned an error', undefined]]],
    [
      'an error after a completion still reports',
      ['data: {"type":"complete"}\ndata: {"type":"error","error":"late"}\n'],
      [
        [
          'complete',
          {
            conversationId: 'c-req',
            toolResults: undefined,
            usage: null,
            elapsedMs: null,
            agents: [],
            richResponse: null,
            interaction: null,
          },
        ],
        ['error', 'late', undefined],
      ],
    ],
    [
      'a second error event is not reported',
      ['data: {"type":"error","error":"one"}\ndata: {"type":"error","error":"two"}\n'],
      [['error', 'one', undefined]],
    ],
    [
      'text after a completion still goes out',
      ['data: {"type":"done"}\ndata: {"type":"token","content":"tail"}\n'],
      [
        [
          'complete',
          {
            conversationId: 'c-req',
            toolResults: undefined,
            usage: null,
            elapsedMs: null,
            agents: [],
            richResponse: null,
            interaction: null,
          },
        ],
        ['token', 'tail'],
      ],
    ],
    [
      'a snapshot after a completion is ignored',
      ['data: {"type":"done"}\ndata: {"answer":"late"}\n'],
      [
        [
          'complete',
          {
            conversationId: 'c-req',
            toolResults: undefined,
            usage: null,
            elapsedMs: null,
            agents: [],
            richResponse: null,
            interaction: null,
          },
        ],
      ],
    ],
    ['a data line that is not JSON is skipped', ['data: [DONE]\n'], [END]],
    ['empty data, other fields and comments are ignored', ['data:\ndata:   \nid: 4\n: keep-alive\nretry: 10\n'], [END]],
    ['JSON values that are not objects carry no members', ['event: token\ndata: 5\ndata: null\ndata: "s"\ndata: [1]\n'], [END]],
    [
      'CR LF lines parse like LF lines',
      ['event: token\r\ndata: {"content":"a"}\r\n\r\nevent:thinking\r\ndata: {}\r\n'],
      [['token', 'a'], ['thinking'], END],
    ],
    ['only one trailing carriage return is removed', ['event: token\r\r\ndata: {"content":"a"}\n'], [['token', 'a'], END]],
    [
      'an unfinished last line is dropped',
      ['data: {"type":"token","content":"a"}\ndata: {"type":"token","content":"b"}'],
      [['token', 'a'], END],
    ],
    ['an unfinished completion is dropped too', ['data: {"type":"done","conversationId":"c9"}'], [END]],
    ['a line split across chunks is joined', ['da', 'ta: {"type":"tok', 'en","content":"joined"}', '\n'], [['token', 'joined'], END]],
    ['empty content gives nothing', ['data: {"type":"token","content":""}\ndata: {"type":"token"}\n'], [END]],
    ['unknown types without an answer are ignored', ['data: {"type":"heartbeat"}\ndata: {"foo":1}\n'], [END]],
  ])('%s', async (_name, pieces, expected) => {
    expect(await read(pieces)).toEqual(expected);
  });

  test('a character split across two chunks is joined', async () => {
    const bytes = encoder.encode('data: {"type":"token","content":"déjà 🙂"}\n');
    const cut = bytes.indexOf(0xf0) + 2; // inside the four-byte emoji
    const cut2 = bytes.indexOf(0xc3) + 1; // inside the two-byte é
    expect(await read([bytes.subarray(0, cut2), bytes.subarray(cut2, cut), bytes.subarray(cut)])).toEqual([['token', 'déjà 🙂'], END]);
  });

  test('one byte at a time reads the same as one chunk', async () => {
    const whole =
      'event: token\r\ndata: {"content":"añ"}\nevent: plan.created\ndata: {"tools":["sql"],"maxIterations":3}\ndata: {"type":"done"}\n';
    const bytes = encoder.encode(whole);
    expect(await read(Array.from(bytes, (b) => Uint8Array.of(b)))).toEqual(await read([whole]));
  });

  test('the agent events go to onEvent first, then to their own callback', async () => {
    const plan = { type: 'plan.created', tools: ['sql', 'chart'], maxIterations: 4 };
    const progress = { type: 'tool.progress', tool: 'sql', status: 'done', ok: true, elapsedMs: 12, error: null };
    const finding = { type: 'finding.created', title: 'Churn up', severity: 'high', status: 'new', tool: 'sql' };
    const lines = [
      'data: {"type":"session.started","sessionId":"s1"}',
      `data: ${JSON.stringify(plan)}`,
      'data: {"type":"plan.created"}',
      `data: ${JSON.stringify(progress)}`,
      `data: ${JSON.stringify(finding)}`,
      'event: interaction.required\ndata: {"interaction":{"kind":"confirm"}}',
      'data: {"type":"session.completed"}',
    ];
    expect(await read([lines.join('\n') + '\n'])).toEqual([
      ['event', 'session.started', { type: 'session.started', sessionId: 's1' }],
      ['event', 'plan.created', plan],
      ['plan', ['sql', 'chart'], 4],
      ['event', 'plan.created', { type: 'plan.created' }],
      ['plan', [], undefined],
      ['event', 'tool.progress', progress],
      ['progress', 'sql', 'done', true, 12, null],
      ['event', 'finding.created', finding],
      ['finding', 'Churn up', 'high', 'new', 'sql'],
      ['event', 'interaction.required', { interaction: { kind: 'confirm' } }],
      ['event', 'session.completed', { type: 'session.completed' }],
      END,
    ]);
  });

  test.each<[string, unknown, boolean]>([
    ['true', true, true],
    ['1', 1, true],
    ['text', 'yes', true],
    ['false', false, false],
    ['0', 0, false],
    ['null', null, false],
    ['empty text', '', false],
    ['absent', undefined, false],
  ])('tool_complete with success %s', async (_name, success, expected) => {
    const payload = JSON.stringify({ type: 'tool_complete', tool: 'sql', success });
    expect(await read([`data: {"type":"tool_start","tool":"sql"}\ndata: ${payload}\n`])).toEqual([
      ['toolStart', 'sql'],
      ['toolComplete', 'sql', expected],
      END,
    ]);
  });

  test('a completion carries every member', async () => {
    const payload = {
      type: 'complete',
      conversation_id: 'c7',
      sources: ['a.csv', { name: 'Doc', url: 'http://x' }],
      toolResults: [{ tool: 'sql' }],
      usage: { totalTokens: 42, elapsedMs: 900 },
      elapsedMs: 900,
      agents: ['analyst'],
      richResponse: { blocks: [] },
      interaction: { id: 'i1' },
    };
    const { type: _type, conversation_id: _id, ...members } = payload;
    expect(await read([`data: ${JSON.stringify(payload)}\n`])).toEqual([['complete', { conversationId: 'c7', ...members }]]);
  });

  test.each<[string, object, string | null, string]>([
    ['conversationId first', { conversationId: 'a', conversation_id: 'b' }, 'r', 'a'],
    ['conversation_id next', { conversation_id: 'b' }, 'r', 'b'],
    ["the request's", {}, 'r', 'r'],
    ['empty text last', {}, null, ''],
  ])('completion conversation id: %s', async (_name, members, requested, expected) => {
    const log = await read([`data: ${JSON.stringify({ type: 'done', ...members })}\n`], requested);
    expect((log[0][1] as { conversationId: string }).conversationId).toBe(expected);
  });

  test('a failing source ends with STREAM and its message, without completion', async () => {
    async function* broken() {
      yield encoder.encode('data: {"type":"token","content":"a"}\n');
      throw new Error('connection reset');
    }
    const { log, callbacks } = recorder();
    await readEventStream(broken(), callbacks, undefined);
    expect(log).toEqual([
      ['token', 'a'],
      ['error', 'connection reset', 'STREAM'],
    ]);
  });

  test('a failure without a message reads "Stream interrupted"', async () => {
    // eslint-disable-next-line require-yield
    async function* broken(): AsyncIterable<Uint8Array> {
      throw new Error('');
    }
    const { log, callbacks } = recorder();
    await readEventStream(broken(), callbacks, undefined);
    expect(log).toEqual([['error', 'Stream interrupted', 'STREAM']]);
  });

  test('a failure after the completion is not reported', async () => {
    async function* broken() {
      yield encoder.encode('data: {"type":"done"}\n');
      throw new Error('connection reset');
    }
    const { log, callbacks } = recorder();
    await readEventStream(broken(), callbacks, undefined);
    expect(log.map(([name]) => name)).toEqual(['complete']);
  });

  test.each([
    ['more lines already in the same chunk', false],
    ['a read that never settles', true],
  ])('cancelling from a callback ends with ABORTED despite %s', async (_name, hang) => {
    const controller = new AbortController();
    async function* body() {
      yield encoder.encode('data: {"type":"token","content":"a"}\ndata: {"type":"token","content":"b"}\ndata: {"type":"done"}\n');
      if (hang) await new Promise(() => undefined);
    }
    const { log, callbacks } = recorder();
    const chunksAfterCut = hang
      ? body()
      : chunks(['data: {"type":"token","content":"a"}\ndata: {"type":"token","content":"b"}\n', 'data: {"type":"done"}\n']);
    await readEventStream(
      chunksAfterCut,
      { ...callbacks, onToken: (t) => (callbacks.onToken(t), controller.abort()) },
      undefined,
      controller.signal,
    );
    expect(log).toEqual([
      ['token', 'a'],
      ['error', 'Request cancelled', 'ABORTED'],
    ]);
  });

  test('a signal that fired before reading ends with ABORTED and reads nothing', async () => {
    const controller = new AbortController();
    controller.abort();
    expect(
      await (async () => {
        const { log, callbacks } = recorder();
        await readEventStream(chunks(['data: {"type":"token","content":"a"}\n']), callbacks, undefined, controller.signal);
        return log;
      })(),
    ).toEqual([['error', 'Request cancelled', 'ABORTED']]);
  });

  test('a throwing callback neither stops the reading nor escapes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: string[] = [];
    await readEventStream(
      chunks(['data: {"type":"token","content":"a"}\ndata: {"type":"token","content":"b"}\n']),
      {
        onToken: (t) => {
          seen.push(t);
          throw new Error('screen bug');
        },
        onComplete: () => seen.push('complete'),
      },
      undefined,
    );
    expect(seen).toEqual(['a', 'b', 'complete']);
    vi.restoreAllMocks();
  });
});

describe('streamAgentChat', () => {
  let requests: RecordedRequest[];
  let chat: (request: RecordedRequest) => Response | Promise<Response>;

  /** Accounts: signed in as u1 in org-1 (u2 in org-2); the API answers through `chat`. */
  function backend(signedIn = true) {
    requests = installFetch((request) => {
      if (request.path === '/v1/account/jwts') return signedIn ? json(201, { jwt: 'tok' }) : json(401, { message: 'no session' });
      if (request.path === '/v1/account') return signedIn ? json(200, { $id: 'u1', email: 'a@b.c' }) : json(401, { message: 'no session' });
      if (request.path.endsWith('/collections/user_organisations/documents')) {
        const user = JSON.parse(new URL(request.url).searchParams.get('queries[0]')!).values[0];
        return json(200, { total: 1, documents: [{ organisation_id: user === 'u1' ? 'org-1' : 'org-2' }] });
      }
      return chat(request);
    });
  }
  const chatRequests = () => requests.filter((r) => r.path === '/api/ai/chat');

  async function ask(request: Partial<AgentChatRequest> = {}): Promise<unknown[][]> {
    const { log, callbacks } = recorder();
    await streamAgentChat({ message: 'How are sales?', ...request }, callbacks);
    return log;
  }

  beforeEach(() => {
    clearAuthCache();
    resetWorkspaceIdentity();
    chat = () => streamed(['data: {"type":"token","content":"Hi"}\n', 'data: {"type":"done","conversationId":"c1"}\n']);
    backend();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (window as unknown as Record<string, unknown>).__VELMORA_SHELL__;
    nativeFetch.mockReset();
  });

  test('posts the question with the token, cookies included, and streams the answer', async () => {
    const log = await ask({ mode: 'agent', source: 'velmora-agent', workspaceId: 'all' });
    expect(log.map(([name]) => name)).toEqual(['token', 'complete']);
    const [request] = chatRequests();
    expect(request.url).toBe('http://127.0.0.1:8787/api/ai/chat');
    expect(request.method).toBe('POST');
    expect(request.headerPairs).toEqual([
      ['Content-Type', 'application/json'],
      ['X-Appwrite-JWT', 'tok'],
    ]);
    expect(request.init.credentials).toBe('include');
    expect(request.body).toBe(
      '{"user_id":"u1","message":"How are sales?","context":"","temporary":false,"conversationId":null,"workspaceId":"all","source":"velmora-agent","organisationId":"org-1","mode":"agent"}',
    );
  });

  test.each<[string, Partial<AgentChatRequest>, Record<string, unknown>]>([
    [
      'defaults',
      {},
      {
        user_id: 'u1',
        context: '',
        temporary: false,
        conversationId: null,
        workspaceId: '',
        source: 'chat',
        organisationId: 'org-1',
        mode: 'chat',
      },
    ],
    [
      'a continued conversation',
      { conversationId: 'c5', context: 'ctx', temporary: true },
      { conversationId: 'c5', context: 'ctx', temporary: true },
    ],
    ['another user: their workspace', { userId: 'u2' }, { user_id: 'u2', organisationId: 'org-2' }],
    ['the signed-in user named', { userId: 'u1' }, { user_id: 'u1', organisationId: 'org-1' }],
    ['an organisation given', { organisationId: 'org-x', userId: 'u2' }, { user_id: 'u2', organisationId: 'org-x' }],
    ['an empty organisation given', { organisationId: '' }, { organisationId: '' }],
  ])('request body: %s', async (_name, request, members) => {
    await ask(request);
    const body = JSON.parse(chatRequests()[0].body!);
    expect(body).toMatchObject(members);
    expect(body).not.toHaveProperty('files');
  });

  test('signed out: empty user id, no organisation member, no token header', async () => {
    backend(false);
    await ask();
    const [request] = chatRequests();
    expect(Object.keys(JSON.parse(request.body!))).toEqual([
      'user_id',
      'message',
      'context',
      'temporary',
      'conversationId',
      'workspaceId',
      'source',
      'mode',
    ]);
    expect(JSON.parse(request.body!).user_id).toBe('');
    expect(request.headers).not.toHaveProperty('x-appwrite-jwt');
  });

  test('files go inline as base64, in order, after the organisation', async () => {
    const files = [new File(['hello'], 'a.txt', { type: 'text/plain' }), new File([new Uint8Array([0, 255, 7])], 'b.bin')];
    await ask({ files });
    const body = JSON.parse(chatRequests()[0].body!);
    expect(Object.keys(body)).toEqual([
      'user_id',
      'message',
      'context',
      'temporary',
      'conversationId',
      'workspaceId',
      'source',
      'organisationId',
      'files',
      'mode',
    ]);
    expect(body.files).toEqual([
      { name: 'a.txt', mimeType: 'text/plain', base64: 'aGVsbG8=' },
      { name: 'b.bin', mimeType: 'application/octet-stream', base64: 'AP8H' },
    ]);
  });

  test('a large file is encoded whole, without line breaks', async () => {
    const bytes = new Uint8Array(100_003).map((_, i) => (i * 31) % 256);
    await ask({ files: [new File([bytes], 'big.bin')] });
    const encoded = JSON.parse(chatRequests()[0].body!).files[0].base64 as string;
    expect(encoded).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0))).toEqual(bytes);
  });

  test('a 401 is not retried', async () => {
    chat = () => json(401, { error: 'Invalid token' });
    expect(await ask()).toEqual([['error', 'Invalid token', undefined]]);
    expect(chatRequests()).toHaveLength(1);
  });

  test.each<[string, () => Response, unknown[]]>([
    [
      'a JSON error body with a code',
      () => json(402, { error: 'Limit', code: 'AI_CREDITS_EXHAUSTED' }),
      ['error', 'Limit', 'AI_CREDITS_EXHAUSTED'],
    ],
    ['a JSON error body with message only', () => json(500, { message: 'ignored' }), ['error', 'Request failed (500)', undefined]],
    ['an HTML error body', () => text(502, '<html>bad</html>'), ['error', 'Request failed (502)', undefined]],
  ])('error status with %s', async (_name, reply, expected) => {
    chat = reply;
    expect(await ask()).toEqual([expected]);
  });

  test.each<[string, unknown, unknown[][]]>([
    [
      'answer',
      { answer: 'A', message: 'M', conversationId: 'c2' },
      [
        ['token', 'A'],
        ['complete', { conversationId: 'c2', usage: null, elapsedMs: null, richResponse: null, interaction: null }],
      ],
    ],
    [
      'message',
      { message: 'M' },
      [
        ['token', 'M'],
        ['complete', { conversationId: 'c-req', usage: null, elapsedMs: null, richResponse: null, interaction: null }],
      ],
    ],
    [
      'content',
      { content: 'C', conversation_id: 'c3' },
      [
        ['token', 'C'],
        ['complete', { conversationId: 'c3', usage: null, elapsedMs: null, richResponse: null, interaction: null }],
      ],
    ],
    [
      'data.answer',
      { data: { answer: 'D' }, sources: ['s'], usage: { totalTokens: 5 }, elapsedMs: 10, richResponse: { r: 1 }, interaction: { i: 1 } },
      [
        ['token', 'D'],
        [
          'complete',
          {
            conversationId: 'c-req',
            sources: ['s'],
            usage: { totalTokens: 5 },
            elapsedMs: 10,
            richResponse: { r: 1 },
            interaction: { i: 1 },
          },
        ],
      ],
    ],
    [
      'no text',
      { status: 'ok' },
      [['complete', { conversationId: 'c-req', usage: null, elapsedMs: null, richResponse: null, interaction: null }]],
    ],
    [
      'a body that is not JSON',
      'not json',
      [['complete', { conversationId: 'c-req', usage: null, elapsedMs: null, richResponse: null, interaction: null }]],
    ],
  ])('a JSON answer with %s', async (_name, body, expected) => {
    chat = () => (typeof body === 'string' ? text(200, body, 'application/json; charset=utf-8') : json(200, body));
    expect(await ask({ conversationId: 'c-req' })).toEqual(expected);
  });

  test('a stream that ends without completion completes with the request conversation id', async () => {
    chat = () => streamed(['data: [DONE]\n']);
    expect(await ask({ conversationId: 'c4' })).toEqual([['complete', { conversationId: 'c4' }]]);
  });

  test('a successful response without a body stream', async () => {
    chat = () => new Response(null, { status: 200, headers: { 'content-type': 'text/event-stream' } });
    expect(await ask()).toEqual([['error', 'No response stream from the API', 'NO_STREAM']]);
  });

  test('no response is NETWORK', async () => {
    chat = () => Promise.reject(new TypeError('Failed to fetch'));
    expect(await ask()).toEqual([
      ['error', 'Could not reach the Velmora API. The desktop build needs this origin allowed by the API CORS policy.', 'NETWORK'],
    ]);
  });

  /** A response that sends one piece, then waits; the signal ends it like the web view's fetch. */
  function hanging(request: RecordedRequest, firstPiece: string | null, abortError: () => Error): Promise<Response> {
    const signal = request.init.signal!;
    if (firstPiece === null) {
      return new Promise((_, reject) => signal.addEventListener('abort', () => reject(abortError())));
    }
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(encoder.encode(firstPiece));
        signal.addEventListener('abort', () => controller.error(abortError()));
      },
    });
    return Promise.resolve(new Response(body, { headers: { 'content-type': 'text/event-stream' } }));
  }
  const domAbort = () => new DOMException('The operation was aborted.', 'AbortError');

  test.each([
    ['before the response', null],
    ['while streaming', 'data: {"type":"token","content":"par"}\n'],
  ])('cancelling %s gives ABORTED', async (_name, firstPiece) => {
    const controller = new AbortController();
    const { log, callbacks } = recorder();
    chat = (request) => hanging(request, firstPiece, domAbort);
    const done = streamAgentChat(
      { message: 'q', signal: controller.signal },
      {
        ...callbacks,
        onToken: (t) => {
          callbacks.onToken(t);
          controller.abort();
        },
      },
    );
    if (firstPiece === null) {
      await vi.waitFor(() => expect(chatRequests()).toHaveLength(1));
      controller.abort();
    }
    await done;
    expect(log.filter(([name]) => name !== 'token')).toEqual([['error', 'Request cancelled', 'ABORTED']]);
  });

  test('cancelling while streaming inside the shell gives ABORTED', async () => {
    (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { invoke: vi.fn() };
    nativeFetch.mockImplementation((url: string, init: RequestInit) =>
      hanging({ init } as RecordedRequest, 'data: {"type":"token","content":"par"}\n', () => new Error('Request cancelled')),
    );
    const controller = new AbortController();
    const { log, callbacks } = recorder();
    await streamAgentChat(
      { message: 'q', signal: controller.signal },
      { ...callbacks, onToken: (t) => (callbacks.onToken(t), controller.abort()) },
    );
    expect(log).toEqual([
      ['token', 'par'],
      ['error', 'Request cancelled', 'ABORTED'],
    ]);
    expect(chatRequests()).toHaveLength(0);
    expect(nativeFetch).toHaveBeenCalledTimes(1);
  });

  test('an unreadable attached file is reported and nothing is sent', async () => {
    const file = new File(['x'], 'x.csv');
    Object.defineProperty(file, 'arrayBuffer', { value: () => Promise.reject(new Error('gone')) });
    expect(await ask({ files: [file] })).toEqual([['error', 'Could not read the attached files', undefined]]);
    expect(chatRequests()).toHaveLength(0);
  });
});

describe('stripReasoning', () => {
  test.each<[string, string | null | undefined, string]>([
    ['a closed think block', 'A<think>reasoning\nmore</think>B', 'AB'],
    ['an unclosed thinking tag', 'A<thinking>and the rest\nof it', 'A'],
    ['four line feeds', 'x\n\n\n\ny', 'x\n\ny'],
    ['mixed tag names and case', 'a<THINK>r</Thinking>b<thinking>s</think>c', 'abc'],
    ['the reasoning marker run', 'a<!--dify-deepseek-reasoning-->\nsteps\n-->b', 'ab'],
    ['a stray closing tag', 'a</think>b', 'ab'],
    ['HTML comments', 'a<!-- note\n -->b<!--x-->c', 'abc'],
    ['surrounding white space', '  \n hi \n ', 'hi'],
    ['none', undefined, ''],
    ['null', null, ''],
    ['empty', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(stripReasoning(input)).toBe(expected);
  });
});
