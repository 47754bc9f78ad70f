// Native fetch: the web view's fetch signature carried out by the shell's native HTTP client, so
// service requests escape the web view's cross-origin limits and share the shell's cookie jar.
// Loaded on demand by the service layer. Each call owns two shell handles (request, body) and
// gives both back: the body at most once, whatever mix of end, error, abort and cancel happens.
import { invoke } from './core';

export const REQUEST_CANCELLED = 'Request cancelled';

/** Client settings the native side understands; this program never sets them. */
export interface NativeClientOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: { acceptInvalidCerts?: boolean; acceptInvalidHostnames?: boolean };
}

export type NativeRequestInit = RequestInit & NativeClientOptions;

type HeaderPairs = [string, string][];

interface RequestRecord extends NativeClientOptions {
  method: string;
  url: string;
  headers: HeaderPairs;
  /** The body's bytes; the bridge carries them as a binary part, never as numbers or text. */
  data: Uint8Array | null;
}

interface ResponseRecord {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderPairs;
  rid: number;
}

const CMD = {
  fetch: 'plugin:http|fetch',
  send: 'plugin:http|fetch_send',
  read: 'plugin:http|fetch_read_body',
  cancel: 'plugin:http|fetch_cancel',
  cancelBody: 'plugin:http|fetch_cancel_body',
} as const;

// Statuses whose responses carry no body by definition; reading one would hang or mislead.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const END_OF_BODY = 1;

function cancelled(): Error {
  return new Error(REQUEST_CANCELLED);
}

/** Best-effort: a cancel may race with normal completion, and then the shell refuses it. */
function quietly(cmd: string, rid: number): void {
  invoke(cmd, { rid }).catch(() => undefined);
}

/** The caller's headers in the caller's order, every value as text. */
function callerHeaders(headers: HeadersInit | undefined): HeaderPairs {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

/** A body that is bytes already, copied now as fetch takes its body when called; else null. */
function bytesOf(body: BodyInit | null | undefined): Uint8Array | null {
  if (body instanceof ArrayBuffer) return new Uint8Array(body.slice(0));
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
  return null;
}

async function requestRecord(input: RequestInfo | URL, init: RequestInit, options: NativeClientOptions): Promise<RequestRecord> {
  // Bytes need no reading through the request object, which would copy a large upload twice more;
  // such a body adds no header of its own. GET and HEAD keep the request object's refusal.
  let bytes = bytesOf(init.body);
  let request = new Request(input, bytes ? { ...init, body: undefined } : init);
  if (bytes && (request.method === 'GET' || request.method === 'HEAD')) {
    bytes = null;
    request = new Request(input, init);
  }
  bytes ??= new Uint8Array(await request.arrayBuffer());
  const headers = callerHeaders(init.headers ?? (input instanceof Request ? input.headers : undefined));
  const present = new Set(headers.map(([name]) => name.toLowerCase()));
  for (const [name, value] of request.headers) {
    if (!present.has(name.toLowerCase())) headers.push([name, value]);
  }
  const record: RequestRecord = {
    method: request.method,
    url: request.url,
    headers,
    data: bytes.length ? bytes : null,
  };
  for (const key of ['maxRedirections', 'connectTimeout', 'proxy', 'danger'] as const) {
    if (options[key] !== undefined) (record as unknown as Record<string, unknown>)[key] = options[key];
  }
  return record;
}

/**
 * Reads the native body on demand: nothing crosses the bridge until the reader asks, so a long
 * agent answer arrives piece by piece and an unread body never piles up in the page.
 */
function bodyStream(rid: number, signal: AbortSignal | undefined, done: () => void): ReadableStream<Uint8Array> {
  let released = false;
  let finished = false;
  const release = () => {
    if (released) return;
    released = true;
    quietly(CMD.cancelBody, rid);
  };
  const finish = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
    done();
  };
  let controllerRef: ReadableStreamDefaultController<Uint8Array> | undefined;
  function onAbort() {
    if (finished) return;
    finish();
    controllerRef?.error(cancelled());
    release();
  }
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        controllerRef = controller;
        signal?.addEventListener('abort', onAbort);
      },
      async pull(controller) {
        // A chunk holding only the flag carries no data; keep reading, because a pull that
        // enqueues nothing is never called again and the reader would wait forever.
        while (!finished) {
          let chunk: Uint8Array;
          try {
            chunk = new Uint8Array(await invoke<ArrayBuffer>(CMD.read, { rid }));
          } catch (err) {
            if (finished) return;
            finish();
            controller.error(err);
            release();
            return;
          }
          if (finished) return;
          if (chunk.length === 0) {
            finish();
            controller.error(new Error('malformed body chunk from the shell'));
            release();
            return;
          }
          if (chunk[chunk.length - 1] === END_OF_BODY) {
            finish();
            controller.close();
            return;
          }
          if (chunk.length > 1) {
            controller.enqueue(chunk.subarray(0, chunk.length - 1));
            return;
          }
        }
      },
      cancel() {
        if (finished) return;
        finish();
        release();
      },
    },
    { highWaterMark: 0 },
  );
}

