// New insights reach a signed-in page: after the first (recording) run, an insight added on the
// server is announced by the next poll, which a return to visibility triggers at once, with a toast
// whose "View" opens the AI feed.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createUser, signInThroughUi, startBrowserStack, waitForRoute, type BrowserStack, type TestUser } from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

const seenKey = (user: TestUser) => `velmora_insight_seen:${user.organisationId}`;

/** The page's answer to the next insights poll. */
function nextPoll(page: Page) {
  return page.waitForResponse((r) => r.url().includes('/api/ai/insights') && r.request().method() === 'GET', { timeout: 20_000 });
}

/** What the window does when it comes back into view: the document becomes visible again. */
async function becomeVisible(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

async function addInsights(user: TestUser, insights: object[]) {
  return stack.server.admin(['add-insights', '--organisation', user.organisationId!], JSON.stringify(insights));
}

describe('insight announcements', () => {
  it('announce a new insight on the next poll with a toast whose "View" opens the feed', async () => {
    const user = await createUser(stack.server);
    await addInsights(user, [{ title: 'Older finding', severity: 'high', fingerprint: 'older' }]);
    const page = await stack.newPage();

    // First start for this workspace: everything fetched is recorded, nothing is announced.
    const firstPoll = nextPoll(page);
    await signInThroughUi(page, stack.origin, user);
    await firstPoll;
    await page.waitForFunction((key) => localStorage.getItem(key) !== null, seenKey(user));
    expect(JSON.parse((await page.evaluate((key) => localStorage.getItem(key), seenKey(user)))!)).toHaveProperty('older');

    // The next start of the frame is no longer a first start.
    const reloadPoll = nextPoll(page);
    await page.reload();
    await reloadPoll;

    await addInsights(user, [{ title: 'Stock of item A below reorder level', severity: 'high', status: 'new', fingerprint: 'stock-a' }]);
    const visiblePoll = nextPoll(page);
    await becomeVisible(page);
    await visiblePoll;

    const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'Stock of item A below reorder level' });
    await toast.waitFor({ timeout: 15_000 });
    expect(await toast.getByText('[HIGH] Stock of item A below reorder level').count()).toBe(1);
    // The insight already fetched by the first run was never announced.
    expect(await page.locator('[data-sonner-toast]').count()).toBe(1);
    await toast.getByRole('button', { name: 'View' }).click();
    await waitForRoute(page, '/feed');
    expect(new URL(page.url()).hash).toBe('#/feed');
  });
});
