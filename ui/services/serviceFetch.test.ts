import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { isDesktopShell } from './endpoints';
import { installFetch, json } from '../test/fakeFetch';

const nativeFetch = vi.hoisted(() => vi.fn());
vi.mock('../shell/nativeFetch', () => ({ nativeFetch }));

const { serviceFetch } = await import('./serviceFetch');

type Globals = Record<string, unknown>;
const bridge = { invoke: vi.fn() };

function enterShell(name = '__VELMORA_SHELL__') {
  (window as unknown as Globals)[name] = bridge;
}

afterEach(() => {
  delete (window as unknown as Globals).__VELMORA_SHELL__;
  delete (window as unknown as Globals).__VELMORA_INTERNALS__;
  vi.unstubAllGlobals();
  nativeFetch.mockReset();
});

describe('isDesktopShell', () => {
  test.each<[string, Globals, boolean]>([
    ['no bridge', {}, false],
    ['the shell name', { __VELMORA_SHELL__: bridge }, true],
    ['the internals name', { __VELMORA_INTERNALS__: bridge }, true],
    ['an empty value', { __VELMORA_SHELL__: null, __VELMORA_INTERNALS__: '' }, false],
  ])('%s', (_name, globals, expected) => {
    Object.assign(window, globals);
    expect(isDesktopShell()).toBe(expected);
  });
});

describe('serviceFetch', () => {
  const init: RequestInit = { method: 'POST', body: '{"q":1}', headers: { 'Content-Type': 'application/json' }, credentials: 'include' };
  let page: ReturnType<typeof installFetch>;
  beforeEach(() => {
    page = installFetch(() => json(200, { via: 'page' }));
  });

  test('outside the shell the page fetch gets the options unchanged', async () => {
    const response = await serviceFetch('http://127.0.0.1:8787/api/x', init);
    expect(await response.json()).toEqual({ via: 'page' });
    expect(page).toHaveLength(1);
    expect(page[0].init).toBe(init);
    expect(nativeFetch).not.toHaveBeenCalled();
  });

  test('inside the shell the native client gets the options without the credentials mode', async () => {
    enterShell('__VELMORA_INTERNALS__');
    nativeFetch.mockResolvedValue(json(200, { via: 'native' }));
    const response = await serviceFetch('http://127.0.0.1:8787/api/x', init);
    expect(await response.json()).toEqual({ via: 'native' });
    expect(page).toHaveLength(0);
    const [url, nativeInit] = nativeFetch.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:8787/api/x');
    expect(nativeInit).toEqual({ method: 'POST', body: '{"q":1}', headers: { 'Content-Type': 'application/json' } });
    expect('credentials' in nativeInit).toBe(false);
  });

  test.each([
    ['a refused URL', new Error('url not allowed on the configured scope: http://elsewhere/api/x')],
    ['a network failure', new Error('error sending request: connection refused')],
    ['a cancellation', new Error('Request cancelled')],
  ])('inside the shell, %s falls back once to the page fetch with the credentials mode kept', async (_name, failure) => {
    enterShell();
    nativeFetch.mockRejectedValue(failure);
    const response = await serviceFetch('http://127.0.0.1:8787/api/x', init);
    expect(await response.json()).toEqual({ via: 'page' });
    expect(nativeFetch).toHaveBeenCalledTimes(1);
    expect(page).toHaveLength(1);
    expect(page[0].init).toBe(init);
    expect(page[0].init.credentials).toBe('include');
  });

  test('a failure after the request left is reported, never repeated through the page fetch', async () => {
    enterShell();
    const failure = Object.defineProperty(new Error('error sending request: connection reset'), 'requestSent', { value: true });
    nativeFetch.mockRejectedValue(failure);
    await expect(serviceFetch('http://127.0.0.1:8787/api/ai/chat', init)).rejects.toBe(failure);
    expect(page).toHaveLength(0);
  });

  test('when the fallback fails too, that failure is the one reported', async () => {
    enterShell();
    nativeFetch.mockRejectedValue(new Error('native detail'));
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await expect(serviceFetch('http://127.0.0.1:8787/api/x', {})).rejects.toThrow('Failed to fetch');
  });

  test('an error status from the native client is a response, not a failure', async () => {
    enterShell();
    nativeFetch.mockResolvedValue(json(500, { error: 'boom' }));
    const response = await serviceFetch('http://127.0.0.1:8787/api/x', {});
    expect(response.status).toBe(500);
    expect(page).toHaveLength(0);
  });
});

describe('serviceFetch when the native client cannot be loaded', () => {
  test('falls back to the page fetch', async () => {
    vi.resetModules();
    vi.doMock('../shell/nativeFetch', () => {
      throw new Error('chunk failed to load');
    });
    const fresh = await import('./serviceFetch');
    const page = installFetch(() => json(200, { via: 'page' }));
    enterShell();
    const response = await fresh.serviceFetch('http://127.0.0.1:8787/api/x', { credentials: 'include' });
    expect(await response.json()).toEqual({ via: 'page' });
    expect(page[0].init.credentials).toBe('include');
    expect(bridge.invoke).not.toHaveBeenCalled();
    vi.doUnmock('../shell/nativeFetch');
  });
});
