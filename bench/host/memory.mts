// Memory: proportional set size (and resident size) summed over every process of the browser
// (UI, web and network processes) once the entry page has loaded; velmora-agent against MiniBrowser
// showing the same built page, in one run. Prints medians and, last, the ratio of PSS.
// MiniBrowser gets the page's files from disk through a loopback server: opened as a file:// address
// its module scripts are refused, the interface never mounts, and the comparison would be unfair.
import { join } from 'node:path';
import { repoRoot } from '../../tests/support/stack';
import { startDesktop, type Desktop } from '../../tests/e2e/desktop/harness';
import { MINIBROWSER, fmt, median, runs, serveBuiltPage, treeMemory, untilMounted } from './measure.mts';

const page = await serveBuiltPage(process.env.VELMORA_UI_DIST ?? join(repoRoot, 'ui/dist'));
const entry = page.url;
const settle = () => new Promise((done) => setTimeout(done, 1500));

async function measured(desktop: Desktop, url: string | null) {
  await desktop.close();
  await desktop.launch();
  if (url) await desktop.driver.navigate(url);
  await untilMounted(desktop.driver);
  await desktop.driver.executeAsync(`if (document.readyState !== 'complete') await new Promise((ok) => addEventListener('load', ok));`);
  // Let start-up allocations return and the page's first frame paint before reading.
  await settle();
  return treeMemory(desktop.appPid()!);
}

const app = await startDesktop({ waitForEntry: false, pageLoadStrategy: 'none' });
const mini = await startDesktop({ binary: MINIBROWSER, waitForEntry: false, pageLoadStrategy: 'none' });
try {
  const appRuns = [];
  const miniRuns = [];
  for (let i = 0; i < Math.min(runs(), 3); i++) {
    appRuns.push(await measured(app, null));
    miniRuns.push(await measured(mini, entry));
  }
  const mib = (kib: number) => fmt(kib / 1024);
  const report = (name: string, all: typeof appRuns) => {
    const pss = median(all.map((r) => r.pss));
    const rss = median(all.map((r) => r.rss));
    console.log(`${name}: PSS ${mib(pss)} MiB, RSS ${mib(rss)} MiB over ${all[0].processes.length} processes (${all[0].processes.join(', ')})`);
    return pss;
  };
  const a = report('velmora-agent', appRuns);
  const m = report('MiniBrowser  ', miniRuns);
  console.log(`memory ratio (PSS) velmora-agent / MiniBrowser: ${fmt(a / m, 2)}x (target <= 1.2x)`);
} finally {
  await app.stop();
  await mini.stop();
  await page.close();
}
