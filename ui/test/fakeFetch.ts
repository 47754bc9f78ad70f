// Test support: a stand-in for the page's fetch that records every request and answers from a
// route function, plus small response builders. Used by the unit tests of ui/services,
// ui/conversations and ui/reports.
import { vi } from 'vitest';
import { headerPairs } from '../services/values';

export interface RecordedRequest {
  url: string;
  path: string;
  method: string;
  /** Header pairs exactly as the caller gave them (order and letter case kept). */
  headerPairs: [string, string][];
  headers: Record<string, string>;
  body: string | undefined;
  hasBody: boolean;
  init: RequestInit;
}

export type Route = (request: RecordedRequest) => Response | Promise<Response>;

export function record(input: RequestInfo | URL, init: RequestInit = {}): RecordedRequest {
  const url = String(input);
  const pairs = headerPairs(init.headers);
  const headers: Record<string, string> = {};
  for (const [name, value] of pairs) headers[name.toLowerCase()] = value;
  return {
    url,
    path: new URL(url).pathname,
    method: init.method ?? 'GET',
    headerPairs: pairs,
    headers,
    body: init.body === undefined || init.body === null ? undefined : String(init.body),
    hasBody: 'body' in init && init.body !== undefined && init.body !== null,
    init,
  };
}

/** Replaces globalThis.fetch; returns the list that fills with every request made. */
export function installFetch(route: Route): RecordedRequest[] {
  const requests: RecordedRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const request = record(input, init);
      requests.push(request);
      return route(request);
    }),
  );
  return requests;
}

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

export function text(status: number, body: string, contentType = 'text/html'): Response {
  return new Response(body, { status, headers: { 'content-type': contentType } });
}

export function empty(status: number): Response {
  return new Response(null, { status });
}

/** A streamed body of the given pieces (text or bytes), in that order. */
export function streamed(pieces: (string | Uint8Array)[], contentType = 'text/event-stream'): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(typeof piece === 'string' ? encoder.encode(piece) : piece);
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'content-type': contentType } });
}
