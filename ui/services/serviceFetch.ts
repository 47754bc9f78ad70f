// The one low-level request operation for the service API. Inside the desktop shell requests
// go through the shell's native HTTP client (no cross-origin limits, the shell's cookie jar);
// outside it, and as the single fallback when the native path fails before a response, through
// the page's own fetch. Page-thread only; the only state is the loaded native client.
import { isDesktopShell } from './endpoints';

type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

let nativeClient: Promise<FetchLike> | null = null;

function loadNativeClient(): Promise<FetchLike> {
  if (!nativeClient) {
    nativeClient = import('../shell/nativeFetch').then((module) => module.nativeFetch as FetchLike);
    // A failed load is not remembered: the next request inside the shell tries again.
    nativeClient.catch(() => {
      nativeClient = null;
    });
  }
  return nativeClient;
}

/**
 * Sends a request and resolves with its response. A failure of the native path before the request
 * left (client not loadable, URL refused by the shell, bridge unavailable) is repeated once through
 * the page's fetch with the caller's options unchanged; only that outcome is seen. A failure after
 * the shell started the transfer (marked `requestSent`) is the caller's: the server may have the
 * request already, and a second copy could store a question or a change twice.
 */
export async function serviceFetch(url: string, init: RequestInit = {}): Promise<Response> {
  // Looked up at call time so a substituted fetch (tests, instrumentation) is honoured.
  const pageFetch = () => globalThis.fetch(url, init);
  if (!isDesktopShell()) return pageFetch();
  try {
    const native = await loadNativeClient();
    // The native client has no notion of a credentials mode; it keeps its own cookie jar.
    const { credentials: _credentials, ...nativeInit } = init;
    return await native(url, nativeInit);
  } catch (err) {
    if ((err as { requestSent?: unknown } | null)?.requestSent === true) throw err;
    return pageFetch();
  }
}
