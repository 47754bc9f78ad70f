// Native streaming: a 20 MB streamed response from a loopback server on the service API's allowed
// host and port, read in the page through the native fetch module and through the page's own
// fetch (the server allows the page's origin), alternating, in one run. Ratio of throughputs last.
import { startDesktop, loadShellModule } from '../../tests/e2e/desktop/harness';
import { startLoopback } from '../../tests/e2e/desktop/loopback';
import { fmt, median, runs } from './measure.mts';

const SIZE = 20 * 1024 * 1024;
const PIECE = 64 * 1024;

const loop = await startLoopback({ 'Access-Control-Allow-Origin': '*' });
loop.route('/bulk', (_req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' });
  const piece = Buffer.alloc(PIECE, 0x61);
  let sent = 0;
  const pump = () => {
    while (sent < SIZE) {
      sent += PIECE;
      if (!res.write(piece)) return void res.once('drain', pump);
    }
    res.end();
  };
  pump();
});

const desktop = await startDesktop();
try {
  const source = await loadShellModule(desktop.driver, 'nativeFetch');
  const read = (which: 'native' | 'page') =>
    desktop.driver.executeAsync<{ bytes: number; ms: number }>(
      `const f = args[0] === 'native' ? window.__velmoraTest.nativeFetch.nativeFetch : window.fetch.bind(window);
       const start = performance.now();
       const res = await f(args[1] + '?' + Math.random(), { cache: 'no-store' });
       const reader = res.body.getReader();
       let bytes = 0;
       for (;;) { const { done, value } = await reader.read(); if (done) break; bytes += value.byteLength; }
       return { bytes, ms: performance.now() - start };`,
      which,
      `${loop.origin}/bulk`,
    );
  // The bridge commands alone, without the stream around them: shows what the module itself costs.
  const raw = () =>
    desktop.driver.executeAsync<{ bytes: number; ms: number; reads: number }>(
      `const invoke = window.__VELMORA_INTERNALS__.invoke;
       const start = performance.now();
       const rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: args[0] + '?' + Math.random(), headers: [], data: null } });
       const response = await invoke('plugin:http|fetch_send', { rid });
       let bytes = 0, reads = 0;
       for (;;) {
         const chunk = new Uint8Array(await invoke('plugin:http|fetch_read_body', { rid: response.rid }));
         reads += 1;
         if (chunk[chunk.length - 1] === 1) break;
         bytes += chunk.length - 1;
       }
       return { bytes, ms: performance.now() - start, reads };`,
      `${loop.origin}/bulk`,
    );
  const native: number[] = [];
  const page: number[] = [];
  const bridge: number[] = [];
  let reads = 0;
  const mibs = (bytes: number, ms: number) => bytes / 1024 / 1024 / (ms / 1000);
  for (let i = 0; i < runs(); i++) {
    for (const [which, into] of [['native', native], ['page', page]] as const) {
      const { bytes, ms } = await read(which);
      if (bytes !== SIZE) throw new Error(`${which} fetch read ${bytes} of ${SIZE} bytes`);
      into.push(mibs(bytes, ms));
    }
    const r = await raw();
    bridge.push(mibs(r.bytes, r.ms));
    reads = r.reads;
  }
  console.log(`bridge commands alone:       median ${fmt(median(bridge))} MiB/s, ${reads} reads of ${fmt(SIZE / 1024 / reads)} KiB on average`);
  const n = median(native);
  const p = median(page);
  console.log(`native fetch module (${source}): median ${fmt(n)} MiB/s (runs: ${native.map((v) => fmt(v)).join(', ')})`);
  console.log(`page's own fetch:            median ${fmt(p)} MiB/s (runs: ${page.map((v) => fmt(v)).join(', ')})`);
  console.log(`native streaming ratio native / page fetch: ${fmt(n / p, 2)}x (target >= 0.9x)`);
} finally {
  await desktop.stop();
  await loop.close();
}
