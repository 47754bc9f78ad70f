// The agent's event-line reader over 20 MB of event lines (50,000 text events, cut into 64 KiB
// chunks as they cross the shell's bridge), against two references in the same run: the field's
// usual parser (eventsource-parser, each event's data through JSON.parse, as a page would use it)
// and a floor that only decodes the same chunks with TextDecoder and finds their line feeds.
// Prints the throughputs and, last, the ratio reader / the field's parser.
import { createParser } from 'eventsource-parser';
import { readEventStream } from '../../ui/conversations/eventLines';

const EVENTS = 50_000;
const TOTAL_BYTES = 20 * 1024 * 1024;
const CHUNK = 64 * 1024;
const RUNS = 9;

function eventLines(): Uint8Array {
  const encoder = new TextEncoder();
  const frame = (content: string) => `event: token\ndata: ${JSON.stringify({ type: 'token', content })}\n\n`;
  const overhead = encoder.encode(frame('')).length;
  const words = ['revenue ', 'grew ', 'by ', '12 % ', 'in ', 'the ', 'north ', 'région ', 'while ', 'costs ', 'fell — ', 'see “Q3” '];
  const sizes = words.map((word) => encoder.encode(word).length);
  const perEvent = Math.floor(TOTAL_BYTES / EVENTS) - overhead;
  const parts: string[] = [];
  for (let i = 0; i < EVENTS; i++) {
    let content = '';
    let size = 0;
    for (let w = i; size + sizes[w % words.length] <= perEvent; w++) {
      content += words[w % words.length];
      size += sizes[w % words.length];
    }
    parts.push(frame(content.padEnd(content.length + perEvent - size, '.')));
  }
  parts.push(`data: ${JSON.stringify({ type: 'done', conversationId: 'bench' })}\n`);
  return encoder.encode(parts.join(''));
}

function chunksOf(bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += CHUNK) out.push(bytes.subarray(at, at + CHUNK));
  return out;
}

async function* source(chunks: Uint8Array[]): AsyncIterable<Uint8Array> {
  yield* chunks;
}

/** Decoding and line finding only: the least any line reader must do. */
async function baseline(chunks: Uint8Array[]): Promise<number> {
  const decoder = new TextDecoder('utf-8');
  let lines = 0;
  for await (const chunk of source(chunks)) {
    const text = decoder.decode(chunk, { stream: true });
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) lines++;
  }
  return lines;
}

/** The field's parser: eventsource-parser with each event's data read by JSON.parse. */
async function fieldParser(chunks: Uint8Array[]): Promise<number> {
  const decoder = new TextDecoder('utf-8');
  let tokens = 0;
  let completed = false;
  const parser = createParser({
    onEvent(event) {
      const payload = JSON.parse(event.data) as { type?: string };
      if (payload.type === 'token') tokens++;
      else if (payload.type === 'done') completed = true;
    },
  });
  for await (const chunk of source(chunks)) parser.feed(decoder.decode(chunk, { stream: true }));
  parser.feed('\n');
  if (!completed || tokens !== EVENTS) throw new Error(`the field's parser saw ${tokens} tokens, completed ${completed}`);
  return tokens;
}

async function reader(chunks: Uint8Array[]): Promise<number> {
  let tokens = 0;
  let completed = false;
  await readEventStream(source(chunks), { onToken: () => void tokens++, onComplete: () => void (completed = true) }, undefined);
  if (!completed || tokens !== EVENTS) throw new Error(`reader saw ${tokens} tokens, completed ${completed}`);
  return tokens;
}

/** For reading the figures: the general JSON parser alone over the same payloads. */
function payloadTexts(bytes: Uint8Array): string[] {
  return new TextDecoder().decode(bytes).split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5));
}

async function parseOnly(payloads: string[]): Promise<number> {
  for (const payload of payloads) JSON.parse(payload);
  return payloads.length;
}

async function timed(fn: () => Promise<number>): Promise<number> {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// The fastest of several runs: the machine may be shared, and load only ever adds time.
function best(values: number[]): number {
  return Math.min(...values);
}

const bytes = eventLines();
const chunks = chunksOf(bytes);
const megabytes = bytes.length / (1024 * 1024);
await baseline(chunks);
await reader(chunks);
await fieldParser(chunks);
const base: number[] = [];
const read: number[] = [];
const field: number[] = [];
for (let run = 0; run < RUNS; run++) {
  base.push(await timed(() => baseline(chunks)));
  read.push(await timed(() => reader(chunks)));
  field.push(await timed(() => fieldParser(chunks)));
}
const payloads = payloadTexts(bytes);
const parse: number[] = [];
for (let run = 0; run < RUNS; run++) parse.push(await timed(() => parseOnly(payloads)));
const parseRate = megabytes / best(parse);
const baseRate = megabytes / best(base);
const readRate = megabytes / best(read);
const fieldRate = megabytes / best(field);
console.log(`input: ${megabytes.toFixed(1)} MB, ${EVENTS} token events, ${chunks.length} chunks of ${CHUNK / 1024} KiB`);
console.log(`baseline (TextDecoder + line feeds): ${baseRate.toFixed(0)} MB/s`);
console.log(`event-line reader: ${readRate.toFixed(0)} MB/s`);
console.log(`eventsource-parser + JSON.parse: ${fieldRate.toFixed(0)} MB/s`);
console.log(`(JSON.parse of the same payloads alone: ${parseRate.toFixed(0)} MB/s)`);
console.log(`ratio reader/decode-only floor: ${(readRate / baseRate).toFixed(2)}`);
console.log(`ratio reader/eventsource-parser: ${(readRate / fieldRate).toFixed(2)} (target >= 1.0)`);
