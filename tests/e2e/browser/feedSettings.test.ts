// The AI feed and the settings screen against a real server whose channels point at local
// stand-ins: an SMTP sink (aiosmtpd) and a fake Telegram Bot API. Generates insights from real
// records, filters, hands one to the chat, and edits every settings section.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { inject } from 'vitest';
import type { Page } from 'playwright-core';
import { repoRoot } from '../../support/stack';
import {
  accountsFromPage,
  apiGetFromPage,
  createUser,
  currentRoute,
  firstUserMessage,
  openRoute,
  signInThroughUi,
  startBrowserStack,
  waitForRoute,
  type BrowserStack,
  type TestUser,
  passVerification,
  verifyChatTab,
} from './harness';

const TOKEN = '555:browser-token';
let stack: BrowserStack;
let sink: ChildProcess;
let mailDir: string;
let bot: Server;
const botMessages: { chat_id: string; text: string }[] = [];
const botUpdates: { update_id: number; message: { chat: Record<string, unknown>; text: string } }[] = [];

/** Someone presses Start in Telegram after opening `link`: the bot gets "/start <token>" in `chat`. */
function pressStart(link: string, chat: Record<string, unknown>) {
  const token = new URL(link).searchParams.get('start') ?? '';
  botUpdates.push({ update_id: 100 + botUpdates.length, message: { chat, text: `/start ${token}` } });
}

function startSink(): Promise<number> {
  mailDir = mkdtempSync(join(tmpdir(), 'velmora-mail-'));
  sink = spawn('/usr/bin/python3', [join(repoRoot, 'server/tests/support/smtp_sink.py'), mailDir, 'velmora', 'mail-pass']);
  return new Promise((resolve, reject) => {
    sink.stdout!.once('data', (chunk: Buffer) => resolve(Number(chunk.toString().trim())));
    sink.once('exit', (code) => reject(new Error(`SMTP sink exited (${code})`)));
  });
}

function startBot(): Promise<number> {
  bot = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const method = (req.url ?? '').split('/').pop();
      const answer = (result: unknown) => res.end(JSON.stringify({ ok: true, result }));
      res.setHeader('content-type', 'application/json');
      if (!req.url?.startsWith(`/bot${TOKEN}/`)) return res.writeHead(404).end('{"ok":false}');
      if (method === 'getMe') return answer({ id: 1, is_bot: true, username: 'velmora_e2e_bot' });
      if (method === 'getUpdates') {
        // As Telegram does: an offset confirms, and drops, every update before it.
        const offset = Number(JSON.parse(body || '{}').offset ?? 0);
        botUpdates.splice(0, botUpdates.length, ...botUpdates.filter((u) => u.update_id >= offset));
        return answer(botUpdates);
      }
      if (method === 'sendMessage') {
        botMessages.push(JSON.parse(body));
        return answer({});
      }
      return answer(true);
    });
  });
  return new Promise((resolve) => bot.listen(0, '127.0.0.1', () => resolve((bot.address() as { port: number }).port)));
}

function mails(): string[] {
  return readdirSync(mailDir).map((f) => readFileSync(join(mailDir, f), 'utf8'));
}

beforeAll(async () => {
  const [smtpPort, botPort] = await Promise.all([startSink(), startBot()]);
  stack = await startBrowserStack({
    env: {
      VELMORA_SMTP_HOST: '127.0.0.1',
      VELMORA_SMTP_PORT: String(smtpPort),
      VELMORA_SMTP_SECURITY: 'none',
      VELMORA_SMTP_USER: 'velmora',
      VELMORA_SMTP_PASSWORD: 'mail-pass',
      VELMORA_SMTP_SENDER: 'alerts@velmora.test',
      VELMORA_TELEGRAM_TOKEN: TOKEN,
      VELMORA_TELEGRAM_API_BASE: `http://127.0.0.1:${botPort}`,
      VELMORA_DAILY_FEED_TIME: 'off',
    },
  });
});

afterAll(async () => {
  await stack?.stop();
  sink?.kill();
  bot?.close();
  if (mailDir) rmSync(mailDir, { recursive: true, force: true });
});

