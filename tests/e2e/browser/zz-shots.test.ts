import { afterAll, beforeAll, it } from 'vitest';
import { createUser, passVerification, signInThroughUi, startBrowserStack, type BrowserStack } from './harness';

let stack: BrowserStack;
beforeAll(async () => { stack = await startBrowserStack(); });
afterAll(async () => { await stack?.stop(); });

it('shots', async () => {
  const user = await createUser(stack.server);
  for (const [w, h] of [[1100, 800], [390, 844]]) {
    for (const scheme of ['light', 'dark'] as const) {
      const page = await stack.newPage({ width: w, height: h, colorScheme: scheme });
      await signInThroughUi(page, stack.origin, user);
      await page.getByTestId('chat-screen').waitFor();
      if (await page.getByTestId('verify-box').isVisible()) {
        await page.screenshot({ path: `/tmp/chatshots/verify-${w}-${scheme}.png` });
        await passVerification(page);
      }
      await page.waitForTimeout(500);
      await page.screenshot({ path: `/tmp/chatshots/empty-${w}-${scheme}.png` });
      // Slow the stream: delay the response so the progress bubble shows.
      await page.route('**/api/ai/chat', async (route) => { await new Promise((r) => setTimeout(r, 1500)); await route.continue(); });
      await page.getByTestId('composer-text').fill('Summarise my data sources');
      await page.getByTestId('composer-text').press('Enter');
      await page.waitForTimeout(700);
      await page.screenshot({ path: `/tmp/chatshots/waiting-${w}-${scheme}.png` });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-message"]').length >= 1 && !document.querySelector('[data-testid="stop-button"]'), undefined, { timeout: 30000 });
      await page.unroute('**/api/ai/chat');
      await page.getByTestId('file-input').setInputFiles([{ name: 'sales.csv', mimeType: 'text/csv', buffer: Buffer.from('id,amount\n1,2\n') }, { name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') }]);
      await page.getByTestId('composer-text').fill('What is in these?');
      await page.getByTestId('composer-text').press('Enter');
      await page.waitForTimeout(1500);
      await page.screenshot({ path: `/tmp/chatshots/after-${w}-${scheme}.png`, fullPage: false });
    }
  }
});
