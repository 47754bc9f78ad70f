// Accounts in the real desktop window: sign-in without a human check, the plans link handed to the
// system opener while the window keeps its screen, the two signed-in markers in local storage
// across a restart of the app, until sign-out removes them, and joining a team's workspace with
// the code of an invitation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { committedEndpoints } from '../../support/stack';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from './harness';

const ENTRY = 'velmora://localhost/index.html';
const PASSWORD = 'correct-horse-42';

let desktop: Desktop;
let email = '';

beforeAll(async () => {
  desktop = await startDesktop({ server: true });
  email = `accounts-${Date.now().toString(36)}@example.test`;
  await desktop.server!.admin([
    'create-user',
    '--email',
    email,
    '--password',
    PASSWORD,
    '--name',
    'Desk User',
    '--workspace',
    'Desk Co',
    '--role',
    'owner',
  ]);
});

afterAll(async () => {
  await desktop?.stop();
});

/** Sets a controlled input the way typing does: the native value setter, then an input event. */
const FILL = `
  const [testId, value] = args;
  const input = document.querySelector('[data-testid="' + testId + '"]');
  if (!input) throw new Error('no ' + testId);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;

const present = (testId: string) => desktop.driver.execute<boolean>(`return !!document.querySelector('[data-testid="${testId}"]')`);
const hash = () => desktop.driver.execute<string>('return location.hash');
const stored = () =>
  desktop.driver.execute<{ token: string | null; user: string | null }>(
    'return { token: localStorage.getItem("velmora_token"), user: localStorage.getItem("velmora_user") }',
  );
const click = async (testId: string) => desktop.driver.click(await desktop.driver.findElement(`[data-testid="${testId}"]`));

describe('accounts in the desktop window', () => {
  it('signs in with no human check shown', async () => {
    const driver = desktop.driver;
    await driver.navigate(`${ENTRY}#/settings`);
    await waitForEntryPage(driver);
    await eventually(hash, (h) => h === '#/auth');
    await eventually(() => present('signin-submit'), Boolean);
    expect(await present('human-verification')).toBe(false);
    await driver.executeAsync(FILL, 'signin-email', email);
    await driver.executeAsync(FILL, 'signin-password', PASSWORD);
    await click('signin-submit');
    await eventually(() => present('app-frame'), Boolean);
    expect(await hash()).toBe('#/');
    expect(await stored()).toEqual({ token: 'appwrite-session', user: email });
  });

  it('"Plans & billing" reaches the system opener and the window stays on its screen', async () => {
    // The usage meter takes no space until its first answer and then pushes the navigation list
    // down; a click aimed before that lands on an entry above the one meant.
    await eventually(() => present('ai-usage-meter'), Boolean);
    await click('nav-reports');
    await eventually(hash, (h) => h === '#/reports');
    const before = await desktop.driver.url();
    await click('plans-link');
    const opened = await eventually(
      () => desktop.opened(),
      (urls) => urls.length > 0,
    );
    expect(opened).toEqual([`${committedEndpoints().PORTAL_URL}/account`]);
    expect(await desktop.driver.url()).toBe(before);
    expect(await desktop.driver.execute<string>('return document.querySelector(\'[data-testid="screen-heading"]\').textContent')).toBe(
      'Reports',
    );
  });

  it('keeps both markers over a restart; sign-out removes them for good', async () => {
    await desktop.restart();
    expect(await stored()).toEqual({ token: 'appwrite-session', user: email });
    await desktop.driver.navigate(`${ENTRY}#/`);
    await waitForEntryPage(desktop.driver);
    await eventually(() => present('app-frame'), Boolean);
    await click('sign-out');
    await eventually(hash, (h) => h === '#/auth');
    expect(await stored()).toEqual({ token: null, user: null });
    await desktop.restart();
    expect(await stored()).toEqual({ token: null, user: null });
  });
});

/** The owner asks the agent to invite `email` and approves, over HTTP as the page does; the answer's text. */
async function inviteAsOwner(ownerEmail: string, email: string): Promise<string> {
  const endpoints = committedEndpoints();
  const accounts = (path: string, init: RequestInit & { fallback?: string }) =>
    fetch(endpoints.APPWRITE_ENDPOINT + path, {
      ...init,
      headers: {
        'Content-Type': 'application/json',
        'X-Appwrite-Project': endpoints.APPWRITE_PROJECT_ID,
        ...(init.fallback ? { 'X-Fallback-Cookies': init.fallback } : {}),
      },
    });
  const session = await accounts('/account/sessions/email', {
    method: 'POST',
    body: JSON.stringify({ email: ownerEmail, password: PASSWORD }),
  });
  const fallback = session.headers.get('X-Fallback-Cookies') ?? '';
  const { jwt } = (await (await accounts('/account/jwts', { method: 'POST', body: '{}', fallback })).json()) as { jwt: string };
  const ask = async (message: string, conversationId: string | null) =>
    (
      await fetch(endpoints.API_URL + '/ai/chat', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Appwrite-JWT': jwt, Accept: 'text/event-stream' },
        body: JSON.stringify({ message, mode: 'agent', conversationId, source: 'velmora-agent', context: '', temporary: false }),
      })
    ).text();
  const first = await ask(`Invite ${email}`, null);
  return ask(`Yes, invite ${email}`, /"conversationId":"([^"]+)"/.exec(first)?.[1] ?? null);
}

describe('invitations in the desktop window', () => {
  it('an invited user who signed up joins the team only with the code', async () => {
    const invited = `invited-${Date.now().toString(36)}@example.test`;
    const code = /[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}/.exec(await inviteAsOwner(email, invited))?.[0];
    expect(code).toBeTruthy();
    await desktop.server!.admin(['create-user', '--email', invited, '--password', PASSWORD, '--name', 'Invited']);
    const driver = desktop.driver;
    await driver.navigate(`${ENTRY}#/`);
    await waitForEntryPage(driver);
    await eventually(() => present('signin-submit'), Boolean);
    await driver.executeAsync(FILL, 'signin-email', invited);
    await driver.executeAsync(FILL, 'signin-password', PASSWORD);
    await click('signin-submit');
    await eventually(hash, (h) => h === '#/onboarding');
    await click('onboarding-join-offer');
    await eventually(() => present('onboarding-invite-code'), Boolean);
    await driver.executeAsync(FILL, 'onboarding-invite-code', code!);
    await click('onboarding-join-submit');
    await eventually(() => present('app-frame'), Boolean);
    expect(await hash()).toBe('#/');
    await click('sign-out');
    await eventually(hash, (h) => h === '#/auth');
  });
});
