// The page's native fetch module inside the real app, against a loopback server on the service
// API's allowed host and port: streaming piece by piece, statuses without a body, refusals of the
// allow-list (also after a redirect) and cancellation before and after the response.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { eventually, failureOf, loadShellModule, startDesktop, type Desktop } from './harness';
import { startLoopback, type Loopback } from './loopback';

let desktop: Desktop;
let loop: Loopback;

beforeAll(async () => {
  loop = await startLoopback();
  desktop = await startDesktop();
  await loadShellModule(desktop.driver, 'nativeFetch');
});

afterAll(async () => {
  await desktop?.stop();
  await loop?.close();
});

/** Runs an async body in the page with `nativeFetch` and a scratch object `t` that outlives it. */
function inPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return desktop.driver.executeAsync<T>(
    `const t = window.__velmoraTest; const { nativeFetch } = t.nativeFetch;
     const invoke = (cmd, a) => window.__VELMORA_INTERNALS__.invoke(cmd, a);
     ${body}`,
    ...args,
  );
}

// Reads from t.reader until `n` more characters arrived; resolves with them or "<end>".
const READ_N = `
  let text = '';
  while (text.length < args[0]) {
    const { value, done } = await t.reader.read();
    if (done) return text || '<end>';
    text += new TextDecoder().decode(value);
  }
  return text;`;

const cancelled = 'Request cancelled';

describe('native fetch', () => {
  it('streams a multi-chunk body piece by piece', async () => {
    const pieces = ['first piece;', 'second piece;', 'third piece'];
    const gate = loop.gated('/stream', pieces);
    const first = await inPage<{ status: number; header: string; text: string }>(
      `const res = await nativeFetch(args[0]);
       t.reader = res.body.getReader();
       return { status: res.status, header: res.headers.get('x-test-stream') };`,
      `${loop.origin}/stream`,
    );
    expect(first).toEqual({ status: 200, header: 'gated' });
    // Each piece is read before the server has even written the next one.
    for (const piece of pieces) {
      expect(await inPage<string>(READ_N, piece.length)).toBe(piece);
      gate.release();
    }
    expect(await inPage<string>(READ_N, 1)).toBe('<end>');
  });

  it('sends the method, headers and body of the request record', async () => {
    loop.route('/echo', (req, res) => {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, type: req.headers['content-type'], custom: req.headers['x-custom'], body }));
      });
    });
    const echo = await inPage(
      `const res = await nativeFetch(args[0], { method: 'post', headers: { 'X-Custom': 'one' }, body: 'hello' });
       return await res.json();`,
      `${loop.origin}/echo`,
    );
    expect(echo).toEqual({ method: 'POST', type: 'text/plain;charset=UTF-8', custom: 'one', body: 'hello' });
  });

  it('sends a binary body byte for byte, every value from 0 to 255', async () => {
    loop.route('/bytes', (req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (d: Buffer) => chunks.push(d));
      req.on('end', () => res.writeHead(200, { 'Content-Type': 'text/plain' }).end(Buffer.concat(chunks).toString('base64')));
    });
    const sent = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7) & 0xff));
    const echoed = await inPage<string>(
      `const body = Uint8Array.from(atob(args[1]), (c) => c.charCodeAt(0));
       const res = await nativeFetch(args[0], { method: 'POST', body });
       return await res.text();`,
      `${loop.origin}/bytes`,
      sent.toString('base64'),
    );
    expect(echoed).toBe(sent.toString('base64'));
  });

  it.each([204, 304])('status %i gives no body', async (status) => {
    loop.route(`/status${status}`, (_req, res) => res.writeHead(status).end());
    const answer = await inPage(
      `const res = await nativeFetch(args[0]); return { status: res.status, body: res.body };`,
      `${loop.origin}/status${status}`,
    );
    expect(answer).toEqual({ status, body: null });
  });

  it('follows a redirect on an allowed host and reports the final url, which cannot be changed', async () => {
    loop.route('/hop', (_req, res) => res.writeHead(302, { Location: '/landing' }).end());
    loop.route('/landing', (_req, res) => res.writeHead(200, { 'X-Landed': 'yes' }).end('landed'));
    const answer = await inPage(
      `const res = await nativeFetch(args[0]);
       try { res.url = 'https://elsewhere.test/'; } catch {}
       try { res.headers = new Headers(); } catch {}
       try { res.headers.set('x-landed', 'no'); } catch {}
       return { url: res.url, landed: res.headers.get('x-landed'), text: await res.text() };`,
      `${loop.origin}/hop`,
    );
    expect(answer).toEqual({ url: `${loop.origin}/landing`, landed: 'yes', text: 'landed' });
  });

  it('refuses a redirect to a host that is not allowed', async () => {
    loop.route('/away', (_req, res) => res.writeHead(302, { Location: 'https://example.invalid/landing' }).end());
    const message = await failureOf(inPage(`await nativeFetch(args[0]);`, `${loop.origin}/away`));
    expect(message).toContain('url not allowed on the configured scope: https://example.invalid/landing');
  });
});

