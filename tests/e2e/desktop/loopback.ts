// A plain HTTP test server on one of the allowed endpoints' host and port (the service API's,
// or the next one of the app's allow-list when that port is taken), whose responses the test paces: a gated stream writes one piece per release, so a
// test can prove pieces reach the page before the next one even exists. Node test processes only.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { committedEndpoints } from '../../support/stack';

type Route = (req: IncomingMessage, res: ServerResponse) => void;

export interface Gate {
  /** Lets the handler write its next piece. */
  release(): void;
  /** Resolves when the client closed the connection before the response ended. */
  aborted: Promise<void>;
}

export interface Loopback {
  /** The allowed origin it listens on, normally http://127.0.0.1:8787 */
  origin: string;
  /** Adds a route; `path` is matched exactly (query ignored). */
  route(path: string, handler: Route): void;
  /**
   * A route that writes `pieces` one per release() (the first right away), and ends on the release
   * after the last. With holdHeaders even the status line waits for a first release.
   */
  gated(path: string, pieces: string[], opts?: { holdHeaders?: boolean }): Gate;
  /** Requests seen, oldest first, as "METHOD /path". */
  seen: string[];
  close(): Promise<void>;
}

export async function startLoopback(extraHeaders: Record<string, string> = {}): Promise<Loopback> {
  const routes = new Map<string, Route>();
  const seen: string[] = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    seen.push(`${req.method} ${path}`);
    for (const [name, value] of Object.entries(extraHeaders)) res.setHeader(name, value);
    const handler = routes.get(path);
    if (!handler) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no such test route');
      return;
    }
    handler(req, res);
  });
  const endpoints = committedEndpoints();
  let bound: URL | null = null;
  for (const key of ['API_URL', 'APPWRITE_ENDPOINT', 'PORTAL_URL']) {
    const candidate = new URL(endpoints[key]);
    const ok = await new Promise<boolean>((done, fail) => {
      const onError = (err: NodeJS.ErrnoException) => (err.code === 'EADDRINUSE' ? done(false) : fail(err));
      server.once('error', onError);
      server.listen(Number(candidate.port), candidate.hostname, () => {
        server.off('error', onError);
        done(true);
      });
    });
    if (ok) {
      bound = candidate;
      break;
    }
  }
  if (!bound) throw new Error('every allowed endpoint port is in use');
  const api = bound;
  return {
    origin: `${api.protocol}//${api.host}`,
    seen,
    route: (path, handler) => routes.set(path, handler),
    gated(path, pieces, opts = {}) {
      const waiting: (() => void)[] = [];
      let releases = 0;
      const release = () => {
        const waiter = waiting.shift();
        if (waiter) waiter();
        else releases += 1;
      };
      const next = () =>
        new Promise<void>((go) => {
          if (releases > 0) {
            releases -= 1;
            go();
          } else waiting.push(go);
        });
      let markAborted!: () => void;
      const aborted = new Promise<void>((done) => (markAborted = done));
      routes.set(path, async (_req, res) => {
        let open = true;
        res.on('close', () => {
          if (!res.writableFinished) markAborted();
          open = false;
        });
        if (opts.holdHeaders) await next();
        if (!open) return;
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Test-Stream': 'gated' });
        for (let i = 0; i < pieces.length; i++) {
          if (i > 0) await next();
          if (!open) return;
          res.write(pieces[i]);
        }
        await next();
        if (open) res.end();
      });
      return { release, aborted };
    },
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
