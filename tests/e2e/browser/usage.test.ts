// The AI usage meter follows the usage record the server keeps for the workspace: notice at 75 %,
// warning at 95 %, limit reached at 120 %.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createUser, signInThroughUi, startBrowserStack, type BrowserStack } from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

const LIMIT = 1_000_000;

describe('AI usage meter', () => {
  it.each([
    [75, 'notice', '75%', '750K / 1.0M tokens', null],
    [95, 'warning', '95%', '950K / 1.0M tokens', 'Almost at the monthly AI limit'],
    [120, 'limit', 'Limit reached', '1.2M / 1.0M tokens', 'Monthly limit reached'],
  ])('at %d percent shows the %s level', async (percent, level, header, figures, note) => {
    const user = await createUser(stack.server);
    await stack.server.admin([
      'set-usage',
      '--organisation',
      user.organisationId!,
      '--plan',
      'free',
      '--limit',
      String(LIMIT),
      '--used',
      String((LIMIT * percent) / 100),
    ]);
    const page = await stack.newPage({ width: 1200 });
    await signInThroughUi(page, stack.origin, user);

    const meter = page.locator('[data-testid="ai-usage-meter"][data-variant="full"]');
    await meter.waitFor({ timeout: 20_000 });
    expect(await meter.getAttribute('data-level')).toBe(level);
    expect(await meter.getByTestId('ai-usage-level').textContent()).toBe(header);
    expect(await meter.getByTestId('ai-usage-figures').textContent()).toBe(figures);
    if (note) expect(await meter.getByTestId('ai-usage-note').textContent()).toContain(note);
    else expect(await meter.getByTestId('ai-usage-note').count()).toBe(0);
    expect(await meter.getByTestId('ai-usage-plans-link').getAttribute('href')).toBe(`${stack.server.portal}/account`);
  });

  it('picks up a changed record on its next refresh', async () => {
    const user = await createUser(stack.server);
    const set = (used: number) =>
      stack.server.admin([
        'set-usage',
        '--organisation',
        user.organisationId!,
        '--plan',
        'pro',
        '--limit',
        String(LIMIT),
        '--used',
        String(used),
      ]);
    await set(100_000);
    const page = await stack.newPage({ width: 1200 });
    await signInThroughUi(page, stack.origin, user);
    const meter = page.locator('[data-testid="ai-usage-meter"][data-variant="full"]');
    await meter.waitFor({ timeout: 20_000 });
    expect(await meter.getAttribute('data-level')).toBe('normal');
    await set(950_000);
    // The meter asks again every 20 seconds; no reload.
    await page.waitForFunction(
      () => document.querySelector('[data-testid="ai-usage-meter"][data-variant="full"]')?.getAttribute('data-level') === 'warning',
      undefined,
      { timeout: 30_000, polling: 200 },
    );
    expect(await meter.getByTestId('ai-usage-plans-link').textContent()).toBe('Manage plan');
  });
});
