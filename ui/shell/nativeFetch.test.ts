import { afterEach, describe, expect, it } from 'vitest';
import { nativeFetch, REQUEST_CANCELLED } from './nativeFetch';
import { NO_BRIDGE } from './core';
import { deferred, frame, installBridge, removeBridge, type Handler } from './testBridge';

const URL_ = 'http://127.0.0.1:8787/api/things';

/** A shell answering one request: handle 7, body handle 9, body served from `chunks`. */
function shell(opts: { status?: number; chunks?: ArrayBuffer[]; headers?: [string, string][]; extra?: Record<string, Handler> } = {}) {
  const chunks = [...(opts.chunks ?? [frame([], 1)])];
  return installBridge({
    'plugin:http|fetch': () => 7,
    'plugin:http|fetch_send': () => ({
      status: opts.status ?? 200,
      statusText: 'OK',
      url: `${URL_}?final`,
      headers: opts.headers ?? [
        ['content-type', 'text/plain'],
        ['x-native', 'yes'],
      ],
      rid: 9,
    }),
    'plugin:http|fetch_read_body': () => {
      const next = chunks.shift();
      if (!next) throw new Error('body already ended');
      return next;
    },
    'plugin:http|fetch_cancel': () => null,
    'plugin:http|fetch_cancel_body': () => null,
    ...opts.extra,
  });
}

const flush = () => new Promise((done) => setTimeout(done, 0));

afterEach(() => removeBridge());

describe('request record', () => {
  it.each([
    {
      name: 'method normalised, no body',
      init: { method: 'get' },
      method: 'GET',
      headers: [],
      data: null,
    },
    {
      name: 'empty body is null, not an empty list',
      init: { method: 'POST', body: '' },
      method: 'POST',
      headers: [['content-type', 'text/plain;charset=UTF-8']],
      data: null,
    },
    {
      name: 'caller headers first, then the request object’s own',
      init: {
        method: 'post',
        body: 'hi',
        headers: [
          ['X-B', '2'],
          ['Authorization', 'Bearer t'],
        ] as [string, string][],
      },
      method: 'POST',
      headers: [
        ['X-B', '2'],
        ['Authorization', 'Bearer t'],
        ['content-type', 'text/plain;charset=UTF-8'],
      ],
      data: new Uint8Array([104, 105]),
    },
    {
      name: 'a name the caller gave is not repeated, whatever its case',
      init: { method: 'PUT', body: '{}', headers: { 'Content-Type': 'application/json', 'X-Count': 3 as unknown as string } },
      method: 'PUT',
      headers: [
        ['Content-Type', 'application/json'],
        ['X-Count', '3'],
      ],
      data: new Uint8Array([123, 125]),
    },
    {
      name: 'a binary body stays bytes, every value from 0 to 255',
      init: { method: 'POST', body: Uint8Array.from({ length: 256 }, (_, i) => i) },
      method: 'POST',
      headers: [],
      data: Uint8Array.from({ length: 256 }, (_, i) => i),
    },
  ])('$name', async ({ init, method, headers, data }) => {
    const bridge = shell();
    await nativeFetch(URL_, init);
    expect(bridge.calls[0]).toEqual({
      cmd: 'plugin:http|fetch',
      args: { clientConfig: { method, url: URL_, headers, data } },
    });
    // The bridge core frames byte values as a binary part; a number list would travel as text.
    const sent = (bridge.calls[0].args.clientConfig as { data: unknown }).data;
    expect(sent === null || sent instanceof Uint8Array).toBe(true);
  });

  it('takes a byte body as it was when called, as fetch does, from an ArrayBuffer or a view', async () => {
    const bridge = shell();
    const buffer = new Uint8Array([1, 2, 3, 4, 5]);
    const pending = nativeFetch(URL_, { method: 'PUT', body: buffer.subarray(1, 4) });
    const raw = new Uint8Array([9, 9]).buffer;
    const second = nativeFetch(URL_, { method: 'POST', body: raw });
    buffer.fill(0);
    new Uint8Array(raw).fill(0);
    await Promise.all([pending, second]);
    const data = bridge.calls
      .filter((c) => c.cmd === 'plugin:http|fetch')
      .map((c) => [...(c.args.clientConfig as { data: Uint8Array }).data]);
    expect(data).toEqual([
      [2, 3, 4],
      [9, 9],
    ]);
  });

  it('refuses a GET with a byte body as the request object does', async () => {
    const bridge = shell();
    await expect(nativeFetch(URL_, { method: 'GET', body: new Uint8Array([1]) })).rejects.toThrow(TypeError);
    expect(bridge.calls).toEqual([]);
  });

  it('takes the client settings out of the request options and passes them to the shell', async () => {
    const bridge = shell();
    await nativeFetch(URL_, { maxRedirections: 2, danger: { acceptInvalidCerts: true } });
    const config = bridge.calls[0].args.clientConfig as Record<string, unknown>;
    expect(config.maxRedirections).toBe(2);
    expect(config.danger).toEqual({ acceptInvalidCerts: true });
    expect('proxy' in config).toBe(false);
  });

  it('passes the shell’s refusal through before anything is sent', async () => {
    const bridge = shell({
      extra: {
        'plugin:http|fetch': ({ clientConfig }) => {
          throw new Error(`url not allowed on the configured scope: ${clientConfig.url}`);
        },
      },
    });
    await expect(nativeFetch('https://elsewhere.test/')).rejects.toThrow(
      'url not allowed on the configured scope: https://elsewhere.test/',
    );
    expect(bridge.ops()).toEqual(['fetch']);
  });

  it('rejects with an Error when there is no bridge', async () => {
    removeBridge();
    await expect(nativeFetch(URL_)).rejects.toThrow(NO_BRIDGE);
  });
});

