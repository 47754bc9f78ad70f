// Files analysed in one conversation only, in Chromium against velmora-server: the answer's figure
// is computed from the attached CSV's rows, a follow-up in the same conversation still reads them,
// the file is never a data source, and deleting the conversation drops its table.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  apiFromPage,
  apiGetFromPage,
  createUser,
  openRoute,
  passVerification,
  signInThroughUi,
  startBrowserStack,
  type BrowserStack,
} from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

/** With VELMORA_SCREENSHOTS=dir, a picture of the page as it is. */
async function shot(page: Page, name: string) {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}

async function signedInChat(viewport?: { width: number; height: number }, colorScheme: 'light' | 'dark' = 'light') {
  const user = await createUser(stack.server);
  const page = await stack.newPage({ ...(viewport ?? { width: 1100, height: 800 }), colorScheme });
  await signInThroughUi(page, stack.origin, user);
  await page.getByTestId('chat-screen').waitFor();
  if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
  return { user, page };
}

async function ask(page: Page, question: string) {
  await page.getByTestId('composer-text').fill(question);
  await page.getByTestId('composer-text').press('Enter');
}

async function idle(page: Page) {
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="stop-button"]') && !document.querySelector('[data-testid="progress-bubble"]'),
    undefined,
    {
      timeout: 60_000,
      polling: 100,
    },
  );
}

/** Tables the server holds for conversations' attached files. */
function attachedTables(): number {
  const db = join(stack.server.dataDir, 'velmora.db');
  return Number(execFileSync('sqlite3', [db, "SELECT count(*) FROM data_tables WHERE source_key LIKE 'attached:%'"]).toString().trim());
}

