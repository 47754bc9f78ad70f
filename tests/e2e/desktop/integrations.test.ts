// The integrations screen inside the real window, against a fake business system on loopback
// (the server started with its private-address flag): create an integration, Test, Fetch, ask the
// chat about the fetched records, disable it and delete it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from './harness';
import { FAKE_CLIENT_ID, FAKE_CLIENT_SECRET, startFakeBusinessSystem, type FakeBusinessSystem } from '../../integration/fakeBusinessSystem';

let desktop: Desktop;
let fake: FakeBusinessSystem;

beforeAll(async () => {
  fake = await startFakeBusinessSystem();
  desktop = await startDesktop({ server: { extraArgs: ['--integrations-allow-private', '--integrations-allow-http'] } });
});

afterAll(async () => {
  await desktop?.stop();
  await fake?.stop();
});

const ENTRY = 'velmora://localhost/index.html';

/** Sets a controlled field the way typing or choosing would: the value setter, then the event React listens to. */
const FILL = `
  const [selector, value] = args;
  const field = document.querySelector(selector);
  if (!field) throw new Error('no ' + selector);
  const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
`;

const text = (selector: string) => `return document.querySelector('${selector}')?.textContent ?? ''`;
const exists = (selector: string) => `return !!document.querySelector('${selector}')`;

async function fill(testId: string, value: string) {
  await desktop.driver.executeAsync(FILL, `[data-testid="${testId}"]`, value);
}

async function click(testId: string) {
  await desktop.driver.click(await desktop.driver.findElement(`[data-testid="${testId}"]`));
}

describe('integrations in the desktop shell', () => {
  it('creates, tests and fetches an integration, answers about its records, then disables and deletes it', async () => {
    const server = desktop.server!;
    const driver = desktop.driver;
    const email = `integrations-${Date.now().toString(36)}@example.test`;
    await server.admin([
      'create-user',
      '--email',
      email,
      '--password',
      'correct-horse-42',
      '--name',
      'Desk Ops',
      '--workspace',
      'Desk',
      '--role',
      'owner',
    ]);
    await driver.navigate(`${ENTRY}#/auth`);
    await waitForEntryPage(driver);
    await eventually(() => driver.execute<boolean>(exists('[data-testid="signin-submit"]')), Boolean);
    await fill('signin-email', email);
    await fill('signin-password', 'correct-horse-42');
    await click('signin-submit');
    await eventually(() => driver.execute<boolean>(exists('[data-testid="chat-screen"]')), Boolean);

    await driver.navigate(`${ENTRY}#/integrations`);
    await eventually(() => driver.execute<boolean>(exists('[data-testid="integrations-empty"]')), Boolean);
    await click('new-integration');
    await fill('field-name', 'Sales ERP');
    await fill('field-tokenUrl', fake.url('/oauth/token'));
    await fill('field-clientId', FAKE_CLIENT_ID);
    await fill('field-clientSecret', FAKE_CLIENT_SECRET);
    await fill('endpoint-label', 'Orders');
    await fill('endpoint-dataUrl', fake.url('/orders'));
    await fill('endpoint-method', 'GET');
    await fill('endpoint-dataType', 'orders');
    await click('editor-save');
    await eventually(() => driver.execute<boolean>(exists('[data-testid="integration-card"]')), Boolean);

    await click('action-test');
    const tested = await eventually(
      () => driver.execute<string>(text('[data-testid="integration-result"]')),
      (t) => t.length > 0,
      60_000,
    );
    expect(tested).toMatch(/^Connection verified — Orders: 3 sample rows, \d+ms$/);
    await click('action-fetch');
    await eventually(
      () => driver.execute<string>(text('[data-testid="integration-result"]')),
      (t) => t === 'Fetched and stored 7 record(s).',
      20_000,
    );

    // An address typed in puts its question in the composer; the user sends it.
    await driver.navigate(`${ENTRY}#/?q=${encodeURIComponent('How many orders do I have?')}`);
    await eventually(
      () => driver.execute<string>('return document.querySelector(\'[data-testid="composer-text"]\')?.value ?? ""'),
      (v) => v === 'How many orders do I have?',
    );
    await click('send-button');
    const answer = await eventually(
      () => driver.execute<string>(text('[data-testid="assistant-message"]')),
      (t) => t.length > 0 && !t.includes('…'),
      45_000,
    );
    expect(answer).toMatch(/7/);

    await driver.navigate(`${ENTRY}#/integrations`);
    await eventually(() => driver.execute<boolean>(exists('[data-testid="action-toggle"]')), Boolean);
    await click('action-toggle');
    await eventually(
      () => driver.execute<string>(text('[data-testid="integration-state"]')),
      (t) => t === 'disabled',
    );
    await driver.execute('window.confirm = () => true');
    await click('action-delete');
    await eventually(() => driver.execute<boolean>(exists('[data-testid="integrations-empty"]')), Boolean);
  });
});
