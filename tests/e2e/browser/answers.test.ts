// History and reports in Chromium against a real server: conversations made by real agent
// requests are listed newest first with their labels, renamed, deleted, reopened and found by a
// word of their answer, and one started elsewhere shows up after a focus change; a report added
// with the admin command is listed, viewed, downloaded (the file read back) and deleted; hostile
// conversation names and report bodies run nothing. VELMORA_SHOTS=dir keeps screenshots.
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { inject } from 'vitest';
import {
  accountsFromPage,
  createUser,
  firstUserMessage,
  openRoute,
  verifyChatTab,
  signInThroughUi,
  startBrowserStack,
  waitForRoute,
  type BrowserStack,
  type TestUser,
} from './harness';
import { TEXT_VECTORS, TRAP_SCRIPT, hostileReportBodies } from './hostileInputs';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

/** One agent request from inside the page, as the chat makes it; resolves with the conversation id. */
async function askAgent(page: Page, question: string): Promise<string> {
  const { API_URL } = inject('velmoraBrowserRun').endpoints;
  const { jwt } = await accountsFromPage(page, 'POST', '/account/jwts', {});
  return page.evaluate(
    async ({ url, jwt, question }) => {
      const res = await fetch(`${url}/ai/chat`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Appwrite-JWT': jwt, Accept: 'text/event-stream' },
        body: JSON.stringify({
          message: question,
          context: '',
          temporary: false,
          conversationId: null,
          workspaceId: 'all',
          source: 'velmora-agent',
          mode: 'chat',
        }),
      });
      const text = await res.text();
      const match = /"conversationId":"([^"]+)"/.exec(text);
      if (!match) throw new Error(`no conversation id in ${text.slice(0, 300)}`);
      return match[1];
    },
    { url: API_URL, jwt, question },
  );
}