describe('analysing an attached file in this conversation only', () => {
  it('answers from the rows, keeps them for the conversation, and drops them with it', async () => {
    const amounts = Array.from({ length: 40 }, (_, i) => ((i * 37) % 91) + 0.5);
    const regions = amounts.map((_, i) => (i % 3 === 0 ? 'North' : 'South'));
    const csv = ['order_id,region,amount', ...amounts.map((a, i) => `${i + 1},${regions[i]},${a}`)].join('\n') + '\n';
    const total = amounts.reduce((sum, a) => sum + a, 0);
    const north = amounts.filter((_, i) => regions[i] === 'North').reduce((sum, a) => sum + a, 0);
    const shown = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 2 });

    const { user, page } = await signedInChat();

    await page.getByTestId('file-input').setInputFiles([{ name: 'orders.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) }]);
    await ask(page, 'What is the total amount?');
    await page
      .getByTestId('decision-card')
      .getByRole('button', { name: /^Analyse in this conversation only/ })
      .click();
    await page.waitForURL(/#\/c\//, { timeout: 30_000 });
    await idle(page);
    const first = (await page.getByTestId('assistant-message').allTextContents()).at(-1) ?? '';
    expect(first).toContain(shown(total));
    expect(first).toContain('attached to this conversation only');

    const before = await page.getByTestId('assistant-message').count();
    await ask(page, 'total amount by region');
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-message"]').length > n, before, {
      timeout: 30_000,
    });
    await idle(page);
    const second = (await page.getByTestId('assistant-message').allTextContents()).at(-1) ?? '';
    expect(second).toContain(shown(north));
    expect(attachedTables()).toBe(1);

    const integrations = await apiGetFromPage(
      page,
      `/settings?userId=${user.userId}&organisationId=${user.organisationId}&settingKey=integrations_config&limit=1`,
    );
    expect(JSON.stringify(integrations)).not.toContain('orders');

    const conversation = new URL(page.url()).hash.replace('#/c/', '').split('?')[0];
    await apiFromPage(page, 'DELETE', `/ai/chat/conversations/${conversation}`);
    expect(attachedTables()).toBe(0);
  }, 120_000);

  it.each([
    ['light', 1100, 800],
    ['dark', 390, 844],
  ] as const)(
    'a question with two readings is answered one way and the other is a click away (%s, %ipx)',
    async (scheme, width, height) => {
      const lines = ['symbol,date,price'];
      const prices: number[] = [];
      const bySymbol = new Map<string, number[]>();
      ['IBM', 'AMZN', 'MSFT'].forEach((symbol, s) => {
        for (let m = 1; m <= 8; m += 1) {
          const price = 20 + s * 15 + ((m * 7) % 11) + 0.25;
          lines.push(`${symbol},2001-${String(m).padStart(2, '0')}-01,${price}`);
          prices.push(price);
          bySymbol.set(symbol, [...(bySymbol.get(symbol) ?? []), price]);
        }
      });
      const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
      const shown = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 2 });
      const { page } = await signedInChat({ width, height }, scheme);
      await page
        .getByTestId('file-input')
        .setInputFiles([{ name: 'stocks.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n') + '\n') }]);
      await ask(page, 'What is the average price of the symbols?');
      await page
        .getByTestId('decision-card')
        .getByRole('button', { name: /^Analyse in this conversation only/ })
        .click();
      await page.waitForURL(/#\/c\//, { timeout: 30_000 });
      await idle(page);
      const first = (await page.getByTestId('assistant-message').allTextContents()).at(-1) ?? '';
      for (const [, symbolPrices] of bySymbol) expect(first).toContain(shown(mean(symbolPrices)));
      const card = page.getByTestId('interaction-card');
      await card.waitFor();
      expect(await card.textContent()).toContain('Average price per symbol, or average price overall?');
      await card.scrollIntoViewIfNeeded();
      await shot(page, `ask-back-${scheme}-${width}`);

      const before = await page.getByTestId('assistant-message').count();
      await card.getByRole('button', { name: 'Average price overall' }).click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="assistant-message"]').length > n, before, {
        timeout: 30_000,
      });
      await idle(page);
      const chosen = (await page.getByTestId('assistant-message').allTextContents()).at(-1) ?? '';
      expect(chosen).toContain(`${shown(mean(prices))} — average price`);
      expect(chosen).not.toContain(shown(mean(bySymbol.get('IBM')!)));
      expect(await page.getByTestId('interaction-card').count()).toBe(0);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
    },
    90_000,
  );

  it.each([
    ['light', 1100, 800],
    ['dark', 390, 844],
  ] as const)(
    'a monthly trend of an attached file draws columns in time order (%s, %ipx)',
    async (scheme, width, height) => {
      // Rows out of time order; five months, each amount known.
      const months = ['2024-03', '2024-01', '2024-05', '2024-02', '2024-04'];
      const lines = ['day,amount'];
      const totals = new Map<string, number>();
      months.forEach((month, m) => {
        for (let d = 1; d <= 4; d += 1) {
          const amount = (m + 1) * 10 + d;
          lines.push(`${month}-${String(d * 5).padStart(2, '0')},${amount}`);
          totals.set(month, (totals.get(month) ?? 0) + amount);
        }
      });
      const { page } = await signedInChat({ width, height }, scheme);
      await page
        .getByTestId('file-input')
        .setInputFiles([{ name: 'daily.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n') + '\n') }]);
      await ask(page, 'Show the monthly trend of amount');
      await page
        .getByTestId('decision-card')
        .getByRole('button', { name: /^Analyse in this conversation only/ })
        .click();
      const chart = page.getByTestId('rich-chart').last();
      await chart.waitFor({ timeout: 30_000 });
      await idle(page);
      expect(await chart.getAttribute('data-kind')).toBe('time');
      const labels = await chart.getByTestId('rich-column-label').allTextContents();
      expect(labels.map((l) => l.slice(0, 3))).toEqual(['Jan', 'Feb', 'Mar', 'Apr', 'May']);
      const heights = await chart
        .getByTestId('rich-bar')
        .evaluateAll((bars) => bars.map((b) => parseFloat((b as HTMLElement).style.height)));
      const ordered = [...months].sort().map((m) => totals.get(m)!);
      const largest = Math.max(...ordered);
      heights.forEach((h, i) => expect(h).toBeCloseTo((ordered[i] / largest) * 100, 2));
      expect(await chart.getByTestId('rich-chart-alt').textContent()).toContain(`2024-01: ${ordered[0].toLocaleString('en-US')}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
      await chart.scrollIntoViewIfNeeded();
      await shot(page, `trend-${scheme}-${width}`);
    },
    90_000,
  );

  it.each([
    ['light', 1100, 800],
    ['dark', 390, 844],
  ] as const)(
    'a report on a weather file has only its own measures and a chart per section (%s, %ipx)',
    async (scheme, width, height) => {
      const lines = ['date,precipitation,temp_max,wind,weather'];
      for (let d = 0; d < 140; d += 1) {
        const day = new Date(Date.UTC(2012, 0, 1 + d)).toISOString().slice(0, 10);
        lines.push(`${day},${(d % 3) * 0.75},${10 + (d % 10) * 0.5},${2 + (d % 5) * 0.3},${['rain', 'sun', 'fog'][d % 3]}`);
      }
      const { page } = await signedInChat({ width, height }, scheme);
      await page
        .getByTestId('file-input')
        .setInputFiles([{ name: 'seattle-weather.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n') + '\n') }]);
      await ask(page, 'Create a report from this data');
      await page
        .getByTestId('decision-card')
        .getByRole('button', { name: /^Analyse in this conversation only/ })
        .click();
      await page.waitForURL(/#\/c\//, { timeout: 30_000 });
      await idle(page);
      const answer = (await page.getByTestId('assistant-message').allTextContents()).at(-1) ?? '';
      expect(answer).toContain('seattle-weather.csv report');
      expect(answer).not.toMatch(/revenue|sales|dependence/i);

      await openRoute(page, stack.origin, '/reports');
      await page.getByTestId('report-card').first().waitFor();
      expect(await page.getByTestId('report-card').first().textContent()).not.toMatch(/(^|\s)_\S|\S_(\s|$)/);
      await page.getByRole('button', { name: 'View report' }).first().click();
      const viewer = page.getByTestId('report-viewer-body');
      await viewer.waitFor();
      expect(await viewer.textContent()).toContain('Average temp_max by month');
      expect(await viewer.getByTestId('rich-chart').count()).toBeGreaterThanOrEqual(3);
      await shot(page, `report-${scheme}-${width}`);
    },
    90_000,
  );
});
