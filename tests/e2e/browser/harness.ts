// Shared harness of the browser end-to-end tests: one velmora-server per test file on the ports the
// run reserved (globalSetup.ts), serving the page built for them; one Chromium per file and a fresh
// context (empty storage, no cookies) per page. Every page answers Google's reCAPTCHA script with a
// small fake whose checks the test drives, and every other address off the loopback is refused.
import { inject } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { startServer, type RunningServer } from '../../support/stack';

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The script URL prefix the page loads for the human check. */
export const RECAPTCHA_SCRIPT = 'https://www.google.com/recaptcha/api.js';

/**
 * Stand-in for Google's script: `grecaptcha` with ready/render/reset. Each rendered check is a
 * button (data-testid "fake-recaptcha") that passes when clicked; `window.__fakeRecaptcha` lets the
 * test expire or fail a check and see the options the page rendered with.
 */
const FAKE_RECAPTCHA = `(() => {
  const checks = [];
  window.__fakeRecaptcha = {
    checks,
    rendered: () => checks.map((c) => ({ sitekey: c.opts.sitekey, theme: c.opts.theme, reset: c.reset })),
    expire(i = checks.length - 1) { checks[i].opts['expired-callback'](); },
    fail(i = checks.length - 1) { checks[i].opts['error-callback'](); },
  };
  window.grecaptcha = {
    ready(cb) { setTimeout(cb, 0); },
    render(el, opts) {
      const id = checks.length;
      const box = document.createElement('button');
      box.type = 'button';
      box.textContent = "I'm not a robot";
      box.setAttribute('data-testid', 'fake-recaptcha');
      box.onclick = () => opts.callback('fake-pass-token-' + id);
      el.appendChild(box);
      checks.push({ opts, el, reset: 0 });
      return id;
    },
    reset(id) { if (checks[id]) checks[id].reset += 1; },
  };
})();`;

export type RecaptchaMode = 'fake' | 'unreachable';

export interface PageOptions {
  width?: number;
  height?: number;
  /** 'fake' (default) answers the script with the stand-in; 'unreachable' makes its load fail. */
  recaptcha?: RecaptchaMode;
  colorScheme?: 'light' | 'dark';
}

export interface BrowserStack {
  server: RunningServer;
  browser: Browser;
  /** http://127.0.0.1:<web port> */
  origin: string;
  newPage(opts?: PageOptions): Promise<Page>;
  stop(): Promise<void>;
}

const scriptLoads = new WeakMap<Page, { count: number }>();

/** Starts the server (on the run's reserved ports) and Chromium. Call stop() in afterAll. */
export async function startBrowserStack(opts: { env?: Record<string, string>; extraArgs?: string[] } = {}): Promise<BrowserStack> {
  const run = inject('velmoraBrowserRun');
  const server = await startServer({ ports: run.ports, webRoot: run.webRoot, env: opts.env, extraArgs: opts.extraArgs });
  let browser: Browser;
  try {
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  } catch (err) {
    await server.stop();
    throw err;
  }
  const origin = server.web!;
  const contexts: BrowserContext[] = [];
  return {
    server,
    browser,
    origin,
    async newPage(p = {}) {
      const context = await browser.newContext({
        viewport: { width: p.width ?? 1200, height: p.height ?? 800 },
        colorScheme: p.colorScheme ?? 'light',
      });
      contexts.push(context);
      // Loopback only; registered first so the reCAPTCHA route below takes precedence.
      await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/]|localhost[:/])/, (route) => route.abort('blockedbyclient'));
      const page = await context.newPage();
      const loads = { count: 0 };
      scriptLoads.set(page, loads);
      await context.route(`${RECAPTCHA_SCRIPT}**`, (route) => {
        loads.count += 1;
        if ((p.recaptcha ?? 'fake') === 'unreachable') return route.abort('connectionrefused');
        return route.fulfill({ status: 200, contentType: 'application/javascript', body: FAKE_RECAPTCHA });
      });
      return page;
    },
    async stop() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await server.stop();
    },
  };
}

/** How many times the page asked for Google's script. */
export function recaptchaScriptLoads(page: Page): number {
  return scriptLoads.get(page)?.count ?? 0;
}

let userCounter = 0;
export function uniqueEmail(prefix = 'user'): string {
  userCounter += 1;
  return `${prefix}-${Date.now().toString(36)}-${userCounter}@example.test`;
}

export interface TestUser {
  email: string;
  password: string;
  name: string;
  userId: string;
  organisationId: string | null;
}

/** Creates an account through the admin command; with a workspace unless `workspace` is null. */
export async function createUser(
  server: RunningServer,
  opts: { workspace?: string | null; name?: string; email?: string; password?: string } = {},
): Promise<TestUser> {
  const email = opts.email ?? uniqueEmail();
  const password = opts.password ?? 'correct-horse-42';
  const name = opts.name ?? 'Test User';
  const args = ['create-user', '--email', email, '--password', password, '--name', name];
  const workspace = opts.workspace === undefined ? 'Test Workspace' : opts.workspace;
  if (workspace !== null) args.push('--workspace', workspace, '--role', 'owner');
  const out = await server.admin(args);
  return { email, password, name, userId: out.userId, organisationId: out.organisationId ?? null };
}