/** Headers that refuse change, like those of a response the web view fetched itself. */
class FrozenHeaders extends Headers {
  #sealed = false;
  constructor(pairs: HeaderPairs) {
    super();
    for (const [name, value] of pairs) {
      try {
        this.append(name, value);
      } catch {
        // A header the web view cannot represent (invalid name or value) is left out.
      }
    }
    this.#sealed = true;
  }
  #refuse(): never {
    throw new TypeError('response headers cannot be changed');
  }
  override append(name: string, value: string): void {
    if (this.#sealed) this.#refuse();
    super.append(name, value);
  }
  override set(name: string, value: string): void {
    if (this.#sealed) this.#refuse();
    super.set(name, value);
  }
  override delete(name: string): void {
    if (this.#sealed) this.#refuse();
    super.delete(name);
  }
}

/** Pins the native URL and headers on a response and on every clone made from it. */
function pin(response: Response, url: string, headers: Headers, status: number): Response {
  const constant = (value: unknown) => ({ get: () => value, enumerable: true, configurable: false });
  Object.defineProperty(response, 'url', constant(url));
  Object.defineProperty(response, 'headers', constant(headers));
  if (response.status !== status) {
    Object.defineProperty(response, 'status', constant(status));
    Object.defineProperty(response, 'ok', constant(status >= 200 && status <= 299));
  }
  const clone = Response.prototype.clone;
  Object.defineProperty(response, 'clone', {
    value: () => pin(clone.call(response), url, headers, status),
    configurable: false,
  });
  return response;
}

/** fetch(), carried out by the shell. Rejects with "Request cancelled" when the signal fires first. */
export async function nativeFetch(input: RequestInfo | URL, init: NativeRequestInit = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw cancelled();

  // The signal is ours to honour: the web view's request object only normalises the request.
  const { maxRedirections, connectTimeout, proxy, danger, signal: _signal, ...rest } = init;
  const clientConfig = await requestRecord(input, rest, { maxRedirections, connectTimeout, proxy, danger });
  if (signal?.aborted) throw cancelled();

  const rid = await invoke<number>(CMD.fetch, { clientConfig });
  // From here the shell has started the transfer: the server may have the request already, so a
  // failure says so and nobody repeats it elsewhere.
  try {
    return await sendStarted(rid, signal);
  } catch (err) {
    throw markSent(err);
  }
}

/** Marks a failure that came after the request left, as `requestSent` (read by the service layer). */
function markSent(err: unknown): Error {
  const error = err instanceof Error ? err : new Error(String(err));
  Object.defineProperty(error, 'requestSent', { value: true, enumerable: false });
  return error;
}

async function sendStarted(rid: number, signal: AbortSignal | undefined): Promise<Response> {
  if (signal?.aborted) {
    quietly(CMD.cancel, rid);
    throw cancelled();
  }
  const onAbort = () => quietly(CMD.cancel, rid);
  signal?.addEventListener('abort', onAbort);
  const done = () => signal?.removeEventListener('abort', onAbort);

  let record: ResponseRecord;
  try {
    record = await invoke<ResponseRecord>(CMD.send, { rid });
  } catch (err) {
    done();
    throw signal?.aborted ? cancelled() : err;
  }
  if (signal?.aborted) {
    // The answer crossed the cancel on its way; nobody will read this body.
    done();
    quietly(CMD.cancelBody, record.rid);
    throw cancelled();
  }

  let body: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY_STATUSES.has(record.status)) {
    // Nothing to read, but the shell still holds the body handle until it is given back.
    done();
    quietly(CMD.cancelBody, record.rid);
  } else {
    body = bodyStream(record.rid, signal, done);
  }
  // The response constructor accepts only 200-599; informational statuses are pinned afterwards.
  const constructible = record.status >= 200 && record.status <= 599 ? record.status : 200;
  const headers = new FrozenHeaders(record.headers ?? []);
  let response: Response;
  try {
    response = new Response(body, { status: constructible, statusText: record.statusText ?? '', headers });
  } catch (err) {
    // A reason phrase the web view cannot hold: nobody will ever read this body, so give it back.
    await body?.cancel();
    throw err;
  }
  return pin(response, record.url, headers, record.status);
}

export { nativeFetch as fetch };
