// The chat screen inside the real window: a question answered through the shell's HTTP client,
// and a long answer that finishes while the window is away
// announced by a desktop notification.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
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

/** Types into a controlled field the way a keyboard would: the value setter, then an input event. */
const FILL = `
  const [selector, value] = args;
  const field = document.querySelector(selector);
  if (!field) throw new Error('no ' + selector);
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
`;

const PRESS_ENTER = `
  const field = document.querySelector('[data-testid="composer-text"]');
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
`;

const count = (selector: string) => `return document.querySelectorAll('${selector}').length`;

async function signIn() {
  const server = desktop.server!;
  const password = 'correct-horse-42';
  const email = `chat-${Date.now().toString(36)}@example.test`;
  await server.admin([
    'create-user',
    '--email',
    email,
    '--password',
    password,
    '--name',
    'Desk Chat',
    '--workspace',
    'Desk',
    '--role',
    'owner',
  ]);
  const driver = desktop.driver;
  await driver.navigate(`${ENTRY}#/auth`);
  await waitForEntryPage(driver);
  await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="signin-submit"]\')'), Boolean);
  await driver.executeAsync(FILL, '[data-testid="signin-email"]', email);
  await driver.executeAsync(FILL, '[data-testid="signin-password"]', password);
  await driver.click(await driver.findElement('[data-testid="signin-submit"]'));
  await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="chat-screen"]\')'), Boolean);
}

async function ask(question: string) {
  await desktop.driver.executeAsync(FILL, '[data-testid="composer-text"]', question);
  await desktop.driver.executeAsync(PRESS_ENTER);
}

/** With VELMORA_DESKTOP_SHOTS set, keeps a picture of the real window there for a person to look at. */
async function keepShot(name: string) {
  const dir = process.env.VELMORA_DESKTOP_SHOTS;
  if (dir) writeFileSync(join(dir, `${name}.png`), await desktop.driver.screenshot());
}

describe('the chat in the desktop shell', () => {
  it('answers through the shell and moves to the conversation', async () => {
    await signIn();
    const driver = desktop.driver;
    // No human check inside the shell.
    expect(await driver.execute<number>(count('[data-testid="verify-box"]'))).toBe(0);
    await driver.execute('document.querySelector(\'[data-testid="composer-text"]\').focus()');
    await ask('Summarise my data sources');
    await eventually(
      () => driver.execute<number>(count('[data-testid="assistant-message"]')),
      (n) => n === 1,
      30_000,
    );
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (hash) => hash.startsWith('#/c/'),
    );
    const usage = await driver.execute<string>('return document.querySelector(\'[data-testid="message-usage"]\')?.textContent ?? ""');
    expect(usage).toMatch(/tokens|s$/);
    // The field keeps the keyboard focus for the next question.
    expect(await driver.execute<string | null>('return document.activeElement?.getAttribute("data-testid") ?? null')).toBe('composer-text');
    await keepShot('chat');
  });

  it('back on the conversation after Reports, no navigation entry is marked or keeps the focus', async () => {
    const driver = desktop.driver;
    const conversation = await driver.execute<string>('return location.hash');
    expect(conversation.startsWith('#/c/')).toBe(true);
    await driver.click(await driver.findElement('[data-testid="nav-reports"]'));
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (hash) => hash.startsWith('#/reports'),
    );
    await driver.execute('history.back()');
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (hash) => hash === conversation,
    );
    const state = await eventually(
      () =>
        driver.execute<{ marked: string[]; focusInNavigation: boolean }>(`
          const sidebar = document.querySelector('[data-testid="sidebar"]');
          return {
            marked: Array.from(sidebar.querySelectorAll('[aria-current]')).map((e) => e.textContent),
            focusInNavigation: sidebar.contains(document.activeElement),
          };`),
      (s) => !s.focusInNavigation,
    );
    expect(state).toEqual({ marked: [], focusInNavigation: false });
    await new Promise((done) => setTimeout(done, 500)); // the picture after the screen has painted
    await keepShot('back-on-conversation');
  });

  it('Settings scrolls inside its content area: the document itself never grows past the window', async () => {
    const driver = desktop.driver;
    await driver.execute('location.hash = "#/settings"');
    await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="settings-profile"]\')'), Boolean);
    const view = await driver.execute<{ extra: number; scrolled: number; inner: number }>(`
      const content = document.querySelector('[data-testid="frame-content"]');
      window.scrollTo(0, 100000);
      return {
        extra: document.scrollingElement.scrollHeight - window.innerHeight,
        scrolled: document.scrollingElement.scrollTop,
        inner: content.scrollHeight > content.clientHeight ? 1 : 0,
      };`);
    expect(view).toEqual({ extra: 0, scrolled: 0, inner: 1 });
    await keepShot('settings');
  });

  it('a long answer finished while the window is away makes a desktop notification', async () => {
    const driver = desktop.driver;
    await driver.navigate(`${ENTRY}#/`);
    await waitForEntryPage(driver);
    await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="composer-text"]\')'), Boolean);
    // The window looks hidden, and the page's clock runs eleven seconds per reading, so every answer is long.
    await driver.execute(`
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.hasFocus = () => false;
      const real = Date.now.bind(Date);
      let readings = 0;
      Date.now = () => real() + 11000 * readings++;
    `);
    const before = (await desktop.notifications()).length;
    await ask('How many data sources do I have?');
    const received = await eventually(
      () => desktop.notifications(),
      (list) => list.length > before,
      30_000,
    );
    expect(received.at(-1)).toEqual({ title: 'Velmora answered', body: 'Your answer is ready. Open Velmora Agent to read it.' });
  });
});