/** Route of the page: the fragment without "#" and without its query ("/" for an empty fragment). */
export function currentRoute(page: Page): string {
  const hash = new URL(page.url()).hash.replace(/^#/, '');
  const path = hash.split('?')[0];
  return path === '' ? '/' : path;
}

export async function openRoute(page: Page, origin: string, route: string): Promise<void> {
  await page.goto(`${origin}/#${route}`);
}

export async function waitForRoute(page: Page, route: string, timeout = 15_000): Promise<void> {
  await page.waitForFunction(
    (want) => {
      const path = location.hash.replace(/^#/, '').split('?')[0] || '/';
      return path === want;
    },
    route,
    { timeout, polling: 50 },
  );
}

/** Clicks the fake check of the (last) verification widget on the page. */
export async function passVerification(page: Page): Promise<void> {
  await page.getByTestId('fake-recaptcha').last().click();
}

/**
 * Passes the chat's human check in this tab (asked once per tab in an ordinary browser), so that a
 * later hand-over to the chat is sent at once.
 */
export async function verifyChatTab(page: Page, origin: string): Promise<void> {
  await openRoute(page, origin, '/');
  await page.getByTestId('chat-screen').waitFor();
  if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
  await page.getByTestId('verify-box').waitFor({ state: 'detached' });
}

/** The text of the chat's first user message once one shows; a hand-over that sent nothing times out. */
export async function firstUserMessage(page: Page, timeout = 20_000): Promise<string> {
  await page.getByTestId('chat-screen').waitFor({ timeout });
  const first = page.locator('[data-testid="user-message"] .chat-user-text').first();
  await first.waitFor({ timeout });
  return (await first.textContent()) ?? '';
}

/** Signs in with the form on "/auth" and waits until the page has left it. */
export async function signInThroughUi(page: Page, origin: string, user: Pick<TestUser, 'email' | 'password'>): Promise<void> {
  await openRoute(page, origin, '/auth');
  await page.getByTestId('signin-email').fill(user.email);
  await page.getByTestId('signin-password').fill(user.password);
  await passVerification(page);
  await page.getByTestId('signin-submit').click();
  await page.waitForFunction(() => !location.hash.startsWith('#/auth'), undefined, { timeout: 15_000, polling: 50 });
}

export async function localStorageItem(page: Page, key: string): Promise<string | null> {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

/**
 * Walks back through the tab's history and returns the routes passed (the page's own entries only;
 * the walk stops on leaving the page or after `max` steps). Leaves the page wherever it ended.
 */
export async function routesBehind(page: Page, origin: string, max = 10): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < max; i += 1) {
    const before = page.url();
    const outcome = await page
      .evaluate(
        () =>
          new Promise<'moved' | 'none'>((done) => {
            const timer = setTimeout(() => done('none'), 1500);
            window.addEventListener(
              'popstate',
              () => {
                clearTimeout(timer);
                done('moved');
              },
              { once: true },
            );
            history.back();
          }),
      )
      // The document itself was left (an entry of another page, or the tab's blank start).
      .catch(() => 'left' as const);
    if (outcome === 'none') break;
    if (outcome === 'left') {
      await page.waitForURL((url) => url.href !== before, { waitUntil: 'commit', timeout: 5000 }).catch(() => {});
    }
    if (!page.url().startsWith(origin)) break;
    seen.push(currentRoute(page));
  }
  return seen;
}

/**
 * Calls the accounts backend from inside the page with the page's own session (cookie or the
 * stored fallback header), as the page itself would. Resolves with the parsed JSON body.
 */
export async function accountsFromPage(page: Page, method: string, path: string, body?: unknown): Promise<any> {
  const { endpoints } = inject('velmoraBrowserRun');
  return page.evaluate(
    async ({ base, project, method, path, body }) => {
      const headers: Record<string, string> = {
        'X-Appwrite-Project': project,
        'X-Fallback-Cookies': localStorage.getItem('cookieFallback') ?? '1',
        accept: 'application/json',
      };
      if (method !== 'GET') headers['content-type'] = 'application/json';
      const res = await fetch(base + path, {
        method,
        headers,
        credentials: 'include',
        body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    { base: endpoints.APPWRITE_ENDPOINT, project: endpoints.APPWRITE_PROJECT_ID, method, path, body },
  );
}

/** GET on the service API from inside the page, with a token made from the page's session. */
export async function apiGetFromPage(page: Page, path: string): Promise<any> {
  return apiFromPage(page, 'GET', path);
}

/** A call of the service API from inside the page, with a token made from the page's session. */
export async function apiFromPage(page: Page, method: string, path: string, body?: unknown): Promise<any> {
  const { endpoints } = inject('velmoraBrowserRun');
  const { jwt } = await accountsFromPage(page, 'POST', '/account/jwts', {});
  return page.evaluate(
    async ({ url, jwt, method, body }) => {
      const headers: Record<string, string> = { 'X-Appwrite-JWT': jwt };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${text}`);
      return JSON.parse(text);
    },
    { url: endpoints.API_URL + path, jwt, method, body },
  );
}

/** The signed-in user's workspace id, read the way the page reads it. */
export async function workspaceIdFromPage(page: Page): Promise<string | null> {
  const { endpoints } = inject('velmoraBrowserRun');
  const account = await accountsFromPage(page, 'GET', '/account');
  const q = (v: object) => encodeURIComponent(JSON.stringify(v));
  const list = await accountsFromPage(
    page,
    'GET',
    `/databases/${endpoints.APPWRITE_DATABASE_ID}/collections/user_organisations/documents` +
      `?queries%5B0%5D=${q({ method: 'equal', attribute: 'user_id', values: [account.$id] })}&queries%5B1%5D=${q({ method: 'limit', values: [1] })}`,
  );
  return list.documents[0]?.organisation_id ?? null;
}
