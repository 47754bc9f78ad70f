// Hidden input in Chromium: every script-injection vector through answer Markdown (finished and
// streaming), rich block titles and values, and report bodies, drawn by the real components;
// a page-side trap counts any execution and must stay at zero, and the drawn content holds no
// element, attribute or address that could run code.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import type {} from './answersHarness';
import { buildAnswersHarness } from './buildAnswersHarness';
import { CHROMIUM_ARGS } from './harness';
import {
  CONTROL_SCRIPT,
  INSPECT_SCRIPT,
  MARKDOWN_VECTORS,
  PROVOKE_SCRIPT,
  TRAP_SCRIPT,
  hostileReportBodies,
  hostileRichResponse,
} from './hostileInputs';

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const harness = await buildAnswersHarness();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  // Nothing leaves the machine; a vector that fetches gets nowhere, but would still be counted.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort('blockedbyclient'));
  page = await context.newPage();
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div></body></html>');
  await page.evaluate(TRAP_SCRIPT);
  await page.addStyleTag({ content: harness.style });
  await page.addScriptTag({ content: harness.script });
});

afterAll(async () => {
  await browser?.close();
});

async function settle(): Promise<void> {
  await page.waitForTimeout(120);
  await page.evaluate(PROVOKE_SCRIPT);
  await page.waitForTimeout(120);
}

async function expectNothingRan(): Promise<void> {
  expect(await page.evaluate(INSPECT_SCRIPT)).toEqual([]);
  expect(await page.evaluate(() => (window as unknown as { __hits: string[] }).__hits)).toEqual([]);
}

test('control: a vector written past the renderer is caught by the trap and the inspection', async () => {
  await page.evaluate(CONTROL_SCRIPT);
  await page.waitForTimeout(150);
  try {
    expect(await page.evaluate(() => (window as unknown as { __hits: string[] }).__hits)).toEqual(['control']);
    expect(await page.evaluate(INSPECT_SCRIPT)).toEqual(['src=data:,', 'attribute onerror on img']);
  } finally {
    await page.evaluate(() => {
      document.getElementById('trap-control')?.remove();
      (window as unknown as { __clearHits(): void }).__clearHits();
    });
  }
});

describe('answer Markdown', () => {
  test.each(MARKDOWN_VECTORS)('%s', async (_name, markdown) => {
    await page.evaluate((text) => window.__answers.answer(text), markdown);
    await settle();
    await expectNothingRan();
  });

  test('all vectors at once, streamed in pieces', async () => {
    const text = MARKDOWN_VECTORS.map(([, v]) => v).join('\n\n');
    await page.evaluate((all) => window.__answers.stream(all, 400, 'blocks', 7), text);
    await settle();
    await expectNothingRan();
    // The raw HTML is still there for the reader, as text.
    expect(await page.locator('#root').textContent()).toContain('<script>');
  });
});

describe('rich blocks and reports', () => {
  test('rich block titles, values, labels and cells', async () => {
    await page.evaluate((response) => window.__answers.rich(response as never), hostileRichResponse());
    await settle();
    await expectNothingRan();
    expect(await page.getByTestId('rich-metric').first().textContent()).toContain('javascript:');
  });

  test.each(hostileReportBodies().map((body, i) => [i === 0 ? 'a Markdown body' : 'a JSON body', body] as const))(
    'report: %s',
    async (_name, body) => {
      await page.evaluate((b) => window.__answers.report(b), body);
      await settle();
      await expectNothingRan();
    },
  );
});
