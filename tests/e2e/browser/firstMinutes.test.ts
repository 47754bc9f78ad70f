// The first minutes of a new user in Chromium: the human check failing and tried again, the
// sign-up form's own field messages, the registration dialogue confirming the password, the
// frame's keyboard order, and an accessibility scan (axe-core, WCAG 2.1 A and AA) of every screen
// a new user meets, in both themes at a desktop and a phone width.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  RECAPTCHA_SCRIPT,
  createUser,
  openRoute,
  passVerification,
  signInThroughUi,
  startBrowserStack,
  uniqueEmail,
  waitForRoute,
  type BrowserStack,
  type TestUser,
} from './harness';

const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let stack: BrowserStack;

beforeAll(async () => {
  stack = await startBrowserStack();
});

afterAll(async () => {
  await stack?.stop();
});

/** A user with a workspace whose meter shows (a limit is set), optionally at a given use. */
async function userWithMeter(percent = 40): Promise<TestUser> {
  const user = await createUser(stack.server);
  await stack.server.admin([
    'set-usage',
    '--organisation',
    user.organisationId!,
    '--plan',
    'free',
    '--limit',
    '1000000',
    '--used',
    String(percent * 10_000),
  ]);
  return user;
}

async function focusedText(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return (el?.getAttribute('aria-label') || el?.textContent || '').trim();
  });
}

describe('the human check', () => {
  it('a script that cannot load says so, and "Try again" loads it and lets the user sign in', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    let refusals = 1;
    await page.route(`${RECAPTCHA_SCRIPT}**`, (route) => (refusals-- > 0 ? route.abort('connectionrefused') : route.fallback()));
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-email').fill(user.email);
    await page.getByTestId('signin-password').fill(user.password);
    await page.getByTestId('verification-error').waitFor();
    expect(await page.getByTestId('signin-submit').isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Try again' }).click();
    await passVerification(page);
    expect(await page.getByTestId('signin-submit').isEnabled()).toBe(true);
    // The fields kept what was typed.
    expect(await page.getByTestId('signin-email').inputValue()).toBe(user.email);
    await page.getByTestId('signin-submit').click();
    await page.getByTestId('app-frame').waitFor();
  });

  it('a check that errors is replaced by a fresh one on "Try again"', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/register');
    await page.getByTestId('fake-recaptcha').waitFor();
    await page.evaluate('window.__fakeRecaptcha.fail()');
    await page.getByTestId('verification-error').waitFor();
    await page.getByRole('button', { name: 'Try again' }).click();
    await passVerification(page);
    await page.getByTestId('register-message-agent').first().waitFor();
    expect(await page.evaluate('window.__fakeRecaptcha.rendered().length')).toBe(2);
  });
});

