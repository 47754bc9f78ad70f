// The chat screen in Chromium against velmora-server: ask and watch the answer arrive, stop,
// regenerate, switch the mode (stored), reopen from its address and continue, the ?q= hand-over,
// a file over 20 MB refused, and Escape stopping an answer.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  createUser,
  currentRoute,
  openRoute,
  passVerification,
  signInThroughUi,
  startBrowserStack,
  type BrowserStack,
  type TestUser,
} from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

async function signedInChat(user?: TestUser, opts: { width?: number; height?: number } = {}): Promise<{ page: Page; user: TestUser }> {
  const who = user ?? (await createUser(stack.server));
  const page = await stack.newPage(opts);
  await signInThroughUi(page, stack.origin, who);
  await page.getByTestId('chat-screen').waitFor();
  // The chat asks for the human check once per tab in an ordinary browser.
  if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
  await page.getByTestId('verify-box').waitFor({ state: 'detached' });
  return { page, user: who };
}

async function ask(page: Page, question: string) {
  await page.getByTestId('composer-text').fill(question);
  await page.getByTestId('composer-text').press('Enter');
}

function userTexts(page: Page): Promise<string[]> {
  return page.locator('.chat-user-text').allTextContents();
}

async function waitForAnswers(page: Page, count: number) {
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll('[data-testid="assistant-message"]').length >= n && !document.querySelector('[data-testid="stop-button"]'),
    count,
    { timeout: 30_000, polling: 50 },
  );
}