describe('response body', () => {
  it('reads piece by piece, only when asked', async () => {
    const bridge = shell({ chunks: [frame('ab', 0), frame('cd', 0), frame([], 1)] });
    const res = await nativeFetch(URL_);
    await flush();
    expect(bridge.count('fetch_read_body')).toBe(0);
    const reader = res.body!.getReader();
    const first = await reader.read();
    expect(new TextDecoder().decode(first.value)).toBe('ab');
    expect(bridge.count('fetch_read_body')).toBe(1);
    const second = await reader.read();
    expect(new TextDecoder().decode(second.value)).toBe('cd');
    expect((await reader.read()).done).toBe(true);
    expect(bridge.ops()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_read_body', 'fetch_read_body']);
  });

  it.each([
    { name: 'first read is the end flag alone', chunks: [frame([], 1)], text: '' },
    { name: 'bytes before an end flag are ignored', chunks: [frame('ab', 0), frame('zz', 1)], text: 'ab' },
    { name: 'a chunk with only the data flag is skipped', chunks: [frame([], 0), frame('x', 0), frame([], 1)], text: 'x' },
    { name: 'a data byte equal to the end flag is data', chunks: [frame([1, 1], 0), frame([], 1)], text: '\u0001\u0001' },
  ])('$name', async ({ chunks, text }) => {
    shell({ chunks });
    const res = await nativeFetch(URL_);
    expect(res.body).not.toBeNull();
    expect(await res.text()).toBe(text);
  });

  it.each([101, 103, 204, 205, 304])('status %i has no body and reads nothing', async (status) => {
    const bridge = shell({ status });
    const res = await nativeFetch(URL_);
    expect(res.status).toBe(status);
    expect(res.body).toBeNull();
    await flush();
    expect(bridge.count('fetch_read_body')).toBe(0);
  });

  it('a failing read errors the stream and releases the body once', async () => {
    const bridge = shell({
      extra: {
        'plugin:http|fetch_read_body': () => {
          throw new Error('connection reset');
        },
      },
    });
    const res = await nativeFetch(URL_);
    const reader = res.body!.getReader();
    await expect(reader.read()).rejects.toThrow('connection reset');
    await reader.cancel().catch(() => undefined);
    await flush();
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:http|fetch_cancel_body')).toEqual([
      { cmd: 'plugin:http|fetch_cancel_body', args: { rid: 9 } },
    ]);
  });

  it('cancelling the stream releases the body, and a later abort does not release it again', async () => {
    const abort = new AbortController();
    const bridge = shell({ chunks: [frame('ab', 0), frame([], 1)] });
    const res = await nativeFetch(URL_, { signal: abort.signal });
    await res.body!.cancel();
    abort.abort();
    await flush();
    expect(bridge.count('fetch_cancel_body')).toBe(1);
  });

  it('a release the shell refuses is ignored', async () => {
    shell({
      extra: {
        'plugin:http|fetch_cancel_body': () => {
          throw new Error('unknown body handle');
        },
      },
    });
    const res = await nativeFetch(URL_);
    await expect(res.body!.cancel()).resolves.toBeUndefined();
  });
});

