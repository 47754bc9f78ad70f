// An answer through an operator's language model, in Chromium against velmora-server started with
// --model-endpoint: a small chat-completions server of the test's own streams a tool call and then
// its text; the page shows the model's text and the figure the model invented marked as not coming
// from any query, and the model read our tool's result. A report the model builds is only offered:
// the approval card saves it, and the saved report holds our query's figure.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import {
  accountsFromPage,
  createUser,
  openRoute,
  passVerification,
  signInThroughUi,
  startBrowserStack,
  type BrowserStack,
} from './harness';

let stack: BrowserStack;
let model: Server;
type Asked = { messages: Array<{ role: string; content?: string }>; tools?: unknown[] };
const asked: Asked[] = [];
const askedForReport: Asked[] = [];

function toolCall(name: string, args: unknown) {
  return [
    {
      choices: [
        {
          index: 0,
          delta: { tool_calls: [{ index: 0, id: `c-${name}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }] },
          finish_reason: 'tool_calls',
        },
      ],
    },
  ];
}

// The model of the report test: it lists the sources, builds a report over the first, then says so.
function reportReply(body: Asked): unknown[] {
  const tools = body.messages.filter((m) => m.role === 'tool');
  if (tools.length === 0) return toolCall('list_sources', {});
  if (tools.length === 1) {
    const source = JSON.parse(tools[0].content ?? '{}').sources?.[0]?.name ?? 'none';
    return toolCall('build_report', {
      title: 'Shop revenue',
      sections: [{ heading: 'Revenue', source, plan: { aggregate: 'sum', measure: 'revenue' } }],
    });
  }
  return [{ choices: [{ index: 0, delta: { content: 'Here is the report on your shop.' }, finish_reason: 'stop' }] }];
}

/** With VELMORA_SCREENSHOTS=dir, the screen in both themes, wide and narrow. */
async function shots(page: Page, name: string) {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (!dir) return;
  const size = page.viewportSize()!;
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const width of [1100, 390]) {
      await page.setViewportSize({ width, height: 844 });
      await page.waitForTimeout(600); // the navigation drawer's slide after a resize
      await page.screenshot({ path: join(dir, `${name}-${scheme}-${width}.png`) });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize(size);
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => resolve(body));
  });
}

function events(chunks: unknown[]): string {
  return chunks.map((c) => `data: ${typeof c === 'string' ? c : JSON.stringify(c)}\n\n`).join('');
}

beforeAll(async () => {
  model = createServer(async (req, res) => {
    const body = JSON.parse(await readBody(req));
    if (JSON.stringify(body.messages).includes('revenue report')) {
      askedForReport.push(body);
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end(events([...reportReply(body), '[DONE]']));
      return;
    }
    asked.push(body);
    const toolResults = body.messages.filter((m: { role: string }) => m.role === 'tool').length;
    const reply =
      toolResults === 0
        ? [
            {
              choices: [
                {
                  index: 0,
                  delta: { tool_calls: [{ index: 0, id: 'c1', type: 'function', function: { name: 'list_sources', arguments: '{}' } }] },
                  finish_reason: 'tool_calls',
                },
              ],
            },
          ]
        : [
            { choices: [{ index: 0, delta: { content: 'Your workspace has no sources yet, ' } }] },
            { choices: [{ index: 0, delta: { content: 'though I would guess revenue near 42,000.' }, finish_reason: 'stop' }] },
            { choices: [], usage: { prompt_tokens: 210, completion_tokens: 17 } },
          ];
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.end(events([...reply, '[DONE]']));
  });
  await new Promise<void>((resolve) => model.listen(0, '127.0.0.1', resolve));
  const port = (model.address() as AddressInfo).port;
  stack = await startBrowserStack({
    extraArgs: ['--model-endpoint', `http://127.0.0.1:${port}/v1/chat/completions`, '--model', 'browser-test'],
  });
});

afterAll(async () => {
  await stack?.stop();
  await new Promise((resolve) => model?.close(resolve));
});

describe('answers through a language model', () => {
  it('shows the model text, marks the figure no query gave, and hands the model our tool result', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('chat-screen').waitFor();
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
    await page.getByTestId('composer-text').fill('How is revenue going?');
    await page.getByTestId('composer-text').press('Enter');
    const answer = page.getByTestId('assistant-message').last();
    await expect.poll(async () => (await answer.textContent()) ?? '', { timeout: 30_000 }).toContain('Not from any query: 42,000');
    const text = (await answer.textContent()) ?? '';
    expect(text).toContain('Your workspace has no sources yet, though I would guess revenue near 42,000.');
    expect(text).not.toContain('built-in analyst answered');
    // The model was asked with our tools and then read the tool's result.
    expect(asked.length).toBe(2);
    expect(asked[0].tools?.length).toBeGreaterThanOrEqual(4);
    expect(asked[1].messages.at(-1)?.role).toBe('tool');
    expect(asked[1].messages.at(-1)?.content).toContain('"sources":[]');
  });

  it('offers a report the model built on the approval card and saves it with our figure only when approved', async () => {
    const user = await createUser(stack.server);
    const page = await stack.newPage();
    await signInThroughUi(page, stack.origin, user);
    await page.getByTestId('chat-screen').waitFor();
    if (await page.getByTestId('verify-box').isVisible()) await passVerification(page);
    // Fourteen days of shop revenue: 100 a day for a week, then 40.
    const { endpoints } = inject('velmoraBrowserRun');
    const path = `/databases/${endpoints.APPWRITE_DATABASE_ID}/collections/integration_data/documents`;
    let total = 0;
    const days: string[] = [];
    for (let i = 0; i < 14; i += 1) {
      const revenue = i < 7 ? 100 : 40;
      total += revenue;
      const date = new Date(Date.now() - (13 - i) * 86_400_000).toISOString().slice(0, 10);
      days.push(date);
      await accountsFromPage(page, 'POST', path, {
        documentId: 'unique()',
        data: {
          organisation_id: user.organisationId,
          integration_id: 'shop',
          label: 'Web shop',
          record_key: `order-${i}`,
          raw_data: JSON.stringify({ date, revenue }),
          synced_at: new Date().toISOString(),
        },
      });
    }
    await page.getByTestId('composer-text').fill('Show me a revenue report');
    await page.getByTestId('composer-text').press('Enter');
    const card = page.getByTestId('interaction-card');
    await card.waitFor({ timeout: 30_000 });
    expect(await card.textContent()).toContain('Confirmation needed');
    expect(await card.textContent()).toContain('Save “Shop revenue” to Reports?');
    const offered = (await page.getByTestId('assistant-message').last().textContent()) ?? '';
    expect(offered).toContain('The report is not saved yet');
    await shots(page, 'model-report-offer');
    // Nothing is saved before the user says so.
    await openRoute(page, stack.origin, '/reports');
    await page.getByTestId('reports-empty').waitFor({ timeout: 15_000 });
    await page.goBack();
    await page.getByTestId('interaction-card').getByRole('button', { name: 'Save the report' }).click();
    await expect
      .poll(async () => (await page.getByTestId('assistant-message').last().textContent()) ?? '', { timeout: 30_000 })
      .toContain('I saved the report Shop revenue to Reports.');
    expect(askedForReport.length).toBe(3); // the approval itself never went to the model

    await openRoute(page, stack.origin, '/reports');
    const saved = page.getByTestId('report-card').filter({ hasText: 'Shop revenue' });
    await saved.waitFor({ timeout: 15_000 });
    // The period is the dates the data covers.
    expect(await saved.textContent()).toContain(`${days[0]} – ${days[13]}`);
    await saved.getByTestId('report-view').click();
    const viewer = page.getByTestId('report-viewer-body');
    await viewer.waitFor();
    expect(await viewer.textContent()).toContain(total.toLocaleString('en-US'));
    await shots(page, 'model-report-saved');
  });
});