describe('the chat screen', () => {
  it('asks in agent mode, shows the live progress, the answer with its usage line, and moves to the conversation', async () => {
    const { page } = await signedInChat();
    expect(await page.getByTestId('chat-empty').textContent()).toContain('How can I help you today?');
    // A quick answer may show its progress for a single frame, so watch for the bubble from the start.
    await page.evaluate(() => {
      const seen = window as unknown as { __sawProgress?: boolean };
      seen.__sawProgress = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="progress-bubble"]')) seen.__sawProgress = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await ask(page, 'Summarise my data sources');
    await waitForAnswers(page, 1);
    expect(await page.evaluate(() => (window as unknown as { __sawProgress?: boolean }).__sawProgress)).toBe(true);
    const answer = page.getByTestId('assistant-message').last();
    expect((await answer.textContent())!.length).toBeGreaterThan(10);
    expect(await answer.getByTestId('message-usage').textContent()).toMatch(/tokens|\ds/);
    await page.waitForFunction(() => /^#\/c\/[^/?]+/.test(location.hash), undefined, { timeout: 10_000 });
    expect(await userTexts(page)).toEqual(['Summarise my data sources']);
    expect(await page.getByTestId('message-list').getAttribute('aria-live')).toBe('polite');
  });

  it('regenerates in the same conversation, and a reopened conversation continues', async () => {
    const { page, user } = await signedInChat();
    await ask(page, 'What data do I have?');
    await waitForAnswers(page, 1);
    await page.waitForFunction(() => location.hash.startsWith('#/c/'), undefined, { timeout: 10_000 });
    const conversation = currentRoute(page);
    await page.getByTestId('regenerate').click();
    await waitForAnswers(page, 1);
    expect(await page.getByTestId('assistant-message').count()).toBe(1);
    expect(currentRoute(page)).toBe(conversation);

    const again = await stack.newPage();
    await signInThroughUi(again, stack.origin, user);
    await openRoute(again, stack.origin, conversation);
    await again.getByTestId('user-message').first().waitFor();
    // The service keeps the regenerated exchange beside the first one.
    expect(await userTexts(again)).toEqual(['What data do I have?', 'What data do I have?']);
    if (await again.getByTestId('verify-box').isVisible()) await passVerification(again);
    await ask(again, 'And what should I look at first?');
    await waitForAnswers(again, 3);
    expect(currentRoute(again)).toBe(conversation);
    await again.reload();
    await again.getByTestId('user-message').nth(2).waitFor();
    expect((await userTexts(again)).at(-1)).toBe('And what should I look at first?');
  });

  it('keeps the chosen mode for the next visit', async () => {
    const { page, user } = await signedInChat();
    expect(await page.getByTestId('mode-agent').getAttribute('aria-pressed')).toBe('true');
    const saved = page.waitForResponse((r) => r.url().includes('/api/settings') && r.request().method() === 'POST');
    await page.getByTestId('mode-chat').click();
    await saved;
    const next = await stack.newPage();
    await signInThroughUi(next, stack.origin, user);
    await next.waitForFunction(
      () => document.querySelector('[data-testid="mode-chat"]')?.getAttribute('aria-pressed') === 'true',
      undefined,
      {
        timeout: 10_000,
      },
    );
    await next.getByTestId('mode-agent').click();
    await next.waitForFunction(() => document.querySelector('[data-testid="mode-agent"]')?.getAttribute('aria-pressed') === 'true');
  });

  it('a ?q= address from outside drops the query and waits in the composer; sent, it is asked once', async () => {
    const { page } = await signedInChat();
    await openRoute(page, stack.origin, '/?q=' + encodeURIComponent('Summarise my data sources'));
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
    await page.waitForFunction(() => location.hash === '#/', undefined, { timeout: 10_000 });
    await expect.poll(() => page.getByTestId('composer-text').inputValue()).toBe('Summarise my data sources');
    expect(await userTexts(page)).toEqual([]);
    await page.getByTestId('composer-text').press('Enter');
    await waitForAnswers(page, 1);
    await page.waitForFunction(() => location.hash.startsWith('#/c/') && !location.hash.includes('?'), undefined, { timeout: 10_000 });
    expect(await userTexts(page)).toEqual(['Summarise my data sources']);
  });

  it('Stop and Escape end a waiting answer with Stopped.', async () => {
    const { page } = await signedInChat();
    // Hold the agent's answer so the request is still waiting when the user stops it.
    await page.route('**/api/ai/chat', () => {});
    await ask(page, 'Summarise my data sources');
    await page.getByTestId('stop-button').waitFor();
    await page.getByTestId('stop-button').click();
    await page.getByText('Stopped.').waitFor();
    expect(await page.locator('.chat-entry-error').count()).toBe(1);
    await ask(page, 'Once more');
    await page.getByTestId('stop-button').waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('.chat-entry-error').length === 2);
    await page.unroute('**/api/ai/chat');
  });

  it('refuses a 21 MB file by name before reading it and keeps the others', async () => {
    const { page } = await signedInChat();
    await page.getByTestId('file-input').setInputFiles([
      { name: 'huge.csv', mimeType: 'text/csv', buffer: Buffer.alloc(21 * 1024 * 1024, 'a') },
      { name: 'small.csv', mimeType: 'text/csv', buffer: Buffer.from('id,amount\n1,2\n') },
    ]);
    expect(await page.getByTestId('chat-notice').textContent()).toContain('huge.csv is larger than 20 MB');
    expect(await page.getByTestId('attachment-chip').allTextContents()).toEqual([expect.stringContaining('small.csv')]);
  });

  it('an error answer is shown in place and Regenerate repeats the question', async () => {
    const { page } = await signedInChat();
    await page.route('**/api/ai/chat', (route) =>
      route.fulfill({
        status: 402,
        contentType: 'application/json',
        body: JSON.stringify({ error: 'Limit reached', code: 'AI_CREDITS_EXHAUSTED' }),
      }),
    );
    await ask(page, 'How many orders did we have last month?');
    const error = page.locator('.chat-entry-error');
    await error.waitFor();
    expect(await error.textContent()).toContain('Error: Limit reached');
    expect(await error.getByRole('link', { name: 'Upgrade your plan' }).getAttribute('href')).toMatch(/\/account$/);
    await page.unroute('**/api/ai/chat');
    await page.getByTestId('regenerate').click();
    await waitForAnswers(page, 1);
    expect(await page.locator('.chat-entry-error').count()).toBe(0);
    expect(await page.getByTestId('user-message').count()).toBe(1);
  });
});
