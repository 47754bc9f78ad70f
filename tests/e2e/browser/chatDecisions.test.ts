// The decision gate and cards in Chromium against velmora-server: a denied approval, a file
// answered in the user's own words, a 400-row CSV imported for analytics with progress (all of it
// reaching the analyst) and then asked about, and the secure setup card, whose credentials reach
// the integration list and never a stored message.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  apiGetFromPage,
  createUser,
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

async function signedInChat(): Promise<{ page: Page; user: TestUser }> {
  const user = await createUser(stack.server);
  const page = await stack.newPage();
  await signInThroughUi(page, stack.origin, user);
  await page.getByTestId('chat-screen').waitFor();
  if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
  await page.getByTestId('verify-box').waitFor({ state: 'detached' });
  return { page, user };
}

async function ask(page: Page, question: string) {
  await page.getByTestId('composer-text').fill(question);
  await page.getByTestId('composer-text').press('Enter');
}

function agentRequests(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/ai/chat') && request.method() === 'POST') seen.push(request.postDataJSON().message);
  });
  return seen;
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

function salesCsv(rows: number): Buffer {
  const lines = ['order_id,region,amount'];
  for (let i = 1; i <= rows; i += 1) lines.push(`${i},${i % 2 ? 'North' : 'South'},${(i % 7) + 10}`);
  return Buffer.from(lines.join('\n') + '\n');
}

describe('decisions in the chat', () => {
  it('an action needs approval; a denial sends nothing to the agent', async () => {
    const { page } = await signedInChat();
    const sent = agentRequests(page);
    await ask(page, "delete last month's report");
    const card = page.getByTestId('decision-card');
    await card.waitFor();
    expect(await card.textContent()).toContain('Should I go ahead?');
    await card.getByRole('button', { name: /No, cancel/ }).click();
    await page.getByText('Cancelled — nothing was saved or changed.').waitFor();
    expect(await page.getByTestId('decision-card').count()).toBe(0);
    expect(sent).toEqual([]);
  });

  it('an approval left waiting is still there, with its question, after a visit to another screen', async () => {
    const { page } = await signedInChat();
    await ask(page, "delete last month's report");
    await page.getByTestId('decision-card').waitFor();
    await page.getByTestId('nav-reports').click();
    await page.getByTestId('screen-heading').waitFor();
    await page.goBack();
    const card = page.getByTestId('decision-card');
    await card.waitFor();
    expect(await card.textContent()).toContain('Should I go ahead?');
    expect(await page.locator('.chat-user-text').allTextContents()).toEqual(["delete last month's report"]);
    // Back on the chat, the side panel marks no other screen.
    expect(await page.locator('nav [aria-current="page"]').allTextContents()).not.toContain('Reports');
  });

  it('a file answered in the user’s own words is analysed for this conversation only', async () => {
    const { page } = await signedInChat();
    const bodies: { temporary: boolean; context: string }[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/ai/chat') && r.method() === 'POST') bodies.push(r.postDataJSON());
    });
    await page.getByTestId('file-input').setInputFiles([{ name: 'sales.csv', mimeType: 'text/csv', buffer: salesCsv(20) }]);
    await ask(page, 'What is in this file?');
    const card = page.getByTestId('decision-card');
    await card.waitFor();
    expect(await card.textContent()).toContain('What should I do with sales.csv?');
    await card.getByLabel('Answer in your own words').fill('just look at it here');
    await card.getByLabel('Answer in your own words').press('Enter');
    await page.getByTestId('assistant-message').nth(1).waitFor({ timeout: 30_000 });
    await idle(page);
    expect(bodies).toHaveLength(1);
    expect(bodies[0].temporary).toBe(true);
    expect(bodies[0].context).toContain('Attached file (temporary analysis only — NOT saved): sales.csv');
  });

  it('a 400-row CSV imported for analytics shows progress, then its question is answered', async () => {
    const { page } = await signedInChat();
    await page.getByTestId('file-input').setInputFiles([{ name: 'sales.csv', mimeType: 'text/csv', buffer: salesCsv(400) }]);
    await ask(page, 'What is the total amount?');
    await page
      .getByTestId('decision-card')
      .getByRole('button', { name: /^Import for analytics/ })
      .click();
    await page.waitForFunction(
      () => /Importing sales\.csv — \d+ of 300 rows/.test(document.querySelector('[data-testid="import-progress"]')?.textContent ?? ''),
      undefined,
      { timeout: 30_000, polling: 50 },
    );
    // The 300 stored rows first, then the whole file reaches the analyst.
    await page.getByText(/Imported sales — 400 of 400 rows, 3 fields · Analytics\./).waitFor({ timeout: 90_000 });
    await page.getByTestId('dataset-card').waitFor();
    await idle(page);
    let total = 0;
    for (let i = 1; i <= 400; i += 1) total += (i % 7) + 10;
    const answers = await page.getByTestId('assistant-message').allTextContents();
    expect(answers.at(-1)).toContain(total.toLocaleString('en-US'));
  }, 150_000);

  it('the secure setup card saves the integration without the credentials passing through the chat', async () => {
    const { page, user } = await signedInChat();
    await page.getByTestId('mode-chat').click();
    await ask(page, 'Help me connect SAP so you can read our orders');
    const card = page.getByTestId('secure-setup-card');
    await card.waitFor({ timeout: 30_000 });
    await card.getByLabel('Data endpoint URL').fill('https://sap.example.com/api/orders');
    await card.getByLabel('Client ID').fill('velmora-client');
    await card.getByLabel('Client secret').fill('s3cret-never-in-chat');
    await card.getByTestId('save-securely').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="user-message"]').length === 2, undefined, {
      timeout: 20_000,
    });
    await idle(page);
    expect(await page.locator('.chat-user-text').last().textContent()).toContain('I saved the secure configuration for SAP.');

    const settings = await apiGetFromPage(
      page,
      `/settings?userId=${user.userId}&organisationId=${user.organisationId}&settingKey=integrations_config&limit=1`,
    );
    const list = JSON.parse(
      typeof settings.documents[0].setting_value === 'string'
        ? settings.documents[0].setting_value
        : JSON.stringify(settings.documents[0].setting_value),
    );
    expect(list[0]).toMatchObject({
      name: 'SAP',
      type: 'sap',
      clientId: 'velmora-client',
      endpoints: [{ dataUrl: 'https://sap.example.com/api/orders' }],
    });

    const conversation = new URL(page.url()).hash.replace('#/c/', '').split('?')[0];
    const stored = await apiGetFromPage(page, `/ai/chat/messages?conversationId=${conversation}`);
    expect(JSON.stringify(stored)).not.toContain('s3cret-never-in-chat');
    expect(await page.content()).not.toContain('s3cret-never-in-chat');
  });
});
