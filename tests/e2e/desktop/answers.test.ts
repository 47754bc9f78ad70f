// Answers, history and reports in the real desktop window: hostile answers, rich blocks and
// reports drawn by the real components in WebKit run nothing (a page-side trap counts); the
// history lists real agent conversations newest first, renames, deletes, reopens and shows one
// started elsewhere after a focus change; a report added with the admin command is downloaded
// into the download folder (saved there directly under automation) and read back, then deleted.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildAnswersHarness, type AnswersHarness } from '../browser/buildAnswersHarness';
import {
  CONTROL_SCRIPT,
  INSPECT_SCRIPT,
  MARKDOWN_VECTORS,
  PROVOKE_SCRIPT,
  TEXT_VECTORS,
  TRAP_SCRIPT,
  hostileReportBodies,
  hostileRichResponse,
} from '../browser/hostileInputs';
import { committedEndpoints } from '../../support/stack';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from './harness';

const ENTRY = 'velmora://localhost/index.html';
const PASSWORD = 'correct-horse-42';

let desktop: Desktop;
let harness: AnswersHarness;
let email = '';
let userId = '';
let downloads = '';

beforeAll(async () => {
  [desktop, harness] = await Promise.all([startDesktop({ server: true }), buildAnswersHarness()]);
  email = `answers-${Date.now().toString(36)}@example.test`;
  const made = await desktop.server!.admin([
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
  userId = made.userId;
  // The user's download folder, as the desktop names it (read by the app when it first saves).
  downloads = join(desktop.dirs.home, 'Saved files');
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(desktop.dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/Saved files"\n`);
});

afterAll(async () => {
  await desktop?.stop();
});

const FILL = `
  const [testId, value] = args;
  const input = document.querySelector('[data-testid="' + testId + '"]');
  if (!input) throw new Error('no ' + testId);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;
const present = (testId: string) => desktop.driver.execute<boolean>(`return !!document.querySelector('[data-testid="${testId}"]')`);
const texts = (testId: string) =>
  desktop.driver.execute<string[]>(`return [...document.querySelectorAll('[data-testid="${testId}"]')].map((e) => e.textContent)`);
const hash = () => desktop.driver.execute<string>('return location.hash');
const click = async (css: string) => desktop.driver.click(await desktop.driver.findElement(css));
const hits = () => desktop.driver.execute<string[]>('return window.__hits');

/** A question to the agent as another window would ask it: its own sign-in, its own token. */
async function askElsewhere(question: string): Promise<string> {
  const { APPWRITE_PROJECT_ID } = committedEndpoints();
  const server = desktop.server!;
  const headers = { 'Content-Type': 'application/json', 'X-Appwrite-Project': APPWRITE_PROJECT_ID, 'X-Fallback-Cookies': '1' };
  const session = await fetch(`${server.accounts}/account/sessions/email`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  const fallback = session.headers.get('X-Fallback-Cookies') ?? '';
  const { jwt } = await (
    await fetch(`${server.accounts}/account/jwts`, { method: 'POST', headers: { ...headers, 'X-Fallback-Cookies': fallback }, body: '{}' })
  ).json();
  const res = await fetch(`${server.api}/ai/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Appwrite-JWT': jwt, Accept: 'text/event-stream' },
    body: JSON.stringify({
      message: question,
      context: '',
      temporary: false,
      conversationId: null,
      workspaceId: 'all',
      source: 'velmora-agent',
      mode: 'chat',
    }),
  });
  const id = /"conversationId":"([^"]+)"/.exec(await res.text())?.[1];
  if (!id) throw new Error('no conversation id');
  return id;
}

