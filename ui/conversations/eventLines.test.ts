// Randomised streams into the event-line reader: whatever arrives, in whatever pieces, a read
// resolves, never throws, and ends in exactly one completion or failure (or a completion
// followed by an "error" event). Seeded, so a failure names a case that can be replayed.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import type { AgentStreamCallbacks } from './agentStream';
import { readEventStream } from './eventLines';

function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof generator>;

const TYPES = [
  'token',
  'delta',
  'message',
  'done',
  'complete',
  'error',
  'thinking',
  'tool_start',
  'tool_complete',
  'session.started',
  'plan.created',
  'tool.progress',
  'finding.created',
  'interaction.required',
  'session.completed',
  'other',
  '',
] as const;
const WORDS = ['Hel', 'lo', ' wörld', ' 🙂', '\\r\\n', '"q"', ' naïve', '日本', '', 'x'];

function payload(r: Random): string {
  const members: Record<string, unknown> = {};
  if (r.next() < 0.7) members.type = r.pick(TYPES);
  if (r.next() < 0.1) members.event = r.pick(TYPES);
  if (r.next() < 0.6) members.content = r.pick(WORDS) + r.pick(WORDS);
  if (r.next() < 0.15) members.answer = Array.from({ length: r.int(6) }, () => r.pick(WORDS)).join('');
  if (r.next() < 0.2) members.tool = r.pick(['sql', 'chart', 7, null]);
  if (r.next() < 0.2) members.success = r.pick([true, false, 0, 1, null, '', 'ok']);
  if (r.next() < 0.1) members.tools = r.pick([['a'], 'not a list', null]);
  if (r.next() < 0.1) members.error = r.pick(['boom', '', 3]);
  if (r.next() < 0.1) members.code = r.pick(['E', 5, null]);
  if (r.next() < 0.1) members.conversationId = r.pick(['c1', '', 9]);
  if (r.next() < 0.05) members.sources = r.pick([['s'], null, 'x']);
  if (r.next() < 0.05) return r.pick(['null', '5', '"text"', '[1,2]', 'true']);
  return JSON.stringify(members);
}

function line(r: Random): string {
  const roll = r.next();
  if (roll < 0.45) return `data: ${payload(r)}`;
  if (roll < 0.6) return `event: ${r.pick(TYPES)}`;
  if (roll < 0.68) return '';
  if (roll < 0.72) return r.pick([': keep-alive', 'id: 3', 'retry: 100', 'data:', 'data:   ', 'event:']);
  if (roll < 0.8) return `data: ${payload(r).slice(0, r.int(20))}`; // broken JSON
  if (roll < 0.85) return r.pick(['data: [DONE]', 'data: {"type":"token","content":"a"', 'data: }{', 'dat: {}', ' data: {}']);
  if (roll < 0.9) return `data: ${payload(r)}\r`; // a CR LF line once the LF is added
  if (roll < 0.93) return `data: {"type":"token",\r"content":"cr"}`; // a stray CR inside
  if (roll < 0.95) return `data: ${JSON.stringify({ type: 'token', content: 'y'.repeat(50_000 + r.int(150_000)) })}`; // a huge line
  if (roll < 0.96) return 'z'.repeat(20_000 + r.int(100_000)); // a huge line of nothing
  return `data: ${payload(r)}`;
}

const encoder = new TextEncoder();

