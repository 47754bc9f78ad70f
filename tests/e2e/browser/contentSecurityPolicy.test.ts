// The web port's Content-Security-Policy, read from the responses Chromium gets: the entry page
// and its scripts carry it as a header; an injected inline script and eval are refused; and the
// app itself (its chunks, styles, the human check, sign-in) runs under it without one violation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createUser, signInThroughUi, startBrowserStack, type BrowserStack } from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

function directives(policy: string | undefined): Record<string, string[]> {
  expect(policy, 'a Content-Security-Policy header').toBeTruthy();
  return Object.fromEntries(
    policy!
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .map(([name, ...sources]) => [name, sources]),
  );
}

/** Every policy violation the page reports, from the moment it opens. */
async function watchViolations(page: Page): Promise<string[]> {
  const seen: string[] = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) seen.push(message.text());
  });
  return seen;
}

describe('the web port', () => {
  it('sends the policy with the entry page and with every script', async () => {
    const page = await stack.newPage();
    const entry = await page.goto(`${stack.origin}/`);
    const policy = directives(entry!.headers()['content-security-policy']);
    const origins = [stack.server.api, stack.server.accounts, stack.server.portal].map((u) => new URL(u).origin);
    expect(policy['script-src'][0]).toBe("'self'");
    expect(policy['script-src']).not.toContain("'unsafe-inline'");
    expect(policy['script-src']).not.toContain("'unsafe-eval'");
    expect(policy['connect-src']).toEqual(["'self'", ...new Set(origins)]);
    expect(policy['img-src']).toEqual(["'self'", 'data:', 'blob:']);
    for (const name of ['object-src', 'base-uri', 'frame-ancestors']) expect(policy[name]).toEqual(["'none'"]);

    const scripts = await page.evaluate(() => [...document.querySelectorAll('script[src]')].map((s) => (s as HTMLScriptElement).src));
    expect(scripts.length).toBeGreaterThan(0);
    for (const src of scripts) {
      const script = await page.request.get(src);
      expect(script.headers()['content-security-policy']).toBe(entry!.headers()['content-security-policy']);
    }
  });

  it('refuses an injected inline script, an inline handler and code from a string', async () => {
    const page = await stack.newPage();
    const violations = await watchViolations(page);
    await page.goto(`${stack.origin}/`);
    await page.locator('#root *').first().waitFor();
    const outcome = await page.evaluate(async () => {
      const w = window as unknown as Record<string, unknown>;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.__handlerRan = true');
      img.src = 'data:,';
      document.body.appendChild(img);
      // Code from a string, asked for by the page's own timer (not by the test's evaluation).
      (setTimeout as unknown as (code: string, ms: number) => void)('window.__stringRan = true', 0);
      await new Promise((ok) => setTimeout(ok, 200));
      return { inline: w.__inlineRan ?? false, handler: w.__handlerRan ?? false, fromString: w.__stringRan ?? false };
    });
    expect(outcome).toEqual({ inline: false, handler: false, fromString: false });
    expect(violations.length).toBeGreaterThanOrEqual(2);
  });

  it('runs the app under the policy: sign-in with the human check and the chat, without a violation', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    const violations = await watchViolations(page);
    await signInThroughUi(page, stack.origin, user);
    await page.getByRole('textbox').first().waitFor({ timeout: 20_000 });
    // The spreadsheet reader is its own chunk, loaded on demand: it loads under the policy too.
    const chunk = await page.evaluate(async () => {
      const entry = [...document.querySelectorAll('script[src]')].map((s) => (s as HTMLScriptElement).src)[0];
      const text = await (await fetch(entry)).text();
      const name = /xlsx-[\w-]+\.js/.exec(text)?.[0];
      if (!name) return 'no chunk named';
      const script = document.createElement('script');
      script.type = 'module';
      script.src = new URL(name, entry).href;
      return new Promise<string>((ok) => {
        script.onload = () => ok('loaded');
        script.onerror = () => ok('refused');
        document.head.appendChild(script);
      });
    });
    expect(chunk).toBe('loaded');
    expect(violations).toEqual([]);
  });
});
