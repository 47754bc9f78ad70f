// Harness of the desktop end-to-end tests: the real velmora-agent window, driven by WebKitWebDriver,
// inside a private desktop made for one test file — its own X display (Xvfb), its own D-Bus session
// bus with a recording notification daemon, its own home and XDG directories, and a recording
// "system browser" registered as the default handler for web addresses. Optionally velmora-server
// on the default ports, which the app's allow-list is compiled for.
//
//   const desktop = await startDesktop();          // in beforeAll
//   await desktop.driver.title();                  // the WebDriver session on window `main`
//   await eventually(() => desktop.opened(), (urls) => urls.length === 1);
//   await desktop.stop();                          // in afterAll: everything started here ends
//
// Every process is started in its own process group and killed by stop(), also after a failed start.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot, startServer, type RunningServer, type StartOptions } from '../../support/stack';
import { WebDriver, waitForDriver, type SessionOptions } from './webdriver';

export const WEBDRIVER = '/usr/bin/WebKitWebDriver';
/** Debian's interpreter: the one python3-dbusmock is installed for. */
const SYSTEM_PYTHON = '/usr/bin/python3';

/** velmora-agent in $BUILD (default build/), or VELMORA_AGENT when set. */
export function agentBinary(): string {
  return process.env.VELMORA_AGENT ?? resolve(repoRoot, process.env.BUILD ?? 'build', 'host/velmora-agent');
}

export interface DesktopOptions {
  /** Start velmora-server on the default ports too (true, or its start options). */
  server?: boolean | Omit<StartOptions, 'ports'>;
  /** The browser binary and its arguments; defaults to velmora-agent --automation. */
  binary?: string;
  args?: string[];
  /** Extra environment for the app. */
  env?: Record<string, string>;
  /** Wait for the embedded entry page after each start (default true; false for other browsers). */
  waitForEntry?: boolean;
  pageLoadStrategy?: SessionOptions['pageLoadStrategy'];
}

export interface Notified {
  title: string;
  body: string;
}

export interface Desktop {
  /** The WebDriver session on the app's window; a new one after restart(). */
  readonly driver: WebDriver;
  readonly server: RunningServer | null;
  /** The isolated home and XDG directories the app runs with. */
  readonly dirs: { root: string; home: string; data: string; cache: string; state: string; config: string };
  /** Environment the app runs with (display, bus, XDG directories). */
  readonly env: Record<string, string>;
  /** URLs the desktop's default handler was asked to open, oldest first. */
  opened(): string[];
  /** Notifications the desktop's notification daemon received, oldest first. */
  notifications(): Promise<Notified[]>;
  /** Pid of the app process WebKitWebDriver launched (null until known). */
  appPid(): number | null;
  /** Closes the app and starts it again with the same directories; waits for the entry page. */
  restart(): Promise<void>;
  /** The two halves of restart(), for measurements: end the app; start it (new session). */
  close(): Promise<void>;
  launch(): Promise<void>;
  stop(): Promise<void>;
}

type Stopper = () => Promise<void> | void;

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as { port: number }).port;
      srv.close(() => ok(port));
    });
  });
}

function exited(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', () => done());
  });
}

/** Kills a child's whole process group and waits for the child itself. */
async function killGroup(child: ChildProcess, grace = 3000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null || !child.pid) return;
  const signal = (sig: NodeJS.Signals) => {
    try {
      process.kill(-child.pid!, sig);
    } catch {
      /* already gone */
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), grace);
  await exited(child);
  clearTimeout(timer);
}