function stream(r: Random): Uint8Array {
  const lines = Array.from({ length: r.int(40) }, () => line(r));
  let bytes: Uint8Array = encoder.encode(lines.join(r.next() < 0.9 ? '\n' : '\r\n') + (r.next() < 0.8 ? '\n' : ''));
  // Mutations at the byte level: flips (broken UTF-8 too), cuts, copies, stray CRs and LFs.
  const mutations = r.next() < 0.5 ? r.int(6) : 0;
  for (let m = 0; m < mutations && bytes.length > 0; m++) {
    const at = r.int(bytes.length);
    const kind = r.int(5);
    if (kind === 0) {
      bytes = bytes.slice();
      bytes[at] = r.pick([0xff, 0xc3, 0xe2, 0xf0, 0x80, 0x0d, 0x0a, 0x22, 0x7b, r.int(256)]);
    } else if (kind === 1) {
      bytes = concat(bytes.subarray(0, at), bytes.subarray(Math.min(bytes.length, at + r.int(30))));
    } else if (kind === 2) {
      bytes = concat(bytes.subarray(0, at), bytes.subarray(at, at + r.int(60)), bytes.subarray(at));
    } else {
      bytes = concat(bytes.subarray(0, at), Uint8Array.of(kind === 3 ? 0x0d : 0x0a), bytes.subarray(at));
    }
  }
  return bytes;
}

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function pieces(r: Random, bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  let at = 0;
  while (at < bytes.length) {
    const size = r.next() < 0.3 ? 1 + r.int(4) : 1 + r.int(r.next() < 0.9 ? 300 : 70_000);
    out.push(bytes.subarray(at, at + size));
    at += size;
  }
  if (r.next() < 0.1) out.splice(r.int(out.length + 1), 0, new Uint8Array(0));
  return out;
}

function source(r: Random, chunks: Uint8Array[], failAt: number | null): AsyncIterable<Uint8Array> | ReadableStream<Uint8Array> {
  if (r.next() < 0.5) {
    return (async function* () {
      for (let i = 0; i < chunks.length; i++) {
        if (i === failAt) throw new Error(r.pick(['reset', '']));
        yield chunks[i];
      }
      if (failAt === chunks.length) throw new Error('reset');
    })();
  }
  let i = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i === failAt) controller.error(new Error('reset'));
      else if (i >= chunks.length) controller.close();
      else controller.enqueue(chunks[i]);
      i++;
    },
  });
}

/** Callbacks that write every call down; some throw, as faulty screen code might. */
function recorder(r: Random, throwing: boolean) {
  const log: string[] = [];
  const note =
    (name: string) =>
    (...args: unknown[]) => {
      log.push(`${name}:${JSON.stringify(args)}`);
      if (throwing && r.next() < 0.2) throw new Error('screen fault');
    };
  const callbacks: AgentStreamCallbacks = {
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
  };
  return { log, callbacks };
}

const endings = (log: string[]) =>
  log.filter((entry) => entry.startsWith('complete:') || entry.startsWith('error:')).map((entry) => entry.split(':')[0]);

const ALLOWED_ENDINGS = [['complete'], ['error'], ['complete', 'error']].map((e) => e.join(','));

describe('event-line reader under random streams', () => {
  beforeAll(() => void vi.spyOn(console, 'error').mockImplementation(() => undefined));
  afterAll(() => vi.restoreAllMocks());

  test('3000 streams: one ending each, never a throw, the same calls whatever the pieces', async () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const r = generator(seed);
      const bytes = stream(r);
      const chunks = pieces(r, bytes);
      const failing = r.next() < 0.15;
      const failAt = failing ? r.int(chunks.length + 1) : null;
      const throwing = r.next() < 0.1;
      const conversationId = r.next() < 0.5 ? 'c-req' : undefined;

      const chunked = recorder(r, throwing);
      await expect(readEventStream(source(r, chunks, failAt), chunked.callbacks, conversationId), `seed ${seed}`).resolves.toBeUndefined();
      expect(ALLOWED_ENDINGS, `seed ${seed}: ${endings(chunked.log)}`).toContain(endings(chunked.log).join(','));

      if (!failing && !throwing) {
        const whole = recorder(r, false);
        await readEventStream(source(generator(0), [bytes], null), whole.callbacks, conversationId);
        expect(chunked.log, `seed ${seed}`).toEqual(whole.log);
      }
    }
  }, 120_000);
});