describe('allow-list of "fetch"', () => {
  it.each([
    { name: 'another host', url: 'https://example.com/' },
    { name: 'plain http to a host that is not loopback', url: 'http://example.com:8787/api' },
    { name: 'an allowed host on another port', url: 'http://127.0.0.1:9/api' },
  ])('refuses $name with the exact text', async ({ url }) => {
    const expected = `url not allowed on the configured scope: ${url}`;
    const direct = await failureOf(
      inPage(`return await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: args[0], headers: [], data: null } });`, url),
    );
    expect(direct).toBe(expected);
    expect(await failureOf(inPage(`await nativeFetch(args[0]);`, url))).toBe(expected);
  });

  it('refuses relaxed certificate checks', async () => {
    const message = await failureOf(
      inPage(`await nativeFetch(args[0], { danger: { acceptInvalidCerts: true, acceptInvalidHostnames: false } });`, `${loop.origin}/echo`),
    );
    expect(message).toBe('dangerous settings used but are not enabled');
  });
});

describe('cancellation', () => {
  it('before the response: "Request cancelled", and the native request is torn down', async () => {
    const gate = loop.gated('/held', ['never read'], { holdHeaders: true });
    await inPage(
      `t.abort = new AbortController();
       t.pending = nativeFetch(args[0], { signal: t.abort.signal }).then(() => 'resolved', (err) => err.message);`,
      `${loop.origin}/held`,
    );
    await eventually(() => loop.seen.includes('GET /held'), Boolean);
    expect(await inPage(`t.abort.abort(); return await t.pending;`)).toBe(cancelled);
    await gate.aborted;
  });

  it('"fetch_send" waiting on a cancelled handle rejects with "Request cancelled"', async () => {
    const gate = loop.gated('/held-direct', ['never read'], { holdHeaders: true });
    await inPage(
      `t.rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: args[0], headers: [], data: null } });
       t.sent = invoke('plugin:http|fetch_send', { rid: t.rid }).then(() => 'resolved', (err) => err.message);`,
      `${loop.origin}/held-direct`,
    );
    await eventually(() => loop.seen.includes('GET /held-direct'), Boolean);
    expect(await inPage(`await invoke('plugin:http|fetch_cancel', { rid: t.rid }); return await t.sent;`)).toBe(cancelled);
    await gate.aborted;
  });

  it('after the response: the body fails with "Request cancelled" and the transfer stops', async () => {
    const gate = loop.gated('/open', ['started;', 'never sent']);
    const first = await inPage<string>(
      `t.abort = new AbortController();
       const res = await nativeFetch(args[1], { signal: t.abort.signal });
       t.reader = res.body.getReader();
       ${READ_N}`,
      'started;'.length,
      `${loop.origin}/open`,
    );
    expect(first).toBe('started;');
    const message = await inPage(
      `const reading = t.reader.read(); t.abort.abort(); return await reading.then(() => 'read', (err) => err.message);`,
    );
    expect(message).toBe(cancelled);
    await gate.aborted;
  });
});
