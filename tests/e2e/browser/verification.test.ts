// The human check in the browser build: Google's script is answered by the test with a stand-in
// (harness.ts), and the server checks the tokens against a loopback stand-in of Google's verify
// endpoint, so a passed, an expired, a failed and a refused check each travel the real path.
import { createServer, type Server } from 'node:http';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from 'vitest';
import {
  createUser,
  currentRoute,
  openRoute,
  passVerification,
  recaptchaScriptLoads,
  startBrowserStack,
  waitForRoute,
  type BrowserStack,
} from './harness';

const SECRET = 'test-recaptcha-secret';
const FAILED = 'Human verification could not load. Check your connection and refresh the page.';
const NEED_CHECK = 'Please complete the CAPTCHA verification.';

let stack: BrowserStack;
let verifier: Server;
let verdict = true;
const verified: URLSearchParams[] = [];

beforeAll(async () => {
  verifier = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      verified.push(new URLSearchParams(body));
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify(verdict ? { success: true } : { success: false, 'error-codes': ['invalid-input-response'] }));
    });
  });
  await new Promise<void>((ok) => verifier.listen(0, '127.0.0.1', ok));
  const port = (verifier.address() as { port: number }).port;
  stack = await startBrowserStack({
    env: { VELMORA_RECAPTCHA_SECRET: SECRET, VELMORA_RECAPTCHA_VERIFY_URL: `http://127.0.0.1:${port}/siteverify` },
  });
});

afterAll(async () => {
  await stack?.stop();
  await new Promise((ok) => verifier?.close(ok));
});

beforeEach(() => {
  verdict = true;
  verified.length = 0;
});

const fake = (page: Page, call: string) => page.evaluate(call);
const rendered = (page: Page) =>
  page.evaluate(() =>
    (
      window as unknown as { __fakeRecaptcha: { rendered(): { sitekey: string; theme: string; reset: number }[] } }
    ).__fakeRecaptcha.rendered(),
  );

async function fillSignIn(page: Page, email: string, password: string) {
  await openRoute(page, stack.origin, '/auth');
  await page.getByTestId('signin-email').fill(email);
  await page.getByTestId('signin-password').fill(password);
  await page.getByTestId('fake-recaptcha').waitFor();
}

describe('human verification in the browser', () => {
  it('a passed check lets the registration start, and the server verifies that token', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/register');
    await page.getByTestId('register-overlay').waitFor();
    const [check] = await rendered(page);
    expect(check.sitekey).toBe(inject('velmoraBrowserRun').endpoints.RECAPTCHA_SITE_KEY);
    expect(check.theme).toBe('light');
    await passVerification(page);
    await page.getByTestId('register-message-agent').first().waitFor();
    expect(await page.getByTestId('register-overlay').count()).toBe(0);
    expect(verified).toHaveLength(1);
    expect(verified[0].get('secret')).toBe(SECRET);
    expect(verified[0].get('response')).toBe('fake-pass-token-0');
  });

  it('a token the server refuses brings the check back, fresh', async () => {
    verdict = false;
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/register');
    await passVerification(page);
    await page.getByTestId('register-error').waitFor();
    expect(await page.getByTestId('register-overlay').isVisible()).toBe(true);
    await expect.poll(async () => (await rendered(page)).length).toBe(2);
    expect((await rendered(page))[0].reset).toBe(1);
    verdict = true;
    await passVerification(page);
    await page.getByTestId('register-message-agent').first().waitFor();
    expect(verified.map((v) => v.get('response'))).toEqual(['fake-pass-token-0', 'fake-pass-token-1']);
  });

  it('a passed check signs in; one that expired before submit is asked for again', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await fillSignIn(page, user.email, user.password);
    await passVerification(page);
    await fake(page, 'window.__fakeRecaptcha.expire()');
    // Without a valid check the button waits; a submit by other means is refused with the reason.
    expect(await page.getByTestId('signin-submit').isDisabled()).toBe(true);
    await page.getByTestId('signin-form').evaluate((f) => (f as HTMLFormElement).requestSubmit());
    expect(await page.getByTestId('signin-error').textContent()).toBe(NEED_CHECK);
    expect(await page.getByTestId('verification-error').count()).toBe(0);
    await passVerification(page);
    await page.getByTestId('signin-submit').click();
    await page.getByTestId('app-frame').waitFor();
    expect(currentRoute(page)).toBe('/');
  });

  it('a check that errors shows the failure message and gives no token', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await fillSignIn(page, user.email, user.password);
    await fake(page, 'window.__fakeRecaptcha.fail()');
    expect(await page.getByTestId('verification-error').textContent()).toBe(FAILED);
    expect(await page.getByTestId('signin-submit').isDisabled()).toBe(true);
    await page.getByTestId('signin-form').evaluate((f) => (f as HTMLFormElement).requestSubmit());
    expect(await page.getByTestId('signin-error').textContent()).toBe(NEED_CHECK);
    expect(currentRoute(page)).toBe('/auth');
  });

  it('an unreachable script shows the failure message, on every screen, after one load', async () => {
    const page = await stack.newPage({ recaptcha: 'unreachable' });
    await openRoute(page, stack.origin, '/auth');
    expect(await page.getByTestId('verification-error').textContent()).toBe(FAILED);
    await page.getByTestId('signin-mode-toggle').click();
    await page.getByTestId('signin-register-chat').click();
    await waitForRoute(page, '/register');
    expect(await page.getByTestId('verification-error').textContent()).toBe(FAILED);
    expect(recaptchaScriptLoads(page)).toBe(1);
  });

  it('the script loads once for the page however many checks it shows', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('fake-recaptcha').waitFor();
    await page.getByTestId('signin-mode-toggle').click();
    await page.getByTestId('signin-register-chat').click();
    await page.getByTestId('register-overlay').getByTestId('fake-recaptcha').waitFor();
    await page.getByTestId('register-prefer-sign-in').click();
    await expect.poll(async () => (await rendered(page)).length).toBe(3);
    expect(recaptchaScriptLoads(page)).toBe(1);
  });

  it('the dark theme reaches the root element and the check', async () => {
    const page = await stack.newPage({ colorScheme: 'dark' });
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('fake-recaptcha').waitFor();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect((await rendered(page))[0].theme).toBe('dark');
  });
});
