// An answer through an operator's language model, in Chromium against velmora-server started with
// --model-endpoint: a small chat-completions server of the test's own streams a tool call and then
// its text; the page shows the model's text and the figure the model invented marked as not coming
// from any query, and the model read our tool's result.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { createUser, passVerification, signInThroughUi, startBrowserStack, type BrowserStack } from './harness';

let stack: BrowserStack;
let model: Server;
const asked: Array<{ messages: Array<{ role: string; content?: string }>; tools?: unknown[] }> = [];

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
    asked.push(body);
    const toolResults = body.messages.filter((m: { role: string }) => m.role === 'tool').length;
    const reply =
      toolResults === 0
        ? [{ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: 'c1', type: 'function', function: { name: 'list_sources', arguments: '{}' } }] }, finish_reason: 'tool_calls' }] }]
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
    await expect
      .poll(async () => (await answer.textContent()) ?? '', { timeout: 30_000 })
      .toContain('Not from any query: 42,000');
    const text = (await answer.textContent()) ?? '';
    expect(text).toContain('Your workspace has no sources yet, though I would guess revenue near 42,000.');
    expect(text).not.toContain('built-in analyst answered');
    // The model was asked with our tools and then read the tool's result.
    expect(asked.length).toBe(2);
    expect(asked[0].tools?.length).toBeGreaterThanOrEqual(4);
    expect(asked[1].messages.at(-1)?.role).toBe('tool');
    expect(asked[1].messages.at(-1)?.content).toContain('"sources":[]');
  });
});
