// Streams a 40,000-character answer rich in tables and lists into the answer renderer at 200
// pieces per second and records every frame's duration (requestAnimationFrame to the next), in
// Chromium (playwright-core) and, when WebKitWebDriver and the built app are here, in the real
// window. The same stream goes through a naive renderer that draws the whole Markdown on every
// piece. Chromium runs with its frame-rate limit off, so a frame lasts as long as its work; the
// real window paints on the display's beat. Chromium also streams the same pieces as plain text,
// the floor of any renderer on this machine. Prints p50, p95 and the longest frame of each, and,
// last, the ratio naive p95 / per-block p95 (the smaller of the engines).
import { existsSync } from 'node:fs';
import { chromium, type Browser } from 'playwright-core';
import { buildAnswersHarness, type AnswersHarness } from '../../tests/e2e/browser/buildAnswersHarness';

const TARGET_CHARS = 40_000;
const PIECES_PER_SECOND = 200;
const PIECE_CHARS = 20;
const WARM_UP_CHARS = 4000;

interface Figures {
  p50: number;
  p95: number;
  max: number;
  frames: number;
}

/** A long answer of the kind the analyst writes: headings, prose, tables, lists, code, footnotes. */
function longAnswer(): string {
  const regions = ['North', 'South', 'East', 'West', 'Central', 'Online', 'Partners', 'Export'];
  const parts: string[] = ['# Quarterly business review\n\nThis review covers every source of the workspace.[^src]\n'];
  for (let section = 1; parts.join('').length < TARGET_CHARS - 400; section++) {
    parts.push(`## ${section}. ${regions[section % regions.length]} in detail\n`);
    parts.push(`Revenue in **${regions[section % 8]}** moved by ${(section * 1.7).toFixed(1)} % against the previous quarter, while the order count ${section % 2 ? 'rose' : 'fell'} and ~~last month's estimate~~ the forecast held. See https://example.org/reports/${section} for the raw figures.\n`);
    parts.push('| Region | Revenue | Orders | Average order | Change |\n|---|---:|---:|---:|---|');
    for (let row = 0; row < 8; row++) {
      const r = regions[(section + row) % 8];
      parts.push(`| ${r} | ${(120_000 + section * 913 + row * 4_211).toLocaleString('en-US')} | ${300 + row * 17} | ${(400 + row * 3.5).toFixed(2)} | ${row % 3 ? '▲' : '▼'} ${row + 1}.${section % 10} % |`);
    }
    parts.push('');
    parts.push(`- [x] Reconciled ${regions[section % 8]} orders\n- [ ] Review returns above ${section} %\n- Next steps:\n  1. Confirm the stock levels\n  2. Call the top three accounts\n  3. Update the forecast with \`region = '${regions[section % 8]}'\`\n`);
    if (section % 4 === 0) parts.push('```sql\nSELECT region, SUM(amount) AS revenue\nFROM orders\nWHERE quarter = 3\nGROUP BY region;\n```\n');
    if (section % 5 === 0) parts.push(`> Note: figures for section ${section} exclude cancelled orders.\n`);
  }
  parts.push('[^src]: Live workspace data, refreshed before the review.\n');
  return parts.join('\n').slice(0, TARGET_CHARS);
}

function figures(frames: number[]): Figures {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], frames: frames.length };
}

const show = (engine: string, renderer: string, f: Figures) =>
  console.log(`${engine.padEnd(9)} ${renderer.padEnd(9)} frames ${String(f.frames).padStart(5)}  p50 ${f.p50.toFixed(1).padStart(6)} ms  p95 ${f.p95.toFixed(1).padStart(6)} ms  longest ${f.max.toFixed(1).padStart(7)} ms`);

/**
 * The engine's own floor on this machine: the same pieces at the same rate appended as plain text
 * to one element, no Markdown and no framework. Chromium without its frame-rate limit still waits
 * for its 60 Hz beat on any frame that has nothing new to draw, so this too stays near 16 ms.
 */
async function plainTextFrames(browser: Browser, answer: string): Promise<number[]> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  try {
    await page.setContent('<!doctype html><html><body><pre id="root" style="max-width:760px;margin:0 auto;white-space:pre-wrap"></pre></body></html>');
    // A string, so the page gets the function as written (no helpers of the TypeScript loader).
    return await page.evaluate(`new Promise((done) => {
      const text = ${JSON.stringify(answer)}, size = ${PIECE_CHARS}, perSecond = ${PIECES_PER_SECOND};
      const root = document.getElementById('root'), frames = [], start = performance.now();
      let last = 0, sent = 0, finished = false;
      const frame = (now) => { if (last) frames.push(now - last); last = now; if (!finished) requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      const total = Math.ceil(text.length / size);
      const timer = setInterval(() => {
        const due = Math.min(total, Math.floor(((performance.now() - start) / 1000) * perSecond) + 1);
        if (due <= sent) return;
        root.append(text.slice(sent * size, due * size));
        sent = due;
        if (sent === total) { clearInterval(timer); requestAnimationFrame(() => requestAnimationFrame(() => { finished = true; done(frames); })); }
      }, 1000 / perSecond);
    })`);
  } finally {
    await page.close();
  }
}

