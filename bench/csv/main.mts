// bench/csv_profile.sh: our parse and profile of a 20 MB, 12-column CSV (numbers, dates, text)
// against PapaParse's bare parse of the same text, in Node and in Chromium (playwright-core, the
// same code bundled for the page). Prints both throughputs per engine and, last, the lower of the
// two engines' ratios.
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { benchmarkCsv } from './data.ts';
import { measure, type Reading } from './run.ts';

const ROUNDS = Number(process.env.ROUNDS ?? 5);

function report(engine: string, r: Reading): number {
  const mb = r.bytes / (1024 * 1024);
  const ours = mb / (r.oursMs / 1000);
  const papa = mb / (r.papaMs / 1000);
  console.log(`${engine}: ${mb.toFixed(1)} MB, ${r.rows} rows; parse and profile ${ours.toFixed(1)} MB/s, PapaParse parse alone ${papa.toFixed(1)} MB/s (${(ours / papa).toFixed(2)}x)`);
  return ours / papa;
}

async function inChromium(): Promise<Reading> {
  const out = (await build({
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: true, lib: { entry: new URL('./browser.ts', import.meta.url).pathname, formats: ['iife'], name: 'csvBenchEntry' } },
  })) as { output: { code?: string }[] }[] | { output: { code?: string }[] };
  const code = (Array.isArray(out) ? out[0] : out).output[0].code!;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--disable-gpu', '--no-first-run', '--js-flags=--expose-gc'] });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>csv bench</title>');
    await page.addScriptTag({ content: code });
    return await page.evaluate(
      (rounds) => (globalThis as unknown as { csvBench: { measure(n: number): Promise<Reading> } }).csvBench.measure(rounds),
      ROUNDS,
    );
  } finally {
    await browser.close();
  }
}

const node = report('node', await measure(benchmarkCsv(), ROUNDS));
const chrome = report('chromium', await inChromium());
console.log(`ratio parse+profile/PapaParse: ${Math.min(node, chrome).toFixed(2)} (lower of node ${node.toFixed(2)} and chromium ${chrome.toFixed(2)}; target >= 1.00)`);
