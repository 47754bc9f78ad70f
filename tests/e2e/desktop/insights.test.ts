// A new insight, inside the desktop shell, reaches the desktop's notification daemon with the
// insight's title and its "[HIGH] title" line, next to the in-page toast.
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

/** Types into a controlled input the way a keyboard would: the value setter, then an input event. */
const FILL = `
  const [selector, value] = args;
  const input = document.querySelector(selector);
  if (!input) throw new Error('no ' + selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;

async function signIn(email: string, password: string) {
  const driver = desktop.driver;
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
}

describe('insight notifications in the desktop shell', () => {
  it('a fresh insight makes a desktop notification with the title and the "[HIGH] title" body', async () => {
    const server = desktop.server!;
    const password = 'correct-horse-42';
    const email = `desktop-${Date.now().toString(36)}@example.test`;
    const user = await server.admin([
      'create-user',
      '--email',
      email,
      '--password',
      password,
      '--name',
      'Desk Top',
      '--workspace',
      'Desk',
      '--role',
      'owner',
    ]);
    const seenKey = `velmora_insight_seen:${user.organisationId}`;
    await server.admin(
      ['add-insights', '--organisation', user.organisationId],
      JSON.stringify([{ title: 'Known before', severity: 'high', fingerprint: 'known' }]),
    );

    // The first run for the workspace records what it fetches and announces nothing.
    await signIn(email, password);
    await eventually(
      () => desktop.driver.execute<string | null>('return localStorage.getItem(arguments[0])', seenKey),
      (v) => !!v && v.includes('known'),
    );

    const title = 'Margin on product B fell below 12 %';
    await server.admin(
      ['add-insights', '--organisation', user.organisationId],
      JSON.stringify([{ title, severity: 'high', status: 'new', fingerprint: 'margin-b' }]),
    );
    // A new start of the frame polls at once and finds the insight fresh.
    await desktop.driver.navigate(`${ENTRY}#/`);
    await waitForEntryPage(desktop.driver);

    // Exactly one: the insight the first run recorded is never announced.
    const received = await eventually(
      () => desktop.notifications(),
      (list) => list.length > 0,
      30_000,
    );
    expect(received).toEqual([{ title, body: `[HIGH] ${title}` }]);
  });
});