describe('sign-up form', () => {
  it('says under each field what is missing, in its own words, and the messages are announced', async () => {
    const page = await stack.newPage({ width: 390, height: 844 });
    await openRoute(page, stack.origin, '/auth');
    await page.getByTestId('signin-mode-toggle').click();
    await passVerification(page);
    const password = page.getByTestId('signin-password');
    // The rule is there before the first submit.
    expect(await password.evaluate((el) => el.getAttribute('aria-describedby'))).toMatch(/-hint$/);
    expect(await page.getByText('At least 8 characters.').isVisible()).toBe(true);
    await page.getByTestId('signin-submit').click();

    const emailError = page.getByTestId('signin-email-error');
    expect(await emailError.textContent()).toBe('Enter your email address.');
    expect(await page.getByTestId('signin-password-error').textContent()).toBe('Enter your password.');
    expect(await emailError.getAttribute('role')).toBe('alert');
    expect(await page.getByTestId('signin-email').getAttribute('aria-invalid')).toBe('true');
    // No browser bubble: the form does not use the browser's own check, and focus went to the field.
    expect(await page.getByTestId('signin-form').evaluate((f) => (f as HTMLFormElement).noValidate)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('signin-email');

    await page.getByTestId('signin-email').fill('not-an-address');
    await password.fill('short');
    await page.getByTestId('signin-submit').click();
    expect(await emailError.textContent()).toBe('Enter an email address such as name@company.com.');
    expect(await page.getByTestId('signin-password-error').textContent()).toBe('Use at least 8 characters.');

    // The show/hide button says what it does and does it.
    await page.getByRole('button', { name: 'Show password' }).click();
    expect(await password.getAttribute('type')).toBe('text');
    await page.getByRole('button', { name: 'Hide password' }).click();
    expect(await password.getAttribute('type')).toBe('password');

    // The conversational button keeps its text inside its border at a phone width.
    const chat = page.getByTestId('signin-register-chat');
    expect(await chat.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    expect(await page.getByTestId('signin-or').textContent()).toBe('or');
  });
});

describe('registration by conversation', () => {
  it('asks for the password twice, masks both, and starts over when they differ', async () => {
    const page = await stack.newPage();
    await openRoute(page, stack.origin, '/register');
    await passVerification(page);
    const agent = page.getByTestId('register-message-agent');
    await agent.first().waitFor();
    const say = async (text: string) => {
      const before = await agent.count();
      await page.getByTestId('register-input').fill(text);
      await page.getByTestId('register-input').press('Enter');
      await expect.poll(() => agent.count()).toBe(before + 1);
      return (await agent.last().textContent()) ?? '';
    };
    const email = uniqueEmail('chat');
    await say('Hana');
    await say('wrong@example.test');
    await say('Hana Ltd');
    expect(await say('change my e-mail')).toContain('e-mail address');
    expect(await say(email)).toContain('choose a password');
    expect(await say('first secret 1')).toContain('once more');
    expect(await page.getByTestId('register-input').getAttribute('placeholder')).toBe('Password (at least 8 characters)');
    expect(await say('first secret 2')).toContain("don't match");
    expect(await say('final secret')).toContain('once more');
    await say('final secret');
    // Every password answer shows as bullets only.
    const mine = await page.getByTestId('register-message-user').allTextContents();
    expect(mine.slice(-4)).toEqual(['••••••••••••', '••••••••••••', '••••••••••••', '••••••••••••']);
    expect(mine.join(' ')).not.toContain('secret');
    // Signed in, the user lands on the chat screen's greeting, not a blank page.
    await waitForRoute(page, '/');
    await page.getByTestId('chat-empty').waitFor();
    expect(await page.getByTestId('chat-empty').isVisible()).toBe(true);
  });
});

describe('the frame from the keyboard', () => {
  it('wide: skip link, then the navigation, then the meter link; the skip link moves focus to the content', async () => {
    const user = await userWithMeter();
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await page.locator('[data-testid="ai-usage-meter"][data-variant="full"]').waitFor({ timeout: 20_000 });
    await page.locator('body').focus();
    const stops: string[] = [];
    for (let i = 0; i < 10; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await focusedText(page));
    }
    expect(stops.slice(0, 3)).toEqual(['Skip to content', 'New Chat', 'AI Feed']);
    expect(stops.slice(3, 9)).toEqual(['History', 'Data', 'Knowledge', 'Integrations', 'Reports', 'Settings']);
    expect(stops[9]).toBe('Upgrade');

    await page.getByTestId('skip-to-content').focus();
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('frame-content');
    expect(await page.evaluate(() => location.hash)).toBe('#/');
  });

  it('narrow: skip link, the menu button, then past the bell the meter pill, whose name starts with its text', async () => {
    const user = await userWithMeter(120);
    const page = await stack.newPage({ width: 390, height: 844 });
    await signInThroughUi(page, stack.origin, user);
    const pill = page.locator('[data-testid="ai-usage-meter"][data-variant="compact"]');
    await pill.waitFor({ timeout: 20_000 });
    await page.locator('body').focus();
    const stops: string[] = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await focusedText(page));
    }
    expect(stops.slice(0, 2)).toEqual(['Skip to content', 'Open navigation']);
    expect(stops[3]).toBe('Upgrade: AI usage limit reached. Open plans and billing.');
    expect((await pill.textContent())?.trim()).toBe('Upgrade');
  });

  it('announces the feed entry once with its unread count', async () => {
    const user = await createUser(stack.server);
    await stack.server.admin(
      ['add-insights', '--organisation', user.organisationId!],
      JSON.stringify(Array.from({ length: 8 }, (_, i) => ({ title: `Finding ${i}`, severity: 'high', fingerprint: `f${i}` }))),
    );
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    const feed = page.getByTestId('nav-feed');
    await page.getByTestId('nav-feed-badge').waitFor({ timeout: 20_000 });
    // Named by what it shows, the count included, with a word for listeners after it.
    expect(await feed.getAttribute('aria-label')).toBeNull();
    expect(await page.getByRole('link', { name: 'AI Feed 8 unread', exact: true }).count()).toBe(1);
  });
});