/** Fourteen days of one shop's orders: 100 a day, then 40 a day for the last week. */
async function addDroppingSales(page: Page, user: TestUser) {
  const { endpoints } = inject('velmoraBrowserRun');
  const path = `/databases/${endpoints.APPWRITE_DATABASE_ID}/collections/integration_data/documents`;
  for (let i = 0; i < 14; i += 1) {
    const date = new Date(Date.now() - (13 - i) * 86_400_000).toISOString().slice(0, 10);
    await accountsFromPage(page, 'POST', path, {
      documentId: 'unique()',
      data: {
        organisation_id: user.organisationId,
        integration_id: 'shop',
        label: 'Web shop',
        record_key: `order-${i}`,
        raw_data: JSON.stringify({ date, revenue: i < 7 ? 100 : 40 }),
        synced_at: new Date().toISOString(),
      },
    });
  }
}

/** With VELMORA_SCREENSHOTS=dir, a picture of the whole screen (the frame scrolls inside, so the window grows). */
async function shot(page: Page, name: string) {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (!dir) return;
  const size = page.viewportSize()!;
  const height = await page.evaluate(() => document.querySelector('[data-testid="screen"]')?.scrollHeight ?? 0);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height + 120) });
  await page.screenshot({ path: join(dir, `${name}.png`) });
  await page.setViewportSize(size);
}

