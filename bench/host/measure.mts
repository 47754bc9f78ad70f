// Shared pieces of the host benchmarks: medians, memory of a process tree, and a tight poll for
// the entry page's "root" element. Node only; run through tsx by the bench/*.sh scripts.
import { readFileSync, readdirSync } from 'node:fs';
import type { WebDriver } from '../../tests/e2e/desktop/webdriver';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const runs = () => Math.max(1, Number(process.env.BENCH_RUNS ?? 5));

/** The process and all its descendants (web and network processes are children of the UI process). */
export function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      /* exited meanwhile */
    }
  }
  const tree: number[] = [];
  const walk = (pid: number) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return tree;
}

function rollup(pid: number, field: 'Pss' | 'Rss'): number {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/** Proportional and resident set sizes (KiB) summed over a process tree, with the process names. */
export function treeMemory(root: number): { pss: number; rss: number; processes: string[] } {
  const pids = processTree(root);
  const name = (pid: number) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return '?';
    }
  };
  return {
    pss: pids.reduce((sum, pid) => sum + rollup(pid, 'Pss'), 0),
    rss: pids.reduce((sum, pid) => sum + rollup(pid, 'Rss'), 0),
    processes: pids.map(name),
  };
}

/** Polls a page condition every `pauseMs` until it holds; `failure` names what never happened. */
async function until(driver: WebDriver, condition: string, failure: string, pauseMs: number, timeout: number): Promise<void> {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      if (await driver.execute<boolean>(`return ${condition}`)) return;
    } catch {
      /* the page is still being replaced */
    }
    await new Promise((done) => setTimeout(done, pauseMs));
  }
  throw new Error(failure);
}

/** Polls almost without pause until the page has its "root" element. */
export const untilRoot = (driver: WebDriver, timeout = 30000) =>
  until(driver, 'document.getElementById("root") !== null', 'the entry page did not appear', 2, timeout);

/** Polls until the interface has mounted into "root" (its script ran), not only until "root" exists. */
export const untilMounted = (driver: WebDriver, timeout = 30000) =>
  until(driver, '(document.getElementById("root")?.childElementCount ?? 0) > 0', 'the interface did not mount', 10, timeout);

export const fmt = (n: number, digits = 1) => n.toFixed(digits);

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
};

/**
 * Serves a built page directory from disk on a loopback port. A browser opening the entry page as a
 * file:// address refuses its module scripts, so a comparison that needs the page to run (memory)
 * loads the same files over HTTP instead.
 */
export async function serveBuiltPage(dir: string): Promise<{ url: string; close(): Promise<void> }> {
  const { createServer } = await import('node:http');
  const { readFile } = await import('node:fs/promises');
  const { extname, join: joinPath, normalize } = await import('node:path');
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = joinPath(dir, path.endsWith('/') ? `${path}index.html` : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as { port: number };
  return { url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((ok) => server.close(() => ok())) };
}