function tail(child: ChildProcess): () => string {
  let text = '';
  const keep = (d: Buffer) => {
    text = (text + d.toString()).slice(-8000);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  return () => text;
}

/** Starts a process in its own group and resolves with the first stdout line that `match` accepts. */
function startUntil(cmd: string, args: string[], env: NodeJS.ProcessEnv, match: (line: string) => boolean, what: string, fd = 1) {
  const stdio: ('ignore' | 'pipe')[] = ['ignore', 'pipe', 'pipe'];
  if (fd === 3) stdio.push('pipe');
  const child = spawn(cmd, args, { env, stdio, detached: true });
  const output = tail(child);
  const ready = new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdio[fd] as NodeJS.ReadableStream });
    const timer = setTimeout(() => fail(new Error(`${what} did not start:\n${output()}`)), 20000);
    lines.on('line', (line) => {
      if (!match(line)) return;
      clearTimeout(timer);
      ok(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} exited with ${code}:\n${output()}`));
    });
  });
  return { child, ready, output };
}

/** Polls `probe` until `accept` takes its value; fails with the last value after `timeout` ms. */
export async function eventually<T>(probe: () => T | Promise<T>, accept: (value: T) => boolean, timeout = 20000): Promise<T> {
  const until = Date.now() + timeout;
  let last: T | undefined;
  let lastError: unknown;
  for (;;) {
    try {
      last = await probe();
      if (accept(last)) return last;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > until) {
      throw new Error(`condition not met; last value ${JSON.stringify(last)}${lastError ? `, last error ${lastError}` : ''}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** The error text of a call that must fail (a page script's rejection, a WebDriver error). */
export async function failureOf(call: Promise<unknown>): Promise<string> {
  try {
    await call;
  } catch (err) {
    return (err as Error).message;
  }
  throw new Error('expected the call to fail');
}

/** Home, XDG directories, and the recording opener registered for web and mail addresses. */
function makeDirs() {
  const root = mkdtempSync(join(tmpdir(), 'velmora-desktop-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    state: join(root, 'state'),
    config: join(root, 'config'),
    runtime: join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const openedFile = join(root, 'opened.txt');
  const recorder = join(root, 'record-opened');
  writeFileSync(recorder, `#!/bin/sh\nfor url in "$@"; do printf '%s\\n' "$url" >> '${openedFile}'; done\n`);
  chmodSync(recorder, 0o755);
  const apps = join(dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, 'velmora-test-opener.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Velmora test opener',
      `Exec=${recorder} %u`,
      'NoDisplay=true',
      `MimeType=${schemes.join(';')};`,
      '',
    ].join('\n'),
  );
  const defaults = ['[Default Applications]', ...schemes.map((s) => `${s}=velmora-test-opener.desktop`), ''].join('\n');
  writeFileSync(join(dirs.config, 'mimeapps.list'), defaults);
  writeFileSync(join(apps, 'mimeapps.list'), defaults);
  return { dirs, openedFile };
}

const NOTIFY_CALLS = `
import dbus, json
bus = dbus.SessionBus()
mock = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
calls = mock.GetCalls(dbus_interface='org.freedesktop.DBus.Mock')
print(json.dumps([{'title': str(a[3]), 'body': str(a[4])} for (_, name, a) in calls if name == 'Notify']))
`;

function python(script: string, env: NodeJS.ProcessEnv): Promise<string> {
  return new Promise((ok, fail) => {
    execFile(SYSTEM_PYTHON, ['-c', script], { env }, (err, out, errOut) => (err ? fail(new Error(errOut || err.message)) : ok(out)));
  });
}

/** Direct children of a process, from /proc. */
function childrenOf(pid: number): number[] {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Waits until the window shows the entry page of the embedded assets. */
export async function waitForEntryPage(driver: WebDriver): Promise<void> {
  await eventually(
    () => driver.execute<string>('return document.readyState + " " + location.href + " " + !!document.getElementById("root")'),
    (state) => /^complete velmora:\/\/localhost\/\S* true$/.test(state),
    30000,
  );
}

export async function startDesktop(opts: DesktopOptions = {}): Promise<Desktop> {
  const stoppers: Stopper[] = [];
  const stopAll = async () => {
    while (stoppers.length) await stoppers.pop()!();
  };
  try {
    const binary = opts.binary ?? agentBinary();
    if (!existsSync(binary)) throw new Error(`the app is not built: ${binary}`);
    const { dirs, openedFile } = makeDirs();
    stoppers.push(() => rmSync(dirs.root, { recursive: true, force: true }));

    const base: NodeJS.ProcessEnv = { PATH: process.env.PATH ?? '/usr/bin:/bin', LANG: 'C.UTF-8' };
    const xvfb = startUntil(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp', '-noreset'],
      base,
      (l) => /^\d+$/.test(l.trim()),
      'Xvfb',
      3,
    );
    stoppers.push(() => killGroup(xvfb.child));
    const display = `:${await xvfb.ready}`;

    const bus = startUntil('dbus-daemon', ['--session', '--nofork', '--print-address=1'], base, (l) => l.includes('='), 'dbus-daemon');
    stoppers.push(() => killGroup(bus.child));
    const busAddress = await bus.ready;

    const env: Record<string, string> = {
      PATH: base.PATH!,
      LANG: 'C.UTF-8',
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
      XDG_CONFIG_HOME: dirs.config,
      XDG_RUNTIME_DIR: dirs.runtime,
      XDG_DATA_DIRS: '/usr/local/share:/usr/share',
      XDG_CONFIG_DIRS: '/etc/xdg',
      // No accessibility bus on the private session bus; GTK would wait for it on every start.
      NO_AT_BRIDGE: '1',
      GSETTINGS_BACKEND: 'memory',
      ...opts.env,
    };

    const daemon = spawn(SYSTEM_PYTHON, ['-m', 'dbusmock', '--template', 'notification_daemon'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    const daemonOutput = tail(daemon);
    stoppers.push(() => killGroup(daemon));
    await eventually(
      () => python("import dbus; print(dbus.SessionBus().name_has_owner('org.freedesktop.Notifications'))", env),
      (out) => out.trim() === 'True',
    ).catch((err) => {
      throw new Error(`notification daemon did not start: ${err.message}\n${daemonOutput()}`);
    });

    let server: RunningServer | null = null;
    if (opts.server) {
      server = await startServer({ ...(opts.server === true ? {} : opts.server), ports: 'default' });
      stoppers.push(() => server!.stop());
    }

    const port = await freePort();
    const driverProcess = spawn(WEBDRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    const driverOutput = tail(driverProcess);
    stoppers.push(() => killGroup(driverProcess));
    const driverUrl = `http://127.0.0.1:${port}`;
    await waitForDriver(driverUrl);

    let driver: WebDriver | null = null;
    let pid: number | null = null;
    const known = new Set<number>();
    const launch = async () => {
      for (const child of childrenOf(driverProcess.pid!)) known.add(child);
      try {
        driver = await WebDriver.newSession(driverUrl, {
          binary,
          args: opts.args ?? ['--automation'],
          pageLoadStrategy: opts.pageLoadStrategy,
        });
      } catch (err) {
        throw new Error(`${(err as Error).message}\n--- WebKitWebDriver and app output:\n${driverOutput()}`);
      }
      pid = childrenOf(driverProcess.pid!).find((child) => !known.has(child)) ?? null;
      if (opts.waitForEntry ?? true) await waitForEntryPage(driver);
    };
    const close = async () => {
      const current = driver;
      driver = null;
      await current?.quit();
      if (pid !== null) {
        const gone = await eventually(
          () => existsSync(`/proc/${pid}`),
          (alive) => !alive,
          10000,
        ).then(
          () => true,
          () => false,
        );
        if (!gone) process.kill(pid, 'SIGKILL');
        pid = null;
      }
    };
    stoppers.push(close);
    await launch();

    return {
      get driver() {
        if (!driver) throw new Error('the app is not running');
        return driver;
      },
      server,
      dirs,
      env,
      opened: () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []),
      notifications: async () => JSON.parse(await python(NOTIFY_CALLS, env)) as Notified[],
      appPid: () => pid,
      async restart() {
        await close();
        await launch();
      },
      close,
      launch,
      stop: stopAll,
    };
  } catch (err) {
    await stopAll();
    throw err;
  }
}

/**
 * Loads one of the page's on-demand shell modules (by source name, e.g. "nativeFetch") into the
 * page and keeps it under window.__velmoraTest[name] for later scripts. The built chunk embedded
 * in the app is preferred (looked up in ui/dist, or $VELMORA_UI_DIST when the app embedded another
 * page build); when the app does not have it, the module is bundled from source and run as the
 * test's own code (the window's policy loads no script from a blob).
 */
export async function loadShellModule(driver: WebDriver, name: string): Promise<'chunk' | 'source'> {
  const assets = join(process.env.VELMORA_UI_DIST ?? join(repoRoot, 'ui/dist'), 'assets');
  const chunk = existsSync(assets) ? readdirSync(assets).find((f) => f.startsWith(`${name}-`) && f.endsWith('.js')) : undefined;
  if (chunk) {
    const loaded = await driver.executeAsync<boolean>(
      `try { const m = await import('/assets/' + args[0]); (window.__velmoraTest ??= {})[args[1]] = m; return true; } catch { return false; }`,
      chunk,
      name,
    );
    if (loaded) return 'chunk';
  }
  const code = await bundleShellModule(name);
  await driver.executeAsync(
    `${code}
     (window.__velmoraTest ??= {})[args[0]] = VelmoraShellModule;`,
    name,
  );
  return 'source';
}

const bundles = new Map<string, string>();

async function bundleShellModule(name: string): Promise<string> {
  const cached = bundles.get(name);
  if (cached) return cached;
  const { build } = await import('vite');
  const out = (await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(repoRoot, 'ui/shell', `${name}.ts`), formats: ['iife'], name: 'VelmoraShellModule', fileName: name },
    },
  })) as { output: { code?: string }[] } | { output: { code?: string }[] }[];
  const first = Array.isArray(out) ? out[0] : out;
  const code = first.output[0].code!;
  bundles.set(name, code);
  return code;
}