async function inChromium(harness: AnswersHarness, answer: string): Promise<Record<string, Figures>> {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-frame-rate-limit', '--disable-gpu-vsync', '--no-first-run'],
  });
  try {
    const out: Record<string, Figures> = {};
    for (const renderer of ['blocks', 'naive'] as const) {
      const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root" style="max-width:760px;margin:0 auto"></div></body></html>');
      await page.addStyleTag({ content: harness.style });
      await page.addScriptTag({ content: harness.script });
      // An untimed short stream first, so compiling the page's code is not counted as a frame.
      await page.evaluate(([text, kind]) => window.__answers.stream(text as string, 2000, kind as 'blocks' | 'naive', 40), [answer.slice(0, WARM_UP_CHARS), renderer] as const);
      const result = await page.evaluate(
        ([text, rate, kind, size]) => window.__answers.stream(text as string, rate as number, kind as 'blocks' | 'naive', size as number),
        [answer, PIECES_PER_SECOND, renderer, PIECE_CHARS] as const,
      );
      out[renderer] = figures(result.frames);
      await page.close();
    }
    out.floor = figures(await plainTextFrames(browser, answer));
    return out;
  } finally {
    await browser.close();
  }
}

async function inRealWindow(harness: AnswersHarness, answer: string): Promise<Record<string, Figures> | null> {
  const { agentBinary, startDesktop, waitForEntryPage } = await import('../../tests/e2e/desktop/harness');
  if (!existsSync('/usr/bin/WebKitWebDriver') || !existsSync(agentBinary())) return null;
  const desktop = await startDesktop({ server: false });
  try {
    await waitForEntryPage(desktop.driver);
    const out: Record<string, Figures> = {};
    // The harness runs as WebDriver's own code: the window's policy refuses inline scripts.
    await desktop.driver.execute(
      `const box = document.createElement('div'); box.id = 'answers-root';
       box.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:99;background:var(--bg);padding:0 170px';
       document.body.appendChild(box);
       const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style);
       ${harness.script}`,
      harness.style,
    );
    for (const renderer of ['blocks', 'naive'] as const) {
      // An untimed short stream first, as in Chromium.
      await desktop.driver.executeAsync('await window.__answers.stream(args[0], 2000, args[1], 40); window.__answers.clear();', answer.slice(0, WARM_UP_CHARS), renderer);
      const frames = await desktop.driver.executeAsync<number[]>(
        'return (await window.__answers.stream(args[0], args[1], args[2], args[3])).frames;',
        answer,
        PIECES_PER_SECOND,
        renderer,
        PIECE_CHARS,
      );
      out[renderer] = figures(frames);
      // A fresh root for the next renderer: the app's page stays as it was.
      await desktop.driver.execute("window.__answers.clear()");
    }
    return out;
  } finally {
    await desktop.stop();
  }
}

const answer = longAnswer();
const harness = await buildAnswersHarness();
console.log(`answer: ${answer.length} characters, ${Math.ceil(answer.length / PIECE_CHARS)} pieces at ${PIECES_PER_SECOND} per second`);
const ratios: number[] = [];
const chrome = await inChromium(harness, answer);
show('chromium', 'per-block', chrome.blocks);
show('chromium', 'naive', chrome.naive);
show('chromium', 'plain', chrome.floor);
ratios.push(chrome.naive.p95 / chrome.blocks.p95);
let webkit: Record<string, Figures> | null = null;
try {
  // VELMORA_BENCH_ENGINES=chromium leaves the real window out.
  if (!process.env.VELMORA_BENCH_ENGINES || process.env.VELMORA_BENCH_ENGINES.includes('webkit')) webkit = await inRealWindow(harness, answer);
} catch (err) {
  console.log(`webkit    skipped: ${(err as Error).message.split('\n')[0]}`);
}
if (webkit) {
  show('webkit', 'per-block', webkit.blocks);
  show('webkit', 'naive', webkit.naive);
  ratios.push(webkit.naive.p95 / webkit.blocks.p95);
} else if (webkit === null) {
  console.log('webkit    skipped: WebKitWebDriver or the built app is missing');
}
console.log(
  `target: per-block p95 <= 16 ms in chromium (${chrome.blocks.p95 <= 16 ? 'met' : 'missed'}; plain text ${chrome.floor.p95.toFixed(1)} ms)` +
    (webkit ? `, <= 33 ms in the real window (${webkit.blocks.p95 <= 33 ? 'met' : 'missed'})` : ''),
);
console.log(`ratio ${Math.min(...ratios).toFixed(2)} (naive p95 / per-block p95)`);