// ---- accessibility scan ---------------------------------------------------------------------

interface AxeViolation {
  id: string;
  help: string;
  nodes: { target: string[] }[];
}

/** What a scan leaves out: the stand-in check, and for the frame the screen inside it (scanned by its own tests). */
async function axeViolations(page: Page, skip: string[] = []): Promise<string[]> {
  await page.waitForTimeout(250); // transitions (drawer, theme) settle before colours are measured
  // Evaluated as the test's own code: the page's policy refuses inline scripts, as it should.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(AXE_SCRIPT, 'utf8'));
  const violations = await page.evaluate(async (extra: string[]) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown, opts: unknown): Promise<{ violations: unknown[] }> } }).axe;
    // The check itself is the test's stand-in for Google's widget, not a part of this interface.
    const context = { exclude: [['[data-testid="fake-recaptcha"]'], ...extra.map((sel) => [sel])] };
    // WCAG 2.1 A and AA, and the outline: headings that skip no level (axe files that rule under
    // best practice).
    const rules = (axe as unknown as { getRules(tags: string[]): { ruleId: string }[] })
      .getRules(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'])
      .map((rule) => rule.ruleId);
    const result = await axe.run(context, { runOnly: { type: 'rule', values: [...rules, 'heading-order'] } });
    return result.violations;
  }, skip);
  return (violations as AxeViolation[]).map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
}

describe('accessibility of the first screens (WCAG 2.1 A and AA)', () => {
  const layouts = [
    ['desktop', 1100, 800],
    ['phone', 390, 844],
  ] as const;
  const themes = ['light', 'dark'] as const;

  for (const [layout, width, height] of layouts) {
    for (const theme of themes) {
      it(`${layout}, ${theme}: sign-in, sign-up, onboarding, the frame and its navigation`, async () => {
        const found: Record<string, string[]> = {};
        const page = await stack.newPage({ width, height, colorScheme: theme });
        await openRoute(page, stack.origin, '/auth');
        await page.getByTestId('fake-recaptcha').waitFor();
        found['sign-in'] = await axeViolations(page);
        await page.getByTestId('signin-mode-toggle').click();
        await page.getByTestId('signin-submit').click({ force: true });
        found['sign-up with messages'] = await axeViolations(page);

        const newcomer = await createUser(stack.server, { workspace: null });
        const onboarding = await stack.newPage({ width, height, colorScheme: theme });
        await signInThroughUi(onboarding, stack.origin, newcomer);
        await onboarding.getByTestId('onboarding-screen').waitFor();
        found.onboarding = await axeViolations(onboarding);
        await onboarding.getByTestId('onboarding-join-offer').click();
        await onboarding.getByTestId('onboarding-invite-code').fill('AAAA-BBBB-CCCC');
        await onboarding.getByTestId('onboarding-join-submit').click();
        await onboarding.getByTestId('onboarding-join-error').waitFor();
        found['joining with a code, refused'] = await axeViolations(onboarding);

        const user = await userWithMeter(120);
        const frame = await stack.newPage({ width, height, colorScheme: theme });
        await signInThroughUi(frame, stack.origin, user);
        await frame.locator('[data-testid="ai-usage-meter"]:visible').first().waitFor({ timeout: 20_000 });
        found.frame = await axeViolations(frame, ['#frame-content > *']);
        if (width < 768) {
          await frame.getByTestId('open-navigation').click();
          await frame.getByTestId('close-navigation').waitFor();
          found.drawer = await axeViolations(frame, ['#frame-content > *']);
        }
        expect(found).toEqual(Object.fromEntries(Object.keys(found).map((k) => [k, []])));
      });
    }
  }
});

