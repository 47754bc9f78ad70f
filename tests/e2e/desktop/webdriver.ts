// A small W3C WebDriver client over fetch, enough to drive WebKitWebDriver: sessions, scripts,
// navigation, window geometry, elements, clicks and screenshots. One instance per session; the
// driver process itself is started and stopped by the harness.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A WebDriver error answer: `error` is the protocol's code (e.g. "javascript error"). */
export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed: any;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError('invalid response', `${method} ${path} answered ${res.status}: ${text.slice(0, 500)}`);
  }
  const value = parsed?.value;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? `http ${res.status}`, value?.message ?? text.slice(0, 500));
  }
  return value;
}

export interface SessionOptions {
  /** The browser binary WebKitWebDriver launches. */
  binary: string;
  args?: string[];
  /** Milliseconds for scripts and page loads. */
  timeout?: number;
  /** "none" makes navigate() return without waiting for the load (measurements poll themselves). */
  pageLoadStrategy?: 'normal' | 'eager' | 'none';
}

export class WebDriver {
  private constructor(
    private readonly base: string,
    readonly sessionId: string,
  ) {}

  /** Opens a session; WebKitWebDriver launches the browser binary with the given arguments. */
  static async newSession(driverUrl: string, opts: SessionOptions): Promise<WebDriver> {
    const value = await call(driverUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: opts.binary, args: opts.args ?? ['--automation'] },
          ...(opts.pageLoadStrategy ? { pageLoadStrategy: opts.pageLoadStrategy } : {}),
        },
      },
    });
    const driver = new WebDriver(driverUrl, value.sessionId);
    const timeout = opts.timeout ?? 30000;
    await driver.cmd('POST', '/timeouts', { script: timeout, pageLoad: timeout, implicit: 0 });
    return driver;
  }

  private cmd(method: string, path: string, body?: unknown): Promise<any> {
    return call(this.base, method, `/session/${this.sessionId}${path}`, body);
  }

  /** Runs `body` as a function body in the page; `arguments` are the args. */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /**
   * Runs an async function body in the page, with the extra arguments as `args`, and waits for
   * its promise. A rejection comes back as a PageError carrying the page's error text.
   */
  async executeAsync<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async function () { ${body} })().then(
        (value) => done({ ok: true, value }),
        (err) => done({ ok: false, message: err && err.message !== undefined ? String(err.message) : String(err) }));`;
    const answer = await this.cmd('POST', '/execute/async', { script, args });
    if (!answer?.ok) throw new PageError(answer?.message ?? 'page script failed');
    return answer.value as T;
  }

  navigate(url: string): Promise<void> {
    return this.cmd('POST', '/url', { url });
  }

  url(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  windowRect(): Promise<WindowRect> {
    return this.cmd('GET', '/window/rect');
  }

  findElement(css: string): Promise<ElementRef> {
    return this.cmd('POST', '/element', { using: 'css selector', value: css });
  }

  click(element: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  /** PNG bytes of the visible viewport. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  async quit(): Promise<void> {
    await this.cmd('DELETE', '').catch(() => undefined);
  }
}

/** A rejection inside a page script run by executeAsync; `message` is the page's error text. */
export class PageError extends Error {}

/** Waits until WebKitWebDriver answers its status endpoint. */
export async function waitForDriver(driverUrl: string, attempts = 100): Promise<void> {
  for (let i = 0; i < attempts; i++) {
    try {
      const res = await fetch(`${driverUrl}/status`);
      if (res.ok) return;
    } catch {
      /* not listening yet */
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`WebKitWebDriver did not answer at ${driverUrl}`);
}
