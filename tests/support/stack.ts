// Starts a real velmora-server for integration and end-to-end tests, on ephemeral or default ports,
// with a fresh data directory, and builds the page against that server's endpoints when asked.
// Used from Node test processes only; every server started here is stopped by its stop().
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { createServer } from 'node:net';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export interface Ports {
  api: number;
  accounts: number;
  portal: number;
  web: number | null;
}

export interface StartOptions {
  /** 'ephemeral' lets the server pick (port 0); explicit ports come from reservePorts(). */
  ports?: 'ephemeral' | 'default' | Ports;
  webRoot?: string;
  dataDir?: string;
  env?: Record<string, string>;
  extraArgs?: string[];
  /**
   * The plan of workspaces no test put on one: "pro" unless given, so that Agent mode answers
   * (the free plan leaves it out; tests of the free plan name it with admin set-usage --plan).
   */
  startingPlan?: string;
}

export interface RunningServer {
  api: string;
  accounts: string;
  portal: string;
  web: string | null;
  ports: Ports;
  dataDir: string;
  admin(args: string[], stdin?: string): Promise<any>;
  stop(): Promise<void>;
  /** Kills the process without letting it shut down (crash tests). */
  kill(): Promise<void>;
}

export function serverBinary(): string {
  const build = process.env.BUILD ?? 'build';
  return resolve(top, build, 'server/velmora-server');
}

export function committedEndpoints(): Record<string, string> {
  return JSON.parse(readFileSync(join(top, 'config/endpoints.json'), 'utf8'));
}

function waitForExit(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', () => done());
  });
}

export async function startServer(opts: StartOptions = {}): Promise<RunningServer> {
  const bin = serverBinary();
  if (!existsSync(bin)) throw new Error(`velmora-server is not built: ${bin}`);
  const ownsDataDir = !opts.dataDir;
  const dataDir = opts.dataDir ?? mkdtempSync(join(tmpdir(), 'velmora-data-'));
  const args = ['serve', '--data-dir', dataDir, '--bind', '127.0.0.1'];
  const mode = opts.ports ?? 'ephemeral';
  if (mode === 'ephemeral') {
    args.push('--api-port', '0', '--accounts-port', '0', '--portal-port', '0');
  } else if (typeof mode === 'object') {
    args.push('--api-port', `${mode.api}`, '--accounts-port', `${mode.accounts}`, '--portal-port', `${mode.portal}`);
  }
  if (opts.webRoot) {
    args.push('--web-root', opts.webRoot);
    if (mode === 'ephemeral') args.push('--web-port', '0');
    else if (typeof mode === 'object' && mode.web) args.push('--web-port', `${mode.web}`);
  }
  args.push('--starting-plan', opts.startingPlan ?? 'pro');
  args.push(...(opts.extraArgs ?? []));
  const child = spawn(bin, args, {
    env: { ...process.env, ...opts.env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.on('data', (d) => {
    stderr += d.toString();
    if (stderr.length > 20000) stderr = stderr.slice(-20000);
  });

  const ports = await new Promise<Ports>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error(`velmora-server did not start:\n${stderr}`)), 15000);
    lines.on('line', (line) => {
      try {
        const msg = JSON.parse(line);
        if (msg.event === 'listening') {
          clearTimeout(timer);
          ok({ api: msg.api, accounts: msg.accounts, portal: msg.portal, web: msg.web ?? null });
        }
      } catch {
        /* other output of the server */
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`velmora-server exited with ${code}:\n${stderr}`));
    });
  });
  child.stdout!.resume();

  const host = 'http://127.0.0.1';
  const stopWith = async (signal: NodeJS.Signals) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    await waitForExit(child);
  };
  return {
    api: `${host}:${ports.api}/api`,
    accounts: `${host}:${ports.accounts}/v1`,
    portal: `${host}:${ports.portal}`,
    web: ports.web ? `${host}:${ports.web}` : null,
    ports,
    dataDir,
    admin: (adminArgs, stdin) => runAdmin(dataDir, adminArgs, stdin),
    async stop() {
      await stopWith('SIGTERM');
      if (ownsDataDir) rmSync(dataDir, { recursive: true, force: true });
    },
    kill: () => stopWith('SIGKILL'),
  };
}

/** Free loopback ports, chosen before the server starts so the page can be built against them. */
export async function reservePorts(): Promise<Ports> {
  const one = () =>
    new Promise<number>((ok, fail) => {
      const srv = createServer();
      srv.once('error', fail);
      srv.listen(0, '127.0.0.1', () => {
        const port = (srv.address() as { port: number }).port;
        srv.close(() => ok(port));
      });
    });
  const [api, accounts, portal, web] = [await one(), await one(), await one(), await one()];
  return { api, accounts, portal, web };
}

/** Endpoint settings for servers that are not started yet (see reservePorts). */
export function endpointsForPorts(ports: Ports): Record<string, string> {
  const host = 'http://127.0.0.1';
  return endpointsFor({ api: `${host}:${ports.api}/api`, accounts: `${host}:${ports.accounts}/v1`, portal: `${host}:${ports.portal}` });
}

export function runAdmin(dataDir: string, args: string[], stdin?: string): Promise<any> {
  return new Promise((ok, fail) => {
    const child = execFile(serverBinary(), ['admin', '--data-dir', dataDir, ...args], (err, out, errOut) => {
      if (err) return fail(new Error(`admin ${args.join(' ')} failed: ${errOut || err.message}`));
      try {
        ok(out.trim() ? JSON.parse(out) : null);
      } catch {
        ok(out);
      }
    });
    if (stdin !== undefined) child.stdin!.end(stdin);
    else child.stdin!.end();
  });
}

export function endpointsFor(server: Pick<RunningServer, 'api' | 'accounts' | 'portal'>): Record<string, string> {
  return { ...committedEndpoints(), API_URL: server.api, APPWRITE_ENDPOINT: server.accounts, PORTAL_URL: server.portal };
}

export function writeEndpoints(server: Pick<RunningServer, 'api' | 'accounts' | 'portal'>, file: string): string {
  writeFileSync(file, JSON.stringify(endpointsFor(server), null, 2));
  return file;
}

/** Builds the page with the given endpoint settings into outDir (a few seconds). */
export function buildUi(endpointsFile: string, outDir: string): Promise<void> {
  return new Promise((ok, fail) => {
    execFile(
      'npx',
      ['vite', 'build', '--config', 'ui/vite.config.ts', '--logLevel', 'error'],
      { cwd: top, env: { ...process.env, VELMORA_ENDPOINTS: endpointsFile, VELMORA_OUT_DIR: outDir } },
      (err, _out, errOut) => (err ? fail(new Error(`page build failed: ${errOut || err.message}`)) : ok()),
    );
  });
}

export const repoRoot = top;
