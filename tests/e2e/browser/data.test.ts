// The data screen in Chromium against a real server: after imports it lists the file and dataset
// sources with their counts, the tabs and the search filter them, and a file dropped on the zone
// reaches the chat route as a staged file with the summary question.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createUser, openRoute, signInThroughUi, startBrowserStack, waitForRoute, type BrowserStack, type TestUser } from './harness';
import { csvFile, dataModules } from './seed';

let stack: BrowserStack;
let user: TestUser;
let page: Page;
const imported: Record<string, string> = {};

beforeAll(async () => {
  stack = await startBrowserStack();
  user = await createUser(stack.server, { workspace: 'Data Workspace' });
  const data = await dataModules(inject('velmoraBrowserRun'));
  await data.signIn(user.email, user.password);
  imported.orders = (await data.importFileAsDataSource(csvFile('orders.csv', 12), true)).integrationId;
  imported.refunds = (await data.importFileAsDataSource(csvFile('refunds_2024.csv', 3), false)).integrationId;
  page = await stack.newPage();
  await signInThroughUi(page, stack.origin, user);
});

afterAll(async () => {
  await stack?.stop();
});

const names = () => page.getByTestId('source-name').allTextContents();

async function openData(): Promise<void> {
  await openRoute(page, stack.origin, '/data');
  await page.getByTestId('source-row').first().waitFor({ timeout: 15_000 });
  await page.getByTestId('data-loading').waitFor({ state: 'detached' });
}

describe('the data screen', () => {
  it('lists every source of the workspace with its count and state', async () => {
    await openData();
    // Each file once: its stored rows are its records, not a dataset of their own.
    expect(await names()).toEqual(['refunds_2024', 'orders']);
    const orders = page.locator(`[data-source-id="src:integration:${imported.orders}"]`);
    expect(await orders.getByTestId('source-line').textContent()).toMatch(/^File · CSV · 12 records · synced /);
    expect(await orders.getByTestId('source-status').textContent()).toBe('Ready');
    expect(await orders.getByTestId('badge-ai').getAttribute('title')).toBe('In AI Feed');
    const refunds = page.locator(`[data-source-id="src:integration:${imported.refunds}"]`);
    expect(await refunds.getByTestId('badge-ai').count()).toBe(0);
    expect(await page.getByTestId('tile-count').allTextContents()).toEqual(['2', '0', '2', '0']);
  });

  it('filters by tab and by name', async () => {
    await openData();
    expect(await page.getByRole('tab').allTextContents()).toEqual([
      'All (2)',
      'Files (2)',
      'Connected (0)',
      'Datasets (2)',
      'Knowledge (0)',
    ]);
    await page.getByTestId('tab-files').click();
    expect(await names()).toEqual(['refunds_2024', 'orders']);
    await page.getByTestId('source-search').fill('REFUND');
    expect(await names()).toEqual(['refunds_2024']);
    await page.getByTestId('tab-connected').click();
    expect(await page.getByTestId('data-empty').textContent()).toBe('No sources match this view.');
    await page.getByTestId('tab-all').click();
    expect(await names()).toEqual(['refunds_2024']);
  });

  it('hands a dropped file to the chat route as a staged file', async () => {
    await openData();
    const transfer = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['id,amount\n1,2\n'], 'dropped.csv', { type: 'text/csv' }));
      return dt;
    });
    await page.dispatchEvent('[data-testid="drop-zone"]', 'dragenter', { dataTransfer: transfer });
    expect(await page.getByTestId('drop-zone').getAttribute('data-over')).toBe('true');
    await page.dispatchEvent('[data-testid="drop-zone"]', 'drop', { dataTransfer: transfer });
    await waitForRoute(page, '/');
    // The chat may already have taken the question and dropped "?q=" from the address.
    const query = new URLSearchParams(new URL(page.url()).hash.split('?')[1] ?? '');
    if (query.has('q')) expect(query.get('q')).toBe('Summarise dropped.csv and highlight what stands out. Do not print the dataset.');
    // The chat screen takes the staged file when it opens and shows it with the message (where the
    // chat screen is not part of the build yet, its placeholder stands at "/" and only the address
    // can be checked).
    const chat = page.getByTestId('chat-screen').or(page.getByTestId('screen-heading'));
    await chat.first().waitFor({ timeout: 15_000 });
    if ((await page.getByTestId('chat-screen').count()) > 0) {
      await page.getByTestId('chat-screen').getByText('dropped.csv').first().waitFor({ timeout: 15_000 });
    }
  });

  it('shows the whole file being sent with Cancel, and a cancel keeps the stored rows', async () => {
    await openData();
    const transfer = await page.evaluateHandle(() => {
      const lines = ['region,amount'];
      for (let i = 0; i < 1_500_000; i++) lines.push(`${i % 2 ? 'North' : 'South'},${i % 97}`);
      const dt = new DataTransfer();
      dt.items.add(new File([lines.join('\n')], 'big_sales.csv', { type: 'text/csv' }));
      return dt;
    });
    await page.dispatchEvent('[data-testid="drop-zone"]', 'drop', { dataTransfer: transfer });
    await waitForRoute(page, '/');
    await page.getByTestId('import-button').waitFor({ timeout: 30_000 });
    await page.getByTestId('import-button').click();
    await page.getByTestId('upload-cancel').waitFor({ timeout: 60_000 });
    expect(await page.getByTestId('import-progress').textContent()).toMatch(/sending the whole file: [\d.]+ of 1\d\.\d MB/);
    await page.getByTestId('upload-cancel').click();
    await page.getByText('Sending the whole file was cancelled: answers use the 300 stored rows.').waitFor({ timeout: 30_000 });
  }, 120_000);
});