async function serviceFromPage(page: Page, method: string, path: string, body?: unknown): Promise<any> {
  const { API_URL } = inject('velmoraBrowserRun').endpoints;
  const { jwt } = await accountsFromPage(page, 'POST', '/account/jwts', {});
  return page.evaluate(
    async ({ url, jwt, method, body }) => {
      const res = await fetch(url, {
        method,
        headers: { 'Content-Type': 'application/json', 'X-Appwrite-JWT': jwt },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    { url: API_URL + path, jwt, method, body },
  );
}

const rowNames = (page: Page) => page.getByTestId('history-name').allTextContents();

async function shoot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELMORA_SHOTS;
  if (!dir) return;
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(150);
    await page.screenshot({ path: `${dir}/${name}-${page.viewportSize()!.width}-${scheme}.png` });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

describe('history', () => {
  let user: TestUser;
  let page: Page;
  const ids: string[] = [];

  beforeAll(async () => {
    user = await createUser(stack.server);
    page = await stack.newPage({ width: 1100, height: 800 });
    await page.addInitScript(TRAP_SCRIPT);
    await signInThroughUi(page, stack.origin, user);
    for (const question of [
      'How many orders did we have last month?',
      'Summarise my data sources',
      'What is our plan and billing status?',
    ]) {
      ids.push(await askAgent(page, question));
    }
  });

  it('lists the conversations newest first with the Agent label', async () => {
    await openRoute(page, stack.origin, '/sessions');
    await expect
      .poll(() => rowNames(page))
      .toEqual(['What is our plan and billing status?', 'Summarise my data sources', 'How many orders did we have last month?']);
    expect(await page.getByTestId('history-badge').allTextContents()).toEqual(['Agent', 'Agent', 'Agent']);
    await shoot(page, 'history');
    await page.setViewportSize({ width: 390, height: 844 });
    await shoot(page, 'history');
    await page.setViewportSize({ width: 1100, height: 800 });
  });

  it('renames a conversation, on the server too', async () => {
    const row = page.getByTestId('history-row').filter({ hasText: 'Summarise my data sources' });
    await row.getByTestId('history-rename').click();
    await page.getByTestId('history-rename-input').fill('Data sources overview');
    await page.getByTestId('history-rename-input').press('Enter');
    await expect.poll(() => rowNames(page)).toContain('Data sources overview');
    const listed = await serviceFromPage(page, 'GET', '/ai/chat/conversations?source=all');
    expect(listed.body.data.map((c: { name: string }) => c.name)).toContain('Data sources overview');
  });

  it('finds a conversation by a word of its answer and shows the match', async () => {
    const messages = await serviceFromPage(page, 'GET', `/ai/chat/messages?conversationId=${ids[0]}`);
    const answer: string = messages.body.data[0].answer;
    const word = answer.match(/[A-Za-z]{6,}/g)!.find((w) => !/orders|month/i.test(w))!;
    await page.getByTestId('history-search').fill(word);
    await expect.poll(() => page.getByTestId('session-match').count()).toBeGreaterThan(0);
    const match = page
      .getByTestId('history-row')
      .filter({ has: page.getByTestId('session-match') })
      .first();
    expect(await match.getByTestId('session-match').textContent()).toMatch(/^(Answer|Question):/);
    expect(await match.locator('mark').first().textContent()).toMatch(new RegExp(word.slice(0, 3), 'i'));
    await page.getByTestId('history-search').fill('');
  });

  it('shows a conversation started elsewhere after the window regains focus', async () => {
    const other = await stack.newPage();
    await signInThroughUi(other, stack.origin, user);
    await askAgent(other, 'Invite a team member by email');
    await other.close();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => rowNames(page)).toContain('Invite a team member by email');
    expect((await rowNames(page))[0]).toBe('Invite a team member by email');
  });

  it('deletes with a few seconds to undo, then on the server too', async () => {
    let asked = false;
    page.once('dialog', (dialog) => {
      asked = true;
      void dialog.dismiss();
    });
    const row = page.getByTestId('history-row').filter({ hasText: 'How many orders' });
    await row.getByTestId('history-delete').click();
    await expect.poll(() => rowNames(page)).not.toContain('How many orders did we have last month?');
    await page.getByTestId('history-undo').click();
    await expect.poll(() => rowNames(page)).toContain('How many orders did we have last month?');
    await page.getByTestId('history-row').filter({ hasText: 'How many orders' }).getByTestId('history-delete').click();
    await page.getByTestId('history-undo-line').waitFor({ state: 'detached', timeout: 15_000 });
    const listed = await serviceFromPage(page, 'GET', '/ai/chat/conversations?source=all');
    expect(listed.body.data.map((c: { id: string }) => c.id)).not.toContain(ids[0]);
    expect(asked).toBe(false);
  });

  it('reopens a conversation in the chat', async () => {
    await page.getByTestId('history-row').filter({ hasText: 'Data sources overview' }).getByTestId('history-open').click();
    await waitForRoute(page, `/c/${ids[1]}`);
  });

  it('a hostile conversation name stays text', async () => {
    const name = TEXT_VECTORS.join(' ');
    const renamed = await serviceFromPage(page, 'POST', `/ai/chat/conversations/${ids[2]}/name`, { name: name.slice(0, 200) });
    expect(renamed.status).toBe(200);
    await openRoute(page, stack.origin, '/sessions');
    await expect.poll(() => rowNames(page)).toContain(name.slice(0, 200));
    await page.getByTestId('history-row').first().hover();
    expect(await page.evaluate(() => (window as unknown as { __hits: string[] }).__hits)).toEqual([]);
  });
});

describe('reports', () => {
  let user: TestUser;
  let page: Page;

  beforeAll(async () => {
    user = await createUser(stack.server);
    page = await stack.newPage({ width: 1100, height: 800 });
    await page.addInitScript(TRAP_SCRIPT);
    await signInThroughUi(page, stack.origin, user);
  });

  it('lists, views, downloads and deletes a report added with the admin command', async () => {
    const body = {
      title: 'Q3 Sales / EMEA!',
      period: 'Q3 2026',
      summary: 'Revenue grew in every region.',
      components: [
        { type: 'metric', title: 'Revenue', value: '$4.2M', description: 'up 4 %' },
        {
          type: 'table',
          title: 'By region',
          columns: ['Region', 'Revenue'],
          rows: [
            { Region: 'North', Revenue: '1.2M' },
            { Region: 'South | East', Revenue: '0.9M' },
          ],
        },
      ],
      insights: ['North leads'],
    };
    const added = await stack.server.admin(['add-report', '--user', user.userId], JSON.stringify(body));
    await openRoute(page, stack.origin, '/reports');
    const card = page.getByTestId('report-card').filter({ hasText: 'Q3 Sales / EMEA!' });
    await expect.poll(() => card.count()).toBe(1);
    expect(await card.textContent()).toContain('Q3 2026');
    expect(await card.getByTestId('report-preview').textContent()).toContain('Revenue grew in every region.');
    await shoot(page, 'reports');

    await card.getByTestId('report-view').click();
    const viewer = page.getByTestId('report-viewer');
    expect(await viewer.getByTestId('report-viewer-title').textContent()).toBe('Q3 Sales / EMEA!');
    expect(await viewer.locator('table td').allTextContents()).toEqual(['North', '1.2M', 'South | East', '0.9M']);
    await shoot(page, 'report-viewer');
    await page.setViewportSize({ width: 390, height: 844 });
    await shoot(page, 'report-viewer');
    await page.setViewportSize({ width: 1100, height: 800 });

    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.origin });
    await viewer.getByTestId('copy-table').click();
    await expect.poll(() => viewer.getByTestId('copy-table').textContent()).toContain('Copied');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Region\tRevenue\nNorth\t1.2M\nSouth | East\t0.9M');

    const download = page.waitForEvent('download');
    await viewer.getByTestId('report-viewer-download').click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('q3-sales-emea.md');
    const text = readFileSync((await file.path())!, 'utf8');
    expect(text.split('\n').slice(0, 3)).toEqual(['# Q3 Sales / EMEA!', '', '_Q3 2026_']);
    expect(text).toContain('| South \\| East | 0.9M |');

    // A click outside the panel closes the viewer.
    await page.mouse.click(5, 5);
    await expect.poll(() => viewer.count()).toBe(0);
    await page.setViewportSize({ width: 390, height: 844 });
    await shoot(page, 'reports');
    await page.setViewportSize({ width: 1100, height: 800 });

    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('Delete “Q3 Sales / EMEA!”? This cannot be undone.');
      void dialog.accept();
    });
    await card.getByTestId('report-delete').click();
    await expect.poll(() => card.count()).toBe(0);
    const listed = await serviceFromPage(page, 'GET', `/reports?userId=${user.userId}&limit=100`);
    expect(listed.body.documents.map((d: { $id: string }) => d.$id)).not.toContain(added.$id);
  });

  it('hands over to the chat with the request for a new report', async () => {
    await verifyChatTab(page, stack.origin);
    await openRoute(page, stack.origin, '/reports');
    await page.getByTestId('reports-create').click();
    // Whether or not the address still shows "?q=", the chat has the whole request as the user's
    // first message: a button that hands over nothing (or a shortened text) leaves it empty.
    const request =
      'Create a business report from my live workspace data. First inspect the available sources and decide the most useful metrics, trends, anomalies, and recommendations. Show the report in chat and save it to Reports when complete. Ask me a concise question only if you need a decision before proceeding.';
    expect(await firstUserMessage(page)).toBe(request);
  });

  it('hostile report bodies run nothing in the list and the viewer', async () => {
    for (const body of hostileReportBodies()) {
      await stack.server.admin(
        ['add-report', '--user', user.userId, '--title', TEXT_VECTORS[0]],
        typeof body === 'string' ? body : JSON.stringify(body),
      );
    }
    await openRoute(page, stack.origin, '/reports');
    await expect.poll(() => page.getByTestId('report-card').count()).toBe(2);
    for (const card of await page.getByTestId('report-card').all()) {
      await card.getByTestId('report-view').click();
      await page
        .getByTestId('report-viewer')
        .locator('a')
        .evaluateAll((links) => links.forEach((a) => (a as HTMLAnchorElement).click()));
      await page.waitForTimeout(200);
      await page.getByTestId('report-viewer-close').click();
    }
    expect(await page.evaluate(() => (window as unknown as { __hits: string[] }).__hits)).toEqual([]);
  });
});
