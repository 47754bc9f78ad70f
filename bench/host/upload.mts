// Upload: a 20 MB request body POSTed from the page to a loopback server on the service API's
// allowed host and port, through the native fetch module (the bytes cross the bridge as a binary
// part) and through the page's own fetch (the server allows the page's origin), alternating, in
// one run. The server counts what it received and checks the last byte. Ratio of throughputs last.
import { startDesktop, loadShellModule } from '../../tests/e2e/desktop/harness';
import { startLoopback } from '../../tests/e2e/desktop/loopback';
import { fmt, median, runs } from './measure.mts';

const SIZE = 20 * 1024 * 1024;

const loop = await startLoopback({
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'POST',
  'Access-Control-Allow-Headers': 'Content-Type',
});
loop.route('/upload', (req, res) => {
  if (req.method === 'OPTIONS') return void res.writeHead(204).end();
  let bytes = 0;
  let last = -1;
  req.on('data', (chunk: Buffer) => {
    bytes += chunk.length;
    last = chunk[chunk.length - 1];
  });
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify({ bytes, last }));
  });
});

const desktop = await startDesktop();
try {
  const source = await loadShellModule(desktop.driver, 'nativeFetch');
  // The body is made once in the page; every byte value occurs, the last one is 0x5a.
  await desktop.driver.executeAsync(
    `const body = new Uint8Array(args[0]);
     for (let i = 0; i < body.length; i++) body[i] = i & 0xff;
     body[body.length - 1] = 0x5a;
     window.__velmoraUpload = body;`,
    SIZE,
  );
  const send = (which: 'native' | 'page') =>
    desktop.driver.executeAsync<{ bytes: number; last: number; ms: number }>(
      `const f = args[0] === 'native' ? window.__velmoraTest.nativeFetch.nativeFetch : window.fetch.bind(window);
       const start = performance.now();
       const res = await f(args[1] + '?' + Math.random(), {
         method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/octet-stream' }, body: window.__velmoraUpload });
       const answer = await res.json();
       return { ...answer, ms: performance.now() - start };`,
      which,
      `${loop.origin}/upload`,
    );
  // For comparison, one run of the former transport: the same bytes as a JSON number list, straight
  // through the bridge commands.
  const numberList = () =>
    desktop.driver.executeAsync<{ bytes: number; last: number; ms: number }>(
      `const invoke = window.__VELMORA_INTERNALS__.invoke;
       const start = performance.now();
       const rid = await invoke('plugin:http|fetch', { clientConfig: { method: 'POST', url: args[0] + '?' + Math.random(),
         headers: [['Content-Type', 'application/octet-stream']], data: Array.from(window.__velmoraUpload) } });
       const head = await invoke('plugin:http|fetch_send', { rid });
       let text = '';
       for (;;) {
         const chunk = new Uint8Array(await invoke('plugin:http|fetch_read_body', { rid: head.rid }));
         if (chunk[chunk.length - 1] === 1) break;
         text += new TextDecoder().decode(chunk.subarray(0, chunk.length - 1));
       }
       return { ...JSON.parse(text), ms: performance.now() - start };`,
      `${loop.origin}/upload`,
    );
  const native: number[] = [];
  const page: number[] = [];
  const mibs = (ms: number) => SIZE / 1024 / 1024 / (ms / 1000);
  for (let i = 0; i < runs(); i++) {
    for (const [which, into] of [['native', native], ['page', page]] as const) {
      const { bytes, last, ms } = await send(which);
      if (bytes !== SIZE || last !== 0x5a) throw new Error(`${which} fetch delivered ${bytes} of ${SIZE} bytes (last byte ${last})`);
      into.push(mibs(ms));
    }
  }
  const former = await numberList().then(
    ({ bytes, ms }) => (bytes === SIZE ? `${fmt(mibs(ms))} MiB/s` : `delivered ${bytes} bytes`),
    (err: Error) => `failed: ${err.message}`,
  );
  console.log(`former transport (JSON number list), one run: ${former}`);
  const n = median(native);
  const p = median(page);
  console.log(`native fetch module (${source}): median ${fmt(n)} MiB/s (runs: ${native.map((v) => fmt(v)).join(', ')})`);
  console.log(`page's own fetch:            median ${fmt(p)} MiB/s (runs: ${page.map((v) => fmt(v)).join(', ')})`);
  console.log(`upload ratio native / page fetch: ${fmt(n / p, 2)}x (target >= 0.9x)`);
} finally {
  await desktop.stop();
  await loop.close();
}