describe('the desktop window', () => {
  it('signs in', async () => {
    await desktop.driver.navigate(`${ENTRY}#/sessions`);
    await waitForEntryPage(desktop.driver);
    await eventually(() => present('signin-submit'), Boolean);
    await desktop.driver.execute(TRAP_SCRIPT);
    await desktop.driver.executeAsync(FILL, 'signin-email', email);
    await desktop.driver.executeAsync(FILL, 'signin-password', PASSWORD);
    await click('[data-testid="signin-submit"]');
    await eventually(() => present('app-frame'), Boolean);
  });

  it('history: conversations from real agent requests, newest first; rename, focus refresh, delete, reopen', async () => {
    const first = await askElsewhere('How many orders did we have last month?');
    const second = await askElsewhere('Summarise my data sources');
    await desktop.driver.navigate(`${ENTRY}#/sessions`);
    await eventually(
      () => texts('history-name'),
      (names) => names.join('|') === 'Summarise my data sources|How many orders did we have last month?',
    );
    expect(await texts('history-badge')).toEqual(['Agent', 'Agent']);

    await click(`[data-id="${second}"] [data-testid="history-rename"]`);
    await desktop.driver.executeAsync(FILL, 'history-rename-input', TEXT_VECTORS.join(' ').slice(0, 200));
    await click('[data-testid="history-save"]');
    await eventually(
      () => texts('history-name'),
      (names) => names[0] === TEXT_VECTORS.join(' ').slice(0, 200),
    );

    const third = await askElsewhere('Invite a team member by email');
    await desktop.driver.execute('window.dispatchEvent(new Event("focus"))');
    await eventually(
      () => texts('history-name'),
      (names) => names[0] === 'Invite a team member by email',
    );

    await desktop.driver.execute('window.confirm = () => true');
    await click(`[data-id="${first}"] [data-testid="history-delete"]`);
    await eventually(
      () => desktop.driver.execute<number>(`return document.querySelectorAll('[data-id="${first}"]').length`),
      (n) => n === 0,
    );

    await click(`[data-id="${third}"] [data-testid="history-open"]`);
    await eventually(hash, (h) => h === `#/c/${third}`);
    expect(await hits()).toEqual([]);
  });

  it('reports: listed, downloaded into the download folder and read back, deleted', async () => {
    const body = {
      title: 'Q3 Sales / EMEA!',
      period: 'Q3 2026',
      summary: 'Revenue grew.',
      components: [{ type: 'table', title: 'By region', columns: ['Region'], rows: [{ Region: 'North' }] }],
    };
    await desktop.server!.admin(['add-report', '--user', userId], JSON.stringify(body));
    await desktop.driver.navigate(`${ENTRY}#/reports`);
    await eventually(
      () => texts('report-title'),
      (titles) => titles.includes('Q3 Sales / EMEA!'),
    );
    await click('[data-testid="report-card"] [data-testid="report-download"]');
    const saved = join(downloads, 'q3-sales-emea.md');
    await eventually(() => existsSync(saved) && readFileSync(saved, 'utf8').length > 0, Boolean);
    expect(readFileSync(saved, 'utf8')).toBe(
      '# Q3 Sales / EMEA!\n\n_Q3 2026_\n\nRevenue grew.\n\n### By region\n| Region |\n| --- |\n| North |',
    );
    // A second download of the same name does not overwrite the first.
    await click('[data-testid="report-card"] [data-testid="report-download"]');
    await eventually(
      () => readdirSync(downloads).sort(),
      (files) => files.includes('q3-sales-emea (2).md'),
    );

    await click('[data-testid="report-card"] [data-testid="report-view"]');
    await eventually(() => present('report-viewer'), Boolean);
    expect(
      await desktop.driver.execute<string[]>(
        'return [...document.querySelectorAll(\'[data-testid="report-viewer"] td\')].map((e) => e.textContent)',
      ),
    ).toEqual(['North']);
    // "Copy table" goes through the web view's clipboard: both forms are handed over.
    await desktop.driver.execute(
      `window.__copied = []; document.addEventListener('copy', (e) => setTimeout(() => window.__copied.push(e.defaultPrevented)), true)`,
    );
    await click('[data-testid="report-viewer"] [data-testid="copy-table"]');
    await eventually(
      () => texts('copy-table'),
      (labels) => labels.includes('Copied'),
    );
    expect(await desktop.driver.execute<boolean[]>('return window.__copied')).toEqual([true]);
    await click('[data-testid="report-viewer-close"]');
    await desktop.driver.execute('window.confirm = () => true');
    await click('[data-testid="report-card"] [data-testid="report-delete"]');
    await eventually(() => present('reports-empty'), Boolean);
    expect(await hits()).toEqual([]);
  });

  it('hidden input: answers, rich blocks and reports drawn in WebKit run nothing', async () => {
    // The harness runs as the test's own (WebDriver's) code: the window's policy refuses inline scripts.
    await desktop.driver.execute(
      `const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style);
       const box = document.createElement('div'); box.id = 'answers-root'; box.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:99;background:var(--bg)';
       document.body.appendChild(box);
       ${harness.script}`,
      harness.style,
    );
    // Control: a vector written past the renderer is seen by the inspection in this engine, and the
    // window's policy keeps even that one from running.
    await desktop.driver.executeAsync(`${CONTROL_SCRIPT}; await new Promise((r) => setTimeout(r, 150));`);
    expect(await desktop.driver.execute<string[]>(`return ${INSPECT_SCRIPT}`)).toContain('attribute onerror on img');
    expect(await hits()).toEqual([]);
    await desktop.driver.execute("document.getElementById('trap-control').remove(); window.__clearHits()");
    const offenders: Record<string, unknown> = {};
    const check = async (name: string, draw: string, ...args: unknown[]) => {
      await desktop.driver.executeAsync(
        `${draw}; await new Promise((r) => setTimeout(r, 120)); ${PROVOKE_SCRIPT}; await new Promise((r) => setTimeout(r, 120));`,
        ...args,
      );
      const found = await desktop.driver.execute<string[]>(`return ${INSPECT_SCRIPT}`);
      if (found.length) offenders[name] = found;
    };
    for (const [name, markdown] of MARKDOWN_VECTORS) await check(name, 'window.__answers.answer(args[0])', markdown);
    await check('streamed', "await window.__answers.stream(args[0], 400, 'blocks', 7)", MARKDOWN_VECTORS.map(([, v]) => v).join('\n\n'));
    await check('rich blocks', 'window.__answers.rich(args[0])', hostileRichResponse());
    for (const [i, body] of hostileReportBodies().entries()) await check(`report ${i}`, 'window.__answers.report(args[0])', body);
    expect(offenders).toEqual({});

    expect(await hits()).toEqual([]);
    expect(await desktop.driver.execute<string>("return document.getElementById('answers-root').textContent")).toContain('<');
    // A link of an answer goes to the system browser; the window stays where it is.
    const before = await desktop.driver.url();
    await desktop.driver.execute("window.__answers.answer('[the portal](https://example.org/from-answer)')");
    await click('#answers-root a');
    await eventually(
      () => desktop.opened(),
      (urls) => urls.includes('https://example.org/from-answer'),
    );
    expect(await desktop.driver.url()).toBe(before);
  });
});
