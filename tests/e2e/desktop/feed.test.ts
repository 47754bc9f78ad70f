// The AI feed inside the real window: insights generated on the server from the workspace's
// records show with their counts, and "Investigate with agent" opens the prepared conversation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from './harness';

let desktop: Desktop;

beforeAll(async () => {
  desktop = await startDesktop({ server: true });
});

afterAll(async () => {
  await desktop?.stop();
});

const ENTRY = 'velmora://localhost/index.html';

const FILL = `
  const [selector, value] = args;
  const input = document.querySelector(selector);
  if (!input) throw new Error('no ' + selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;

const text = (testId: string) => `return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`;

describe('AI feed in the desktop shell', () => {
  it('shows the insights with their counts and hands one to the chat', async () => {
    const server = desktop.server!;
    const driver = desktop.driver;
    const password = 'correct-horse-42';
    const email = `feed-${Date.now().toString(36)}@example.test`;
    const user = await server.admin([
      'create-user',
      '--email',
      email,
      '--password',
      password,
      '--name',
      'Feed Desk',
      '--workspace',
      'Desk',
      '--role',
      'owner',
    ]);
    await server.admin(
      ['add-insights', '--organisation', user.organisationId],
      JSON.stringify([
        {
          title: 'Margin on product B fell below 12 %',
          severity: 'high',
          fingerprint: 'margin-b',
          recommended_actions: 'Check supplier prices',
        },
        { title: 'Old return wave', severity: 'low', status: 'resolved', fingerprint: 'returns' },
      ]),
    );

    await driver.navigate(`${ENTRY}#/auth`);
    await waitForEntryPage(driver);
    await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="signin-submit"]\')'), Boolean);
    await driver.executeAsync(FILL, '[data-testid="signin-email"]', email);
    await driver.executeAsync(FILL, '[data-testid="signin-password"]', password);
    await driver.click(await driver.findElement('[data-testid="signin-submit"]'));
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (hash) => !hash.startsWith('#/auth'),
    );

    await driver.navigate(`${ENTRY}#/feed`);
    await eventually(
      () => driver.execute<string | null>(text('feed-count-total')),
      (t) => !!t && t.includes('2'),
      20_000,
    );
    expect(await driver.execute<string | null>(text('feed-tab-open'))).toBe('Open (1)');
    expect(await driver.execute<string | null>(text('feed-tab-closed'))).toBe('Closed (1)');

    // Every address the router shows is recorded, so the hand-over is read even after the chat
    // has dropped "?q=" again.
    await driver.execute(`
      window.__addresses = [];
      for (const name of ['pushState', 'replaceState']) {
        const original = history[name].bind(history);
        history[name] = (data, unused, url) => {
          original(data, unused, url);
          window.__addresses.push(location.hash);
        };
      }
    `);
    await driver.click(await driver.findElement('[data-testid="insight-investigate"]'));
    const hash = await eventually(
      () => driver.execute<string>('return location.hash'),
      (h) => h.startsWith('#/c/'),
      20_000,
    );
    const conversationId = /^#\/c\/([^?]+)/.exec(hash)![1];
    const addresses = await driver.execute<string[]>('return window.__addresses');
    const handOver = addresses.find((a) => a.startsWith(`#/c/${conversationId}?`));
    expect(handOver, addresses.join(' ')).toBeDefined();
    const params = new URLSearchParams(handOver!.split('?')[1]);
    expect(params.get('q')).toBe(
      'Investigate this insight from the AI Feed: "Margin on product B fell below 12 %". Check the figures in the workspace\'s data, explain the likely cause, and suggest the next steps.',
    );
    expect(params.get('from')).toBe('feed');
    // The chat sent the prompt as the user's message of that conversation.
    const userText = await eventually(
      () =>
        driver.execute<string | null>(`return document.querySelector('[data-testid="user-message"] .chat-user-text')?.textContent ?? null`),
      (t) => t !== null,
    );
    expect(userText).toBe(params.get('q'));
  });
});