describe('whether a failed request may have reached the server', () => {
  const sentMark = (err: unknown) => (err as { requestSent?: boolean }).requestSent === true;
  it.each([
    {
      name: 'the shell refuses the address',
      extra: { 'plugin:http|fetch': () => Promise.reject(new Error('url not allowed')) },
      sent: false,
    },
    {
      name: 'the connection fails after the transfer started',
      extra: { 'plugin:http|fetch_send': () => Promise.reject(new Error('error sending request: reset')) },
      sent: true,
    },
    {
      name: 'the response cannot be read',
      extra: { 'plugin:http|fetch_send': () => ({ status: 200, statusText: 'bad\nphrase', url: URL_, headers: [], rid: 9 }) },
      sent: true,
    },
  ])('$name: marked as sent = $sent', async ({ extra, sent }) => {
    shell({ extra: extra as unknown as Record<string, Handler> });
    const failure = await nativeFetch(URL_, { method: 'POST', body: 'q' }).then(
      () => null,
      (err: unknown) => err,
    );
    expect(failure).toBeInstanceOf(Error);
    expect(sentMark(failure)).toBe(sent);
  });
});

describe('cancellation', () => {
  it('a signal that already fired fails before anything crosses the bridge', async () => {
    const bridge = shell();
    const abort = new AbortController();
    abort.abort();
    await expect(nativeFetch(URL_, { signal: abort.signal })).rejects.toThrow(REQUEST_CANCELLED);
    expect(bridge.calls).toEqual([]);
  });

  it('cancelling before "fetch" returns fails and cancels the handle once it is known', async () => {
    const handle = deferred<number>();
    const bridge = shell({ extra: { 'plugin:http|fetch': () => handle.promise } });
    const abort = new AbortController();
    const pending = nativeFetch(URL_, { signal: abort.signal });
    await flush();
    abort.abort();
    handle.resolve(7);
    await expect(pending).rejects.toThrow(REQUEST_CANCELLED);
    expect(bridge.calls.slice(1)).toEqual([{ cmd: 'plugin:http|fetch_cancel', args: { rid: 7 } }]);
  });

  it('cancelling while "fetch_send" waits cancels the request and fails', async () => {
    const answer = deferred<never>();
    const bridge = shell({
      extra: {
        'plugin:http|fetch_send': () => answer.promise,
        'plugin:http|fetch_cancel': () => {
          answer.reject(new Error(REQUEST_CANCELLED));
          return null;
        },
      },
    });
    const abort = new AbortController();
    const pending = nativeFetch(URL_, { signal: abort.signal });
    await flush();
    abort.abort();
    await expect(pending).rejects.toThrow(REQUEST_CANCELLED);
    expect(bridge.ops()).toEqual(['fetch', 'fetch_send', 'fetch_cancel']);
  });

  it('a refused cancel is ignored', async () => {
    const handle = deferred<number>();
    shell({
      extra: {
        'plugin:http|fetch': () => handle.promise,
        'plugin:http|fetch_cancel': () => {
          throw new Error('unknown request handle');
        },
      },
    });
    const abort = new AbortController();
    const pending = nativeFetch(URL_, { signal: abort.signal });
    await flush();
    abort.abort();
    handle.resolve(7);
    await expect(pending).rejects.toThrow(REQUEST_CANCELLED);
  });

  it('cancelling while the body is open errors the stream and releases the body once', async () => {
    const read = deferred<ArrayBuffer>();
    const bridge = shell({ extra: { 'plugin:http|fetch_read_body': () => read.promise } });
    const abort = new AbortController();
    const res = await nativeFetch(URL_, { signal: abort.signal });
    const reader = res.body!.getReader();
    const reading = reader.read();
    await flush();
    abort.abort();
    await expect(reading).rejects.toThrow(REQUEST_CANCELLED);
    read.resolve(frame('late', 0));
    await flush();
    expect(bridge.count('fetch_cancel')).toBe(1);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:http|fetch_cancel_body')).toEqual([
      { cmd: 'plugin:http|fetch_cancel_body', args: { rid: 9 } },
    ]);
  });

  it('a signal firing after the body ended changes nothing', async () => {
    const bridge = shell({ chunks: [frame('ok', 0), frame([], 1)] });
    const abort = new AbortController();
    const res = await nativeFetch(URL_, { signal: abort.signal });
    expect(await res.text()).toBe('ok');
    abort.abort();
    await flush();
    expect(bridge.count('fetch_cancel')).toBe(0);
    expect(bridge.count('fetch_cancel_body')).toBe(0);
  });
});