// Every screen the app has, with something on it: a conversation with an answer, an insight, a
// report with a table, the report viewer, and the conversational sign-up.
describe('accessibility of every screen (WCAG 2.1 A and AA)', () => {
  const screens: [name: string, route: string, ready: string][] = [
    ['feed', '/feed', '[data-testid="insight-card"]'],
    ['history', '/sessions', '[data-testid="history-row"]'],
    ['data', '/data', '[data-testid="screen-heading"]'],
    ['knowledge', '/knowledge', '[data-testid="knowledge-screen"]'],
    ['integrations', '/integrations', '[data-testid="screen-heading"]'],
    ['reports', '/reports', '[data-testid="report-card"]'],
    ['settings', '/settings', '[data-testid="settings-profile"]'],
  ];
  const layouts = [
    ['desktop', 1100, 800],
    ['phone', 390, 844],
  ] as const;

  for (const [layout, width, height] of layouts) {
    for (const theme of ['light', 'dark'] as const) {
      it(`${layout}, ${theme}: chat with an answer, every screen of the frame, the report viewer, the conversational sign-up`, async () => {
        const user = await userWithMeter(30);
        await stack.server.admin(
          ['add-insights', '--organisation', user.organisationId!],
          JSON.stringify([{ title: 'Returns rose in the South', severity: 'medium', fingerprint: 'a11y-1' }]),
        );
        await stack.server.admin(
          ['add-report', '--user', user.userId, '--title', 'Quarter in review'],
          JSON.stringify({
            summary: 'Revenue grew.',
            components: [
              { type: 'table', title: 'By region', columns: ['Region', 'Revenue'], rows: [{ Region: 'North | West', Revenue: '1.2M' }] },
            ],
          }),
        );
        const found: Record<string, string[]> = {};
        const page = await stack.newPage({ width, height, colorScheme: theme });
        await signInThroughUi(page, stack.origin, user);
        await page.getByTestId('chat-screen').waitFor();
        if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
        await page.getByTestId('mode-chat').click();
        await page.getByTestId('composer-text').fill('Summarise my data sources');
        await page.getByTestId('composer-text').press('Enter');
        await page.waitForFunction(
          () => document.querySelector('[data-testid="assistant-message"]') && !document.querySelector('[data-testid="stop-button"]'),
          undefined,
          { timeout: 30_000, polling: 50 },
        );
        found.chat = await axeViolations(page);
        for (const [name, route, ready] of screens) {
          await openRoute(page, stack.origin, route);
          await page.locator(ready).first().waitFor({ timeout: 20_000 });
          found[name] = await axeViolations(page);
        }
        await openRoute(page, stack.origin, '/reports');
        await page.getByTestId('report-view').first().click();
        await page.getByTestId('report-viewer').waitFor();
        found['report viewer'] = await axeViolations(page);

        const guest = await stack.newPage({ width, height, colorScheme: theme });
        await openRoute(guest, stack.origin, '/register');
        await guest.getByTestId('fake-recaptcha').waitFor();
        found['conversational sign-up'] = await axeViolations(guest);
        expect(found).toEqual(Object.fromEntries(Object.keys(found).map((k) => [k, []])));
      });
    }
  }
});
