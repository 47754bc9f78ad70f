// Start-up: from asking WebKitWebDriver for a session (which starts the browser process) until the
// entry page's "root" element exists; velmora-agent against MiniBrowser opening the same built page
// from disk, alternating, in one run. Prints medians and, last, the ratio.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot } from '../../tests/support/stack';
import { startDesktop, type Desktop } from '../../tests/e2e/desktop/harness';
import { MINIBROWSER, fmt, median, runs, untilRoot } from './measure.mts';

const entry = pathToFileURL(join(repoRoot, 'ui/dist/index.html')).href;

async function timedStart(desktop: Desktop, url: string | null): Promise<number> {
  await desktop.close();
  const start = performance.now();
  await desktop.launch();
  if (url) await desktop.driver.navigate(url);
  await untilRoot(desktop.driver);
  return performance.now() - start;
}

const app = await startDesktop({ waitForEntry: false, pageLoadStrategy: 'none' });
const mini = await startDesktop({ binary: MINIBROWSER, waitForEntry: false, pageLoadStrategy: 'none' });
try {
  const appTimes: number[] = [];
  const miniTimes: number[] = [];
  for (let i = 0; i < runs(); i++) {
    appTimes.push(await timedStart(app, null));
    miniTimes.push(await timedStart(mini, entry));
  }
  const a = median(appTimes);
  const m = median(miniTimes);
  console.log(`velmora-agent start to root: median ${fmt(a)} ms (runs: ${appTimes.map((t) => fmt(t)).join(', ')})`);
  console.log(`MiniBrowser start to root:   median ${fmt(m)} ms (runs: ${miniTimes.map((t) => fmt(t)).join(', ')})`);
  console.log(`startup ratio velmora-agent / MiniBrowser: ${fmt(a / m, 2)}x (target <= 1.2x)`);
} finally {
  await app.stop();
  await mini.stop();
}