describe('AI feed', () => {
  it('generates from real records, counts and filters, clears the badge and investigates in the chat', async () => {
    const user = await createUser(stack.server);
    await stack.server.admin(
      ['add-insights', '--organisation', user.organisationId!],
      JSON.stringify([
        { title: 'Old refund spike', severity: 'medium', status: 'dismissed', fingerprint: 'old' },
        { title: 'Courier delays', severity: 'low', fingerprint: 'courier' },
      ]),
    );
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    // The chat's human check is passed first, so the hand-over below is sent at once.
    await verifyChatTab(page, stack.origin);
    await addDroppingSales(page, user);
    // The open insight nobody has read yet shows on the frame's badge until the feed loads.
    await page.getByTestId('nav-feed-badge').waitFor({ timeout: 20_000 });

    await openRoute(page, stack.origin, '/ai-feed');
    await page.getByTestId('insight-card').first().waitFor();
    expect(await page.getByTestId('feed-tab-closed').textContent()).toBe('Closed (1)');
    await page.getByTestId('nav-feed-badge').waitFor({ state: 'detached' });

    await page.getByTestId('feed-generate').click();
    const card = page.getByTestId('insight-card').filter({ hasText: 'Revenue fell 60% in Web shop' });
    await card.waitFor();
    expect(await card.getByTestId('insight-severity').textContent()).toBe('High');
    expect(await page.getByTestId('feed-count-open').textContent()).toBe('Open2');
    expect(await page.getByTestId('feed-count-high').textContent()).toBe('High severity1');
    expect(await page.getByTestId('feed-count-total').textContent()).toBe('All insights3');
    await shot(page, 'feed-light-1100');

    // A second generation finds nothing new.
    await page.getByTestId('feed-generate').click();
    await page.getByTestId('feed-generate').waitFor({ state: 'visible' });
    await page.waitForFunction(() => !document.querySelector('[data-testid="feed-generate"]')?.hasAttribute('disabled'));
    expect(await page.getByTestId('insight-card').count()).toBe(2);

    await page.getByTestId('feed-tab-closed').click();
    expect(await page.getByTestId('insight-card').allTextContents()).toEqual([expect.stringContaining('Old refund spike')]);
    await page.getByTestId('feed-tab-open').click();

    // Every address the router shows is recorded, so the hand-over is read even after the chat
    // has dropped "?q=" again.
    await page.evaluate(() => {
      const shown: string[] = [];
      (window as unknown as { __addresses: string[] }).__addresses = shown;
      for (const name of ['pushState', 'replaceState'] as const) {
        const original = history[name].bind(history);
        history[name] = (data: unknown, unused: string, url?: string | URL | null) => {
          original(data, unused, url);
          shown.push(location.hash);
        };
      }
    });
    await card.getByTestId('insight-investigate').click();
    await page.waitForFunction(() => location.hash.startsWith('#/c/'), undefined, { timeout: 15_000 });
    const conversationId = currentRoute(page).slice('/c/'.length);
    const addresses = await page.evaluate(() => (window as unknown as { __addresses: string[] }).__addresses);
    const handOver = addresses.find((a) => a.startsWith(`#/c/${conversationId}?`));
    expect(handOver, addresses.join(' ')).toBeDefined();
    const params = new URLSearchParams(handOver!.split('?')[1]);
    expect(params.get('q')).toContain('Investigate this insight from the AI Feed: "Revenue fell 60% in Web shop');
    expect(params.get('from')).toBe('feed');
    // The chat took the prompt and sent it as the user's message.
    expect(await firstUserMessage(page)).toBe(params.get('q'));
    const conversations = await apiGetFromPage(page, '/ai/chat/conversations');
    expect(JSON.stringify(conversations)).toContain(conversationId);
  });

  it('investigating a generated insight re-runs its query, says whether it holds and breaks it down', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    // Outside the desktop shell the chat asks once per session for the human check.
    await page.getByTestId('chat-screen').waitFor();
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
    await addDroppingSales(page, user);
    await openRoute(page, stack.origin, '/feed');
    await page.getByTestId('feed-generate').click();
    const card = page.getByTestId('insight-card').filter({ hasText: 'Revenue fell 60% in Web shop' });
    await card.getByTestId('insight-investigate').click();
    await page.waitForFunction(() => location.hash.startsWith('#/c/'), undefined, { timeout: 15_000 });
    const answer = page.getByTestId('assistant-message').last();
    await answer.waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="stop-button"]'), undefined, { timeout: 30_000 });
    // Seven days at 40 against seven at 100, as addDroppingSales wrote them.
    const lastWeek = 7 * 40;
    const weekBefore = 7 * 100;
    const text = (await answer.textContent()) ?? '';
    expect(text).toContain('The change still holds.');
    expect(text).toContain(`Total revenue in Web shop was ${lastWeek} from`);
    expect(text).toContain(`against ${weekBefore} from`);
    expect(text).toContain(`down ${(((weekBefore - lastWeek) / weekBefore) * 100).toFixed(1)}%`);
    // The two follow-ups.
    expect(text).toContain('Show the daily trend of revenue in Web shop');
    expect(text).toContain('What is the average revenue in Web shop?');
    const choices = page.getByTestId('interaction-card');
    await choices.waitFor({ timeout: 10_000 });
    expect(await choices.getByRole('button').allTextContents()).toEqual([
      'Show the daily trend of revenue in Web shop',
      'What is the average revenue in Web shop?',
    ]);
    await shot(page, 'investigate-light-1100');
  });

  it('resolving and dismissing move insights to Closed, on the server too', async () => {
    const user = await createUser(stack.server);
    await stack.server.admin(
      ['add-insights', '--organisation', user.organisationId!],
      JSON.stringify([
        { title: 'Courier delays', severity: 'low', fingerprint: 'courier' },
        { title: 'Refunds doubled', severity: 'high', fingerprint: 'refunds' },
      ]),
    );
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await openRoute(page, stack.origin, '/feed');
    const courier = page.getByTestId('insight-card').filter({ hasText: 'Courier delays' });
    await courier.getByTestId('insight-resolve').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="feed-tab-closed"]')?.textContent === 'Closed (1)');
    expect(await page.getByTestId('insight-card').allTextContents()).toEqual([expect.stringContaining('Refunds doubled')]);
    await page.getByTestId('insight-card').filter({ hasText: 'Refunds doubled' }).getByTestId('insight-dismiss').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="feed-tab-closed"]')?.textContent === 'Closed (2)');
    expect(await page.getByTestId('feed-count-closed').textContent()).toBe('Resolved / dismissed2');

    await page.reload();
    await page.getByTestId('feed-tab-closed').click();
    await page.getByTestId('insight-card').first().waitFor();
    const closed = await page.getByTestId('insight-status').allTextContents();
    expect(closed.sort()).toEqual(['Dismissed', 'Resolved']);
    await shot(page, 'feed-closed-light-1100');
  });

  it('looks right in dark mode at a phone width', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 390, height: 844, colorScheme: 'dark' });
    await signInThroughUi(page, stack.origin, user);
    await addDroppingSales(page, user);
    await openRoute(page, stack.origin, '/feed');
    await page.getByTestId('feed-generate').click();
    await page.getByTestId('insight-card').first().waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await shot(page, 'feed-dark-390');
  });
});

