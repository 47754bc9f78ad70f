// The integrations screen in Chromium against a real velmora-server and a fake business system on
// loopback: create an integration, Test, Fetch, see its records in Data, disable it, delete it, and
// find the audit entries in order. Screenshots of the screen (wide and narrow, light and dark) go
// to $VELMORA_SHOTS when set.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { apiGetFromPage, createUser, openRoute, signInThroughUi, startBrowserStack, type BrowserStack, type TestUser } from './harness';
import { FAKE_CLIENT_ID, FAKE_CLIENT_SECRET, startFakeBusinessSystem, type FakeBusinessSystem } from '../../integration/fakeBusinessSystem';

let stack: BrowserStack;
let fake: FakeBusinessSystem;
let user: TestUser;

beforeAll(async () => {
  fake = await startFakeBusinessSystem();
  stack = await startBrowserStack({ extraArgs: ['--integrations-allow-private', '--integrations-allow-http'] });
  user = await createUser(stack.server, { workspace: 'Integrations Ltd' });
});

afterAll(async () => {
  await stack?.stop();
  await fake?.stop();
});

async function shoot(page: Page, name: string) {
  const dir = process.env.VELMORA_SHOTS;
  if (dir) await page.screenshot({ path: `${dir}/${name}.png`, fullPage: true });
}

const card = (page: Page, name: string) => page.getByTestId('integration-card').filter({ hasText: name });

describe('the integrations screen', () => {
  test('create, Test, Fetch, see the records in Data, disable, delete; the audit entries in order', async () => {
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await openRoute(page, stack.origin, '/integrations');
    await expect.poll(() => page.getByTestId('integrations-empty').isVisible()).toBe(true);

    await page.getByTestId('new-integration').click();
    await page.getByTestId('field-name').fill('Sales ERP');
    await page.getByTestId('field-tokenUrl').fill(fake.url('/oauth/token'));
    await page.getByTestId('field-clientId').fill(FAKE_CLIENT_ID);
    await page.getByTestId('field-clientSecret').fill(FAKE_CLIENT_SECRET);
    await page.getByTestId('field-ai_objective').fill('Track sales orders and revenue');
    await page.getByTestId('endpoint-label').fill('Orders');
    await page.getByTestId('endpoint-dataUrl').fill(fake.url('/orders'));
    await page.getByTestId('endpoint-method').selectOption('GET');
    await page.getByTestId('endpoint-dataType').fill('orders');
    await shoot(page, 'integrations-editor-light-1100');
    await page.getByTestId('editor-save').click();
    await expect.poll(() => page.getByTestId('integration-editor').count()).toBe(0);
    const erp = card(page, 'Sales ERP');
    await expect.poll(() => erp.getByTestId('integration-line').textContent()).toBe('custom · 1 endpoint · last synced never');

    await erp.getByTestId('action-test').click();
    await expect
      .poll(() => erp.getByTestId('integration-result').textContent(), { timeout: 15_000 })
      .toMatch(/^Connection verified — Orders: 3 sample rows, \d+ms$/);
    await erp.getByTestId('action-fetch').click();
    await expect
      .poll(() => erp.getByTestId('integration-result').textContent(), { timeout: 15_000 })
      .toBe('Fetched and stored 7 record(s).');
    await expect.poll(() => erp.getByTestId('integration-line').textContent()).not.toContain('never');
    await shoot(page, 'integrations-light-1100');

    await openRoute(page, stack.origin, '/data');
    const row = page.getByTestId('source-row').filter({ hasText: 'Orders' });
    await expect.poll(() => row.getByTestId('source-line').textContent(), { timeout: 15_000 }).toContain('7 records');

    await openRoute(page, stack.origin, '/integrations');
    await card(page, 'Sales ERP').getByTestId('action-toggle').click();
    await expect.poll(() => card(page, 'Sales ERP').getByTestId('integration-state').textContent()).toBe('disabled');

    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('Delete "Sales ERP"? This removes its configuration from your workspace.');
      void dialog.accept();
    });
    await card(page, 'Sales ERP').getByTestId('action-delete').click();
    await expect.poll(() => page.getByTestId('integrations-empty').isVisible()).toBe(true);

    const log = await apiGetFromPage(page, '/agent/audit?limit=25');
    expect(log.data.map((entry: { action: string }) => entry.action)).toEqual([
      'integration.config_delete',
      'integration.disable',
      'integration.config_save',
    ]);
    expect(JSON.stringify(log)).not.toContain(FAKE_CLIENT_SECRET);
  });

  test('a wrong secret shows the service sentence in red under the integration', async () => {
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await openRoute(page, stack.origin, '/integrations');
    await page.getByTestId('new-integration').click();
    await page.getByTestId('field-name').fill('Warehouse');
    await page.getByTestId('field-type').selectOption('sap');
    await page.getByTestId('field-tokenUrl').fill(fake.url('/oauth/token'));
    await page.getByTestId('field-clientId').fill(FAKE_CLIENT_ID);
    await page.getByTestId('field-clientSecret').fill('not-the-secret');
    await page.getByTestId('endpoint-label').fill('Customers');
    await page.getByTestId('endpoint-dataUrl').fill(fake.url('/customers'));
    await page.getByTestId('endpoint-responsePath').fill('results');
    await page.getByTestId('editor-save').click();
    const warehouse = card(page, 'Warehouse');
    await warehouse.getByTestId('action-test').click();
    await expect
      .poll(() => warehouse.getByTestId('integration-result').textContent(), { timeout: 15_000 })
      .toBe('Customers: The token endpoint refused the client credentials (401).');

    for (const [width, height] of [
      [1100, 800],
      [390, 844],
    ]) {
      for (const scheme of ['light', 'dark'] as const) {
        const shot = await stack.newPage({ width, height, colorScheme: scheme });
        await signInThroughUi(shot, stack.origin, user);
        await openRoute(shot, stack.origin, '/integrations');
        await card(shot, 'Warehouse').waitFor();
        await card(shot, 'Warehouse').getByTestId('action-test').click();
        await card(shot, 'Warehouse').getByTestId('integration-result').waitFor({ timeout: 15_000 });
        await shoot(shot, `integrations-${scheme}-${width}`);
        await shot.getByTestId('action-edit').first().click();
        const dir = process.env.VELMORA_SHOTS;
        await shot.getByTestId('endpoint-editor').first().scrollIntoViewIfNeeded();
        if (dir) await shot.screenshot({ path: `${dir}/integrations-editor-${scheme}-${width}.png` });
        const overflow = await shot.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        expect(overflow).toBeLessThanOrEqual(0);
      }
    }
  });
});