describe('response object', () => {
  it('carries the native status, url and headers, which cannot be changed', async () => {
    shell({
      headers: [
        ['x-native', 'yes'],
        ['set-cookie', 'a=b'],
      ],
    });
    const res = await nativeFetch(URL_);
    expect(res.status).toBe(200);
    expect(res.statusText).toBe('OK');
    expect(res.url).toBe(`${URL_}?final`);
    expect(res.headers.get('x-native')).toBe('yes');
    expect(() => {
      (res as { url: string }).url = 'https://other.test/';
    }).toThrow(TypeError);
    expect(() => {
      (res as { headers: Headers }).headers = new Headers();
    }).toThrow(TypeError);
    expect(() => res.headers.set('x-native', 'no')).toThrow(TypeError);
    expect(() => res.headers.append('x-more', '1')).toThrow(TypeError);
    expect(() => res.headers.delete('x-native')).toThrow(TypeError);
    expect(res.url).toBe(`${URL_}?final`);
    expect(res.headers.get('x-native')).toBe('yes');
  });

  it('a response the web view cannot represent fails and gives the body back', async () => {
    const bridge = shell({
      extra: {
        'plugin:http|fetch_send': () => ({ status: 200, statusText: 'bad\nreason', url: URL_, headers: [], rid: 9 }),
      },
    });
    await expect(nativeFetch(URL_)).rejects.toThrow(TypeError);
    await flush();
    expect(bridge.count('fetch_cancel_body')).toBe(1);
  });

  it('a clone keeps the native url and headers and both bodies can be read', async () => {
    shell({ chunks: [frame('hello', 0), frame([], 1)] });
    const res = await nativeFetch(URL_);
    const copy = res.clone();
    expect(copy.url).toBe(`${URL_}?final`);
    expect(copy.headers.get('x-native')).toBe('yes');
    expect(copy.clone().url).toBe(`${URL_}?final`);
    expect(await copy.text()).toBe('hello');
    expect(await res.text()).toBe('hello');
  });
});