describe('settings', () => {
  it('stores every section and sends e-mail and Telegram tests to the local sinks', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, user);
    await openRoute(page, stack.origin, '/settings');
    await page.getByTestId('settings-profile').waitFor();
    const banner = page.getByTestId('settings-banner');
    const expectBanner = async (text: string) => {
      await page.waitForFunction((want) => document.querySelector('[data-testid="settings-banner"]')?.textContent === want, text, {
        timeout: 15_000,
      });
    };

    await page.getByTestId('profile-name').fill('Ana Analyst');
    await page.getByTestId('profile-save').click();
    await expectBanner('Profile updated.');
    expect((await accountsFromPage(page, 'GET', '/account')).name).toBe('Ana Analyst');

    await page.getByTestId('workspace-name').fill('Tea Traders');
    await page.getByTestId('workspace-save').click();
    await expectBanner('Workspace updated.');
    await page.getByTestId('workspace-context').fill('We import and sell loose-leaf tea.');
    await page.getByTestId('workspace-context-save').click();
    await expectBanner('Business context saved. Velmora will use it to tailor analysis and suggestions.');

    await page.getByTestId('agent-mode').selectOption('chat');
    await page.getByTestId('agent-steps').fill('15');
    await page.getByTestId('agent-feed').uncheck();
    await page.getByTestId('agent-save').click();
    await expectBanner('Agent and AI Feed settings saved.');
    expect(await page.getByTestId('agent-steps').inputValue()).toBe('12');

    const org = user.organisationId!;
    const setting = async (key: string, scope: string) => {
      const value = (await apiGetFromPage(page, `/settings?${scope}&settingKey=${key}`)).documents[0].setting_value;
      return typeof value === 'string' ? JSON.parse(value) : value;
    };
    expect(await setting('agent_settings', `organisationId=${org}`)).toEqual({ maxIterations: 12 });
    expect(await setting('ai_feed_enabled', `organisationId=${org}`)).toBe(false);
    expect((await setting('agent_preferences', `userId=${user.userId}`)).defaultMode).toBe('chat');
    expect((await setting('workspace_context', `organisationId=${org}`)).companyName).toBe('Tea Traders');

    // Notifications: both channels reported ready by the server.
    expect(await page.getByTestId('status-email').textContent()).toBe('Email: ready');
    expect(await page.getByTestId('status-telegram').textContent()).toBe('Telegram: @velmora_e2e_bot');
    await page.getByTestId('notify-email-enabled').check();
    await expectBanner('Notification preferences saved.');
    await page.getByTestId('notify-email-address').fill('ana.alerts@example.test');
    await page.getByTestId('notify-email-test').click();
    await expectBanner('Test email notification sent.');
    expect(mails().some((m) => m.includes('X-Envelope-To: ana.alerts@example.test'))).toBe(true);

    await page.getByTestId('notify-telegram-enabled').check();
    await expectBanner('Notification preferences saved.');
    // Before Start is pressed there is nothing to find; the bot link carries this user's one-time token.
    await page.getByTestId('notify-find-chat').click();
    await expectBanner('No chat found. Open the bot in Telegram, press Start, then try again.');
    await page.waitForFunction(() =>
      /\?start=[\w-]{32}$/.test(document.querySelector('[data-testid="notify-bot-link"]')?.getAttribute('href') ?? ''),
    );
    const link = (await page.getByTestId('notify-bot-link').getAttribute('href'))!;
    expect(link.startsWith('https://t.me/velmora_e2e_bot?start=')).toBe(true);
    pressStart(link, { id: 4242, first_name: 'Ana', username: 'ana' });
    await page.getByTestId('notify-find-chat').click();
    await expectBanner('Linked Ana. Click Save notification settings to keep it.');
    expect(await page.getByTestId('notify-chat-id').inputValue()).toBe('4242');
    await page.getByTestId('notify-telegram-test').click();
    await expectBanner('Test telegram notification sent.');
    expect(botMessages.some((m) => String(m.chat_id) === '4242')).toBe(true);

    const stored = await setting('notification_preferences', `userId=${user.userId}&organisationId=${org}`);
    expect(stored.email).toEqual({ enabled: true, address: 'ana.alerts@example.test' });
    expect(stored.telegram).toEqual({ enabled: true, chatId: '4242' });

    await page.getByTestId('notify-digest').click();
    await expectBanner('No unsent insights from today. New insights will be delivered automatically.');
    await stack.server.admin(['add-insights', '--organisation', org], JSON.stringify([{ title: 'Tea stock low', severity: 'high' }]));
    await page.getByTestId('notify-digest').click();
    await expectBanner('Digest sent to 2 channel(s).');
    expect(mails().some((m) => m.includes('Tea stock low'))).toBe(true);

    await page.getByTestId('diagnostics-test').click();
    await page.getByTestId('diagnostics-result').waitFor();
    expect(await page.getByTestId('diagnostics-result').textContent()).toContain('API reachable and authenticated.');
    expect(await banner.count()).toBe(1);
    await shot(page, 'settings-light-1100');

    await page.getByTestId('settings-reload').click();
    await page.getByTestId('profile-name').waitFor();
    expect(await page.getByTestId('profile-name').inputValue()).toBe('Ana Analyst');
    expect(await page.getByTestId('workspace-context').inputValue()).toBe('We import and sell loose-leaf tea.');
    expect(await page.getByTestId('agent-feed').isChecked()).toBe(false);
    await waitForRoute(page, '/settings');
  });

  it('reaches no chat another user linked, not even by typing its id', async () => {
    const owner = await createUser(stack.server);
    const ownerPage = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(ownerPage, stack.origin, owner);
    await openRoute(ownerPage, stack.origin, '/settings');
    await ownerPage.waitForFunction(() =>
      /\?start=/.test(document.querySelector('[data-testid="notify-bot-link"]')?.getAttribute('href') ?? ''),
    );
    pressStart((await ownerPage.getByTestId('notify-bot-link').getAttribute('href'))!, { id: 5151, first_name: 'Owner' });
    await ownerPage.getByTestId('notify-find-chat').click();
    await ownerPage.waitForFunction(
      () =>
        document.querySelector('[data-testid="notify-chat-id"]') instanceof HTMLInputElement &&
        (document.querySelector('[data-testid="notify-chat-id"]') as HTMLInputElement).value === '5151',
    );

    const other = await createUser(stack.server);
    const page = await stack.newPage({ width: 1100, height: 800 });
    await signInThroughUi(page, stack.origin, other);
    await openRoute(page, stack.origin, '/settings');
    const expectBanner = (text: string) =>
      page.waitForFunction((want) => document.querySelector('[data-testid="settings-banner"]')?.textContent === want, text, {
        timeout: 15_000,
      });
    await page.getByTestId('notify-telegram-enabled').check();
    await page.getByTestId('notify-find-chat').click();
    await expectBanner('No chat found. Open the bot in Telegram, press Start, then try again.');
    await page.getByTestId('notify-chat-id').fill('5151');
    const sentBefore = botMessages.length;
    await page.getByTestId('notify-telegram-test').click();
    await expectBanner(
      'Test messages go only to a Telegram chat you linked: open the bot with the link above, press Start, then click Find my chat.',
    );
    expect(botMessages.length).toBe(sentBefore);
  });

  it('looks right in dark mode at a phone width', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage({ width: 390, height: 844, colorScheme: 'dark' });
    await signInThroughUi(page, stack.origin, user);
    await openRoute(page, stack.origin, '/settings');
    await page.getByTestId('settings-profile').waitFor({ timeout: 15_000 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await page.getByTestId('agent-steps').fill('');
    await page.getByTestId('profile-save').click();
    await page.getByTestId('settings-banner').waitFor();
    await shot(page, 'settings-dark-390');
  });
});
