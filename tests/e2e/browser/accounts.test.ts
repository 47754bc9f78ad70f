// Accounts and navigation in a real browser against a real server: the two ways to create an
// account, onboarding, sign-out and sign-in, the guard's redirects and what they leave in the
// history, and the two layouts of the frame.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import {
  accountsFromPage,
  apiGetFromPage,
  createUser,
  currentRoute,
  localStorageItem,
  openRoute,
  passVerification,
  routesBehind,
  signInThroughUi,
  startBrowserStack,
  uniqueEmail,
  waitForRoute,
  workspaceIdFromPage,
  type BrowserStack,
} from './harness';

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

/** With VELMORA_SCREENSHOTS=dir, a picture of the window. */
async function shot(page: Page, name: string) {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` });
}

async function heading(page: Page): Promise<string> {
  return (await page.getByTestId('screen-heading').textContent()) ?? '';
}

describe('creating an account', () => {
  it('with the form: the account and its workspace are made and the user lands in the frame', async () => {
    const page = await stack.newPage();
    const email = uniqueEmail('form');
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-mode-toggle').click();
    await page.getByTestId('signin-name').fill('Grace Hopper');
    await page.getByTestId('signin-organisation').fill('Compilers Ltd');
    await page.getByTestId('signin-email').fill(email);
    await page.getByTestId('signin-password').fill('a-strong-password');
    await passVerification(page);
    await page.getByTestId('signin-submit').click();
    await page.getByTestId('app-frame').waitFor();
    expect(currentRoute(page)).toBe('/');
    expect(await localStorageItem(page, 'velmora_token')).toBe('appwrite-session');
    expect(await localStorageItem(page, 'velmora_user')).toBe(email);
    expect(await workspaceIdFromPage(page)).toBeTruthy();
  });

  it('with the form but a taken e-mail: the service message shows and a new check is asked for', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-mode-toggle').click();
    await page.getByTestId('signin-email').fill(user.email);
    await page.getByTestId('signin-password').fill('another-password');
    await passVerification(page);
    await page.getByTestId('signin-submit').click();
    await expect.poll(() => page.getByTestId('signin-error').textContent()).toMatch(/exists|already/i);
    expect(currentRoute(page)).toBe('/auth');
    // The used check is gone: the button waits for the fresh one.
    expect(await page.getByTestId('signin-submit').isDisabled()).toBe(true);
    await expect.poll(() => page.getByTestId('fake-recaptcha').count()).toBe(1);
    await passVerification(page);
    expect(await page.getByTestId('signin-submit').isEnabled()).toBe(true);
  });

  it('by conversation: the password shows as at most 12 bullets, then the user is signed in without "/register" behind', async () => {
    const page = await stack.newPage();
    const email = uniqueEmail('chat');
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-mode-toggle').click();
    await page.getByTestId('signin-register-chat').click();
    await waitForRoute(page, '/register');
    await page.getByTestId('register-overlay').waitFor();
    await passVerification(page);
    await page.getByTestId('register-message-agent').first().waitFor();
    const say = async (text: string, agentCount: number) => {
      await page.getByTestId('register-input').fill(text);
      await page.getByTestId('register-input').press('Enter');
      await expect.poll(() => page.getByTestId('register-message-agent').count()).toBe(agentCount);
    };
    await say('Ada Lovelace', 2);
    await say(email, 3);
    await say('Analytical Engines', 4);
    expect(await page.getByTestId('register-input').getAttribute('placeholder')).toBe('Password (at least 8 characters)');
    const password = 'a-password-of-many-characters';
    await say(password, 5);
    // Typed a second time to confirm it, masked the same way.
    await page.getByTestId('register-input').fill(password);
    await page.getByTestId('register-send').click();
    await page.getByTestId('register-finished').waitFor();
    const users = await page.getByTestId('register-message-user').allTextContents();
    expect(users).toEqual(['Ada Lovelace', email, 'Analytical Engines', '•'.repeat(12), '•'.repeat(12)]);
    expect(await page.content()).not.toContain(password);
    expect(await page.getByTestId('register-finished').textContent()).toContain('Account ready for Analytical Engines');
    await page.getByTestId('app-frame').waitFor();
    expect(currentRoute(page)).toBe('/');
    const behind = await routesBehind(page, stack.origin);
    expect(behind).not.toContain('/register');
    expect(behind).toEqual(['/auth']);
  });
});

describe('onboarding', () => {
  it('a user without a workspace is sent there, creates one and lands in the frame with the context stored', async () => {
    const user = await createUser(stack.server, { workspace: null });
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await waitForRoute(page, '/onboarding');
    await page.getByTestId('onboarding-company').fill('  Northwind Traders  ');
    await page.getByTestId('onboarding-continue').click();
    await page.getByTestId('onboarding-description').fill('We import and sell speciality foods.');
    await page.getByTestId('onboarding-finish').click();
    await page.getByTestId('app-frame').waitFor();
    expect(currentRoute(page)).toBe('/');
    expect(await localStorageItem(page, 'velmora_onboarded')).toBe('true');
    const workspace = await workspaceIdFromPage(page);
    expect(workspace).toMatch(/^[0-9a-f]{20}$/);
    const settings = JSON.stringify(await apiGetFromPage(page, `/settings?organisationId=${workspace}&settingKey=workspace_context`));
    expect(settings).toContain('Northwind Traders');
    expect(settings).toContain('We import and sell speciality foods.');
    expect(settings).not.toContain('  Northwind');
  });
});

/** The owner's agent invites `email` and the owner approves; the answer's text (the code is in it: no SMTP here). */
async function inviteThroughTheAgent(page: Page, email: string): Promise<string> {
  const { jwt } = await accountsFromPage(page, 'POST', '/account/jwts', {});
  const { endpoints } = inject('velmoraBrowserRun');
  return page.evaluate(
    async ({ url, jwt, email }) => {
      const ask = async (message: string, conversationId: string | null) => {
        const res = await fetch(url, {
          method: 'POST',
          headers: { 'X-Appwrite-JWT': jwt, 'Content-Type': 'application/json', Accept: 'text/event-stream' },
          body: JSON.stringify({ message, mode: 'agent', conversationId, source: 'velmora-agent', context: '', temporary: false }),
        });
        return res.text();
      };
      const first = await ask(`Invite ${email}`, null);
      const conversation = /"conversationId":"([^"]+)"/.exec(first)?.[1] ?? null;
      return ask(`Yes, invite ${email}`, conversation);
    },
    { url: endpoints.API_URL + '/ai/chat', jwt, email },
  );
}

describe('invitations', () => {
  it('signing up with the invited address joins nothing; the code from the invitation joins the team', async () => {
    const owner = await createUser(stack.server, { workspace: 'Harbour Tea' });
    const ownerPage = await stack.newPage();
    await signInThroughUi(ownerPage, stack.origin, owner);
    await ownerPage.getByTestId('app-frame').waitFor();
    const invited = uniqueEmail('invited');
    const answer = await inviteThroughTheAgent(ownerPage, invited);
    const code = /[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}/.exec(answer)?.[0];
    expect(code, answer).toBeTruthy();

    // The address registered without the code: onboarding, not the team's workspace.
    const user = await createUser(stack.server, { workspace: null, email: invited });
    const page = await stack.newPage({ width: 390, height: 844 });
    await signInThroughUi(page, stack.origin, user);
    await waitForRoute(page, '/onboarding');
    await page.getByTestId('onboarding-join-offer').waitFor();
    await shot(page, 'onboarding-offer-light-390');
    await page.getByTestId('onboarding-join-offer').click();
    await page.getByTestId('onboarding-invite-code').fill('AAAA-BBBB-CCCC');
    await page.getByTestId('onboarding-join-submit').click();
    await page.getByTestId('onboarding-join-error').waitFor();
    expect(await page.getByTestId('onboarding-join-error').textContent()).toContain('That invitation code is not right.');
    await shot(page, 'onboarding-join-light-390');
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await shot(page, 'onboarding-join-dark-1100');

    await page.getByTestId('onboarding-invite-code').fill(code!.toLowerCase());
    await page.getByTestId('onboarding-join-submit').click();
    await page.getByTestId('app-frame').waitFor();
    expect(currentRoute(page)).toBe('/');
    expect(await workspaceIdFromPage(page)).toBe(owner.organisationId);
  });
});

describe('session', () => {
  it('signs out (both markers gone) and signs in again', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    // The router shows a new route in a transition, after the click has returned: wait for the
    // screen instead of reading the heading at once.
    await page.getByTestId('nav-settings').click();
    await waitForRoute(page, '/settings');
    await expect.poll(() => heading(page)).toBe('Settings');
    await page.getByTestId('sign-out').click();
    await waitForRoute(page, '/auth');
    expect(await localStorageItem(page, 'velmora_token')).toBeNull();
    expect(await localStorageItem(page, 'velmora_user')).toBeNull();
    // The session is really gone: a guarded route sends the visitor back to sign-in.
    await openRoute(page, stack.origin, '/data');
    await waitForRoute(page, '/auth');
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    expect(await localStorageItem(page, 'velmora_user')).toBe(user.email);
  });

  it('a wrong password is refused with the backend message and keeps the fields', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-email').fill(user.email);
    await page.getByTestId('signin-password').fill('not-the-password');
    await passVerification(page);
    await page.getByTestId('signin-submit').click();
    await expect.poll(async () => (await page.getByTestId('signin-error').textContent())?.length ?? 0).toBeGreaterThan(0);
    expect(await page.getByTestId('signin-email').inputValue()).toBe(user.email);
    expect(currentRoute(page)).toBe('/auth');
  });

  it('a guarded route without a session ends on "/auth" with no history entry for it', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/reports');
    await waitForRoute(page, '/auth');
    await page.getByTestId('signin-screen').waitFor();
    expect(await routesBehind(page, stack.origin)).toEqual([]);
  });

  it.each([
    ['an unknown route', '/no/such/screen'],
    ['an empty fragment', ''],
  ])('%s ends on "/" for a member', async (_case, route) => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    await page.goto(`${stack.origin}/${route ? `#${route}` : ''}`);
    await waitForRoute(page, '/');
    await page.getByTestId('app-frame').waitFor();
    await expect.poll(() => heading(page)).toBe('New Chat');
  });

  it('an unknown route without a session ends on "/auth"', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/no/such/screen');
    await waitForRoute(page, '/auth');
  });
});

describe('layouts', () => {
  it('resizing across 768 pixels switches between side panel and header with drawer, keeping the screen', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 1024, height: 760 });
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    await page.getByTestId('nav-knowledge').click();
    await waitForRoute(page, '/knowledge');
    const wide = async () => ({
      header: await page.getByTestId('frame-header').isVisible(),
      sidebar: await page.getByTestId('sidebar').isVisible(),
    });
    expect(await wide()).toEqual({ header: false, sidebar: true });
    const box = await page.getByTestId('sidebar').boundingBox();
    expect(box?.width).toBe(256);

    await page.setViewportSize({ width: 767, height: 760 });
    await expect.poll(wide).toEqual({ header: true, sidebar: false });
    expect(currentRoute(page)).toBe('/knowledge');
    await expect.poll(() => heading(page)).toBe('Knowledge');
    expect((await page.getByTestId('frame-header').boundingBox())?.height).toBe(56);

    await page.getByRole('button', { name: 'Open navigation' }).click();
    await expect.poll(() => page.getByTestId('sidebar').isVisible()).toBe(true);
    await page.getByTestId('drawer-backdrop').waitFor();
    await page.getByTestId('nav-reports').click();
    await waitForRoute(page, '/reports');
    await expect.poll(() => page.getByTestId('sidebar').isVisible()).toBe(false);

    await page.setViewportSize({ width: 768, height: 760 });
    await expect.poll(wide).toEqual({ header: false, sidebar: true });
    await expect.poll(() => heading(page)).toBe('Reports');
    expect(await page.getByTestId('nav-reports').getAttribute('aria-current')).toBe('page');
  });

  it('every navigation entry opens its screen in the same frame, marked as the current one', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    // The frame element survives every move: it is the same node from first to last.
    await page.evaluate(
      () => ((window as unknown as { __frame: Element | null }).__frame = document.querySelector('[data-testid="app-frame"]')),
    );
    const entries: [string, string, string][] = [
      ['nav-feed', '/feed', 'AI Feed'],
      ['nav-sessions', '/sessions', 'History'],
      ['nav-data', '/data', 'Data'],
      ['nav-knowledge', '/knowledge', 'Knowledge'],
      ['nav-integrations', '/integrations', 'Integrations'],
      ['nav-reports', '/reports', 'Reports'],
      ['nav-settings', '/settings', 'Settings'],
      ['nav-chat', '/', 'New Chat'],
    ];
    for (const [testId, route, title] of entries) {
      await page.getByTestId(testId).click();
      await waitForRoute(page, route);
      await expect.poll(() => heading(page)).toBe(title);
      expect(await page.getByTestId(testId).getAttribute('aria-current')).toBe('page');
      expect(await page.locator('.nav [aria-current="page"]').count()).toBe(1);
    }
    expect(
      await page.evaluate(
        () => (window as unknown as { __frame: Element | null }).__frame === document.querySelector('[data-testid="app-frame"]'),
      ),
    ).toBe(true);
  });

  it('the bell names the unread count and opens the AI feed', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 600, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('app-frame').waitFor();
    const bell = page.getByTestId('bell-button');
    expect(await bell.getAttribute('aria-label')).toBe('AI Feed');
    await bell.click();
    await waitForRoute(page, '/feed');
    await expect.poll(() => heading(page)).toBe('AI Feed');
  });
});
