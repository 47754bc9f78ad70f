// A small outside business system for the tests, on loopback: an OAuth 2.0 token endpoint
// (client "velmora" with secret "s3cret-value", in the Basic header) and JSON endpoints that need
// its token: /orders (7 records in pages of 3, the next page named in the body), /customers
// (pages in Link headers), /sheet (a Google Sheets values range) and /slow (answers after 5 s).
// Counts the token requests so tests can see the cache at work.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export const FAKE_CLIENT_ID = 'velmora';
export const FAKE_CLIENT_SECRET = 's3cret-value';

export interface FakeBusinessSystem {
  url(path: string): string;
  tokenRequests(): number;
  /** Changes every order's amount, as the system's own users would. */
  bumpAmounts(by: number): void;
  stop(): Promise<void>;
}

function send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(JSON.stringify(body));
}

export async function startFakeBusinessSystem(): Promise<FakeBusinessSystem> {
  let tokens = 0;
  let bump = 0;
  const basic = `Basic ${Buffer.from(`${FAKE_CLIENT_ID}:${FAKE_CLIENT_SECRET}`).toString('base64')}`;
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://fake');
    if (req.method === 'POST' && url.pathname === '/oauth/token') {
      tokens += 1;
      req.resume();
      if (req.headers.authorization !== basic) return send(res, 401, { error: 'invalid_client' });
      return send(res, 200, { access_token: 'fake-token-1', token_type: 'Bearer', expires_in: 3600 });
    }
    if (url.pathname === '/slow') {
      setTimeout(() => send(res, 200, { data: [] }), 5000);
      return;
    }
    if (req.headers.authorization !== 'Bearer fake-token-1') return send(res, 401, { error: 'unauthorized' });
    if (url.pathname === '/orders') {
      const page = Number(url.searchParams.get('page') ?? '1');
      const data = [];
      for (let i = (page - 1) * 3 + 1; i <= Math.min(page * 3, 7); i++) {
        data.push({ id: `SO-${i}`, region: i % 2 ? 'North' : 'South', amount: i * 100 + bump, placed: `2026-11-0${i}` });
      }
      return send(res, 200, { data, meta: { page }, ...(page < 3 ? { next: `/orders?page=${page + 1}` } : {}) });
    }
    if (url.pathname === '/customers') {
      const second = url.searchParams.has('cursor');
      const results = second
        ? [{ id: 3, name: 'Cyan Ltd' }]
        : [
            { id: 1, name: 'Able plc' },
            { id: 2, name: 'Birch & Co' },
          ];
      return send(res, 200, { results }, second ? {} : { Link: '</customers?cursor=b>; rel="next"' });
    }
    if (url.pathname === '/sheet') {
      return send(res, 200, {
        range: 'Sheet1!A1:B3',
        majorDimension: 'ROWS',
        values: [
          ['Region', 'Target'],
          ['North', '1200'],
          ['South', '900'],
        ],
      });
    }
    send(res, 404, { error: 'not found' });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    tokenRequests: () => tokens,
    bumpAmounts: (by) => {
      bump += by;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
