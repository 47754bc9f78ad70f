// Memory of the real window after a 100-message conversation whose answers carry tables (50
// questions, each answered by the server's analyst from the workspace's own records with a
// figure, a chart and a table), against the same window signed in and idle on the empty chat
// screen, in one run. Proportional set size summed over every process of the app (UI, web and
// network processes). Prints both and, last, the ratio (target <= 1.3).
import { committedEndpoints } from '../../tests/support/stack';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from '../../tests/e2e/desktop/harness';
import { fmt, treeMemory } from './measure.mts';

const ENTRY = 'velmora://localhost/index.html';
const EXCHANGES = Number(process.env.VELMORA_BENCH_EXCHANGES ?? 50);
const settle = (ms = 3000) => new Promise((done) => setTimeout(done, ms));

const FILL = `
  const [selector, value] = args;
  const field = document.querySelector(selector);
  if (!field) throw new Error('no ' + selector);
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
`;
const PRESS_ENTER = `document.querySelector('[data-testid="composer-text"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`;
const count = (selector: string) => `return document.querySelectorAll('${selector}').length`;

/** A shop's orders as records of the workspace, written from the page with its own session. */
const ADD_RECORDS = `
  const [base, project, path, organisationId] = args;
  const regions = ['North', 'South', 'East', 'West', 'Central'];
  const products = ['Widget', 'Gadget', 'Sprocket', 'Gizmo'];
  for (let i = 0; i < 120; i++) {
    const date = new Date(Date.UTC(2024, i % 12, 1 + (i % 27))).toISOString().slice(0, 10);
    const res = await fetch(base + path, {
      method: 'POST',
      credentials: 'include',
      headers: { 'X-Appwrite-Project': project, 'X-Fallback-Cookies': localStorage.getItem('cookieFallback') ?? '1', 'content-type': 'application/json', accept: 'application/json' },
      body: JSON.stringify({ documentId: 'unique()', data: {
        organisation_id: organisationId, integration_id: 'shop', label: 'Web shop', record_key: 'order-' + i,
        raw_data: JSON.stringify({ date, region: regions[i % 5], product: products[(i * 7) % 4], revenue: 100 + ((i * 37) % 900), quantity: 1 + (i % 9) }),
        synced_at: new Date().toISOString() } }),
    });
    if (!res.ok) throw new Error('record ' + i + ': ' + res.status + ' ' + await res.text());
  }
`;

const QUESTIONS = ['Revenue by region', 'Revenue by product', 'Quantity by region', 'Average revenue by product', 'Revenue by month', 'Quantity by product'];

async function signIn(desktop: Desktop): Promise<void> {
  const email = `memory-${Date.now().toString(36)}@example.test`;
  const password = 'correct-horse-42';
  const user = await desktop.server!.admin(['create-user', '--email', email, '--password', password, '--name', 'Memory', '--workspace', 'Memory', '--role', 'owner']);
  const driver = desktop.driver;
  await driver.navigate(`${ENTRY}#/auth`);
  await waitForEntryPage(driver);
  await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="signin-submit"]\')'), Boolean);
  await driver.executeAsync(FILL, '[data-testid="signin-email"]', email);
  await driver.executeAsync(FILL, '[data-testid="signin-password"]', password);
  await driver.click(await driver.findElement('[data-testid="signin-submit"]'));
  await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="chat-screen"]\')'), Boolean);
  const config = committedEndpoints();
  await driver.executeAsync(ADD_RECORDS, config.APPWRITE_ENDPOINT, config.APPWRITE_PROJECT_ID, `/databases/${config.APPWRITE_DATABASE_ID}/collections/integration_data/documents`, user.organisationId);
}

const desktop = await startDesktop({ server: true });
try {
  await signIn(desktop);
  const driver = desktop.driver;
  await settle();
  const idle = treeMemory(desktop.appPid()!);
  for (let i = 0; i < EXCHANGES; i++) {
    const before = await driver.execute<number>(count('[data-testid="assistant-message"]'));
    await driver.executeAsync(FILL, '[data-testid="composer-text"]', `${QUESTIONS[i % QUESTIONS.length]}${i >= QUESTIONS.length ? ` (${i + 1})` : ''}`);
    await driver.executeAsync(PRESS_ENTER);
    await eventually(() => driver.execute<number>(count('[data-testid="assistant-message"]')), (n) => n > before, 60_000);
    // The next question only once this answer is finished (the composer takes it again).
    await eventually(() => driver.execute<boolean>('return !document.querySelector(\'[data-testid="answer-markdown"][data-streaming]\')'), Boolean, 60_000);
  }
  const messages = await driver.execute<number>(count('[data-testid="user-message"], [data-testid="assistant-message"]'));
  if (process.env.VELMORA_BENCH_SHOT) (await import('node:fs')).writeFileSync(process.env.VELMORA_BENCH_SHOT, await driver.screenshot());
  const tables = await driver.execute<number>(count('[data-testid="assistant-message"] table'));
  await settle();
  const after = treeMemory(desktop.appPid()!);
  const mib = (kib: number) => fmt(kib / 1024);
  console.log(`idle on the empty chat: PSS ${mib(idle.pss)} MiB, RSS ${mib(idle.rss)} MiB over ${idle.processes.length} processes (${idle.processes.join(', ')})`);
  console.log(`after ${messages} messages (${tables} tables): PSS ${mib(after.pss)} MiB, RSS ${mib(after.rss)} MiB`);
  const ratio = after.pss / idle.pss;
  console.log(`memory ratio (PSS) conversation / idle: ${fmt(ratio, 2)}x (target <= 1.3x: ${ratio <= 1.3 ? 'met' : 'missed'})`);
} finally {
  await desktop.stop();
}
