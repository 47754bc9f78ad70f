// The injected bridge core (host/bridge/bridge_core.js) in a fresh document per case: the launch
// key on every call, the origins it agrees to run on, and bytes framed as a binary part next to
// the JSON arguments. The host's reading of the same frame is tested in host/tests/bridge_test.cpp.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The test environment's own DOM library, for documents at origins of our choosing.
interface Dom {
  window: Window & typeof globalThis;
}
const { JSDOM } = createRequire(import.meta.url)('jsdom') as {
  JSDOM: new (html: string, options: { url: string; runScripts: 'outside-only' }) => Dom;
};

const SOURCE = readFileSync(resolve(__dirname, '../../host/bridge/bridge_core.js'), 'utf8');
const KEY = 'k'.repeat(64);
const PAGE = 'http://localhost:5173';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

/** A document at `url` with the core injected as the host would fill it in; fetch is recorded. */
function page(url: string, origins: string[] = [PAGE], frame = false) {
  const dom = new JSDOM('<!doctype html><body><iframe src="about:blank"></iframe></body>', { url, runScripts: 'outside-only' });
  const top = dom.window as unknown as Window & typeof globalThis & { eval(code: string): unknown };
  const win = frame ? (top.document.querySelector('iframe')!.contentWindow as typeof top) : top;
  const sent: Sent[] = [];
  (win as unknown as { fetch: unknown }).fetch = async (target: string, init: RequestInit) => {
    sent.push({ url: target, headers: init.headers as Record<string, string>, body: init.body });
    return new Response(JSON.stringify({ ok: true }), { status: 200, headers: { 'Content-Type': 'application/json' } });
  };
  // jsdom's window has no encoder of its own; the web view's has.
  Object.assign(win, { TextEncoder });
  const filled = SOURCE.replace(`'__VELMORA_BRIDGE_KEY__'`, JSON.stringify(KEY)).replace(
    `['__VELMORA_BRIDGE_ORIGINS__']`,
    JSON.stringify(origins),
  );
  win.eval(filled);
  const shell = (win as unknown as { __VELMORA_SHELL__?: { invoke(cmd: string, args?: unknown): Promise<unknown> } }).__VELMORA_SHELL__;
  return { shell, sent, win };
}

/** Splits a framed body into its JSON and parts, as the host reads it. */
function unframe(body: Uint8Array): { json: unknown; parts: Uint8Array[] } {
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < body.length;) {
    const length = view.getUint32(at);
    pieces.push(body.subarray(at + 4, at + 4 + length));
    at += 4 + length;
  }
  const [json, ...parts] = pieces;
  return { json: JSON.parse(new TextDecoder().decode(json)), parts };
}

describe('bridge core', () => {
  it('sends the launch key with every call, whatever headers the caller passes', async () => {
    const { shell, sent } = page(`${PAGE}/index.html`);
    await shell!.invoke('plugin:app|name');
    await (shell as unknown as { invoke(c: string, a: unknown, o: unknown): Promise<unknown> }).invoke(
      'plugin:app|version',
      {},
      {
        headers: { 'X-Velmora-Bridge': 'forged', 'Content-Type': 'text/plain' },
      },
    );
    expect(sent.map((s) => [s.url, s.headers['X-Velmora-Bridge'], s.headers['Content-Type']])).toEqual([
      ['velmora://localhost/ipc/plugin%3Aapp%7Cname', KEY, 'application/json'],
      ['velmora://localhost/ipc/plugin%3Aapp%7Cversion', KEY, 'application/json'],
    ]);
    expect(sent[0].body).toBe('{}');
  });

  it.each([
    { name: 'a foreign origin', url: 'http://127.0.0.1:8787/attack.html', frame: false },
    { name: 'a port the page does not use', url: 'http://localhost:5174/index.html', frame: false },
    { name: 'a subframe of the own origin', url: `${PAGE}/index.html`, frame: true },
  ])('defines nothing in $name', ({ url, frame }) => {
    const { shell, win } = page(url, [PAGE], frame);
    expect(shell).toBeUndefined();
    expect('__VELMORA_INTERNALS__' in win).toBe(false);
  });

  it('frames byte values as binary parts next to the JSON, every byte as it is', async () => {
    const { shell, sent } = page(`${PAGE}/`);
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const view = new Uint8Array(new Uint8Array([9, 8, 7, 6, 5]).buffer, 1, 3);
    await shell!.invoke('plugin:http|fetch', { clientConfig: { method: 'POST', data: all, headers: [] }, extra: [view, null] });
    expect(sent[0].headers['Content-Type']).toBe('application/x-velmora-parts');
    const { json, parts } = unframe(sent[0].body as Uint8Array);
    expect(json).toEqual({ clientConfig: { method: 'POST', data: { $bytes: 0 }, headers: [] }, extra: [{ $bytes: 1 }, null] });
    expect([...parts[0]]).toEqual([...all]);
    expect([...parts[1]]).toEqual([8, 7, 6]);
  });

  it('sends a bare byte argument raw and plain values as JSON', async () => {
    const { shell, sent } = page(`${PAGE}/`);
    await shell!.invoke('plugin:x|raw', new Uint8Array([1, 2]));
    await shell!.invoke('plugin:store|set', { key: 'k', value: { nested: [1, 'two'] } });
    expect(sent[0].headers['Content-Type']).toBe('application/octet-stream');
    expect(sent[1].headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(sent[1].body as string)).toEqual({ key: 'k', value: { nested: [1, 'two'] } });
  });
});
