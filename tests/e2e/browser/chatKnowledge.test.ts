// A file added to AI Knowledge from the chat, found on the knowledge screen and deleted there.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createUser, openRoute, passVerification, signInThroughUi, startBrowserStack, type BrowserStack } from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

describe('AI Knowledge from the chat', () => {
  it('adds an attached document, lists it on the knowledge screen and deletes it there', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('chat-screen').waitFor();
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);

    const text = 'Returns policy. Customers may return unused items within 30 days for a full refund.\n';
    await page.getByTestId('file-input').setInputFiles([{ name: 'returns-policy.txt', mimeType: 'text/plain', buffer: Buffer.from(text) }]);
    await page.getByTestId('composer-text').fill('What does this policy say about refunds?');
    await page.getByTestId('composer-text').press('Enter');
    await page
      .getByTestId('decision-card')
      .getByRole('button', { name: /^Add to AI Knowledge/ })
      .click();
    await page.getByText('Added returns-policy to AI Knowledge.').waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="stop-button"]'), undefined, { timeout: 30_000 });

    await openRoute(page, stack.origin, '/knowledge');
    const doc = page.getByTestId('knowledge-doc').filter({ hasText: 'returns-policy.txt' });
    await doc.waitFor({ timeout: 15_000 });
    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('Delete “returns-policy.txt” from this knowledge base? This cannot be undone.');
      void dialog.accept();
    });
    await doc.getByRole('button', { name: 'Delete returns-policy.txt' }).click();
    await doc.waitFor({ state: 'detached', timeout: 10_000 });
    await page.reload();
    await page.getByTestId('knowledge-count').waitFor();
    expect(await page.getByTestId('knowledge-doc').filter({ hasText: 'returns-policy.txt' }).count()).toBe(0);
  });

  it('a two-part question gets both halves with numbered citations, and Summarise reads the document', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('chat-screen').waitFor();
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);

    const policy = [
      '# Leave policy',
      '',
      '## Annual leave',
      '',
      'Every employee gets **25 days** of paid annual leave per calendar year. Unused days expire on 31 March.',
      '',
      '## Requesting leave',
      '',
      '- Requests are made in the HR portal at least two weeks ahead.',
      '- Your manager approves or declines within three working days.',
      '',
    ].join('\n');
    await page.getByTestId('file-input').setInputFiles([{ name: 'policy.md', mimeType: 'text/markdown', buffer: Buffer.from(policy) }]);
    await page.getByTestId('composer-text').fill('Keep this policy');
    await page.getByTestId('composer-text').press('Enter');
    await page
      .getByTestId('decision-card')
      .getByRole('button', { name: /^Add to AI Knowledge/ })
      .click();
    await page.getByText('Added policy to AI Knowledge.').waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="stop-button"]'), undefined, { timeout: 30_000 });
    // A document is no dataset: no empty dataset card under its message.
    expect(await page.getByTestId('dataset-card').count()).toBe(0);

    const askAndRead = async (question: string) => {
      const before = await page.getByTestId('assistant-message').count();
      await page.getByTestId('composer-text').fill(question);
      await page.getByTestId('composer-text').press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-message"]').length > n, before, {
        timeout: 30_000,
      });
      await page.waitForFunction(() => !document.querySelector('[data-testid="stop-button"]'), undefined, { timeout: 30_000 });
      const last = page.getByTestId('assistant-message').last();
      return { text: (await last.textContent()) ?? '', html: await last.innerHTML() };
    };

    const both = await askAndRead('According to the policy, how many days of annual leave do I get and how do I request leave?');
    expect(both.text).toContain('Every employee gets 25 days of paid annual leave per calendar year. [1]');
    expect(both.text).toContain('Requests are made in the HR portal at least two weeks ahead. [1]');
    expect(both.text).toContain('policy.md');
    expect(both.text).not.toContain('##');
    expect(both.text).not.toContain('**');
    expect(both.html).toContain('<strong>Sources</strong>');

    const summary = await askAndRead('Summarise policy.md and highlight what stands out.');
    expect(summary.text).toContain('policy.md in brief');
    expect(summary.text).toContain('Annual leave');
    expect(summary.text).not.toContain("couldn't find a data source");
  }, 120_000);
});
