// The real app window: its title and size, the embedded assets, the bridge's refusals, desktop
// notifications reaching the session's notification daemon, links handed to the system opener,
// and local storage surviving a restart.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, failureOf, loadShellModule, startDesktop, waitForEntryPage, type Desktop } from './harness';

let desktop: Desktop;

beforeAll(async () => {
  desktop = await startDesktop();
});

afterAll(async () => {
  await desktop?.stop();
});

const invoke = (cmd: string, args: Record<string, unknown> = {}) =>
  desktop.driver.executeAsync(`return await window.__VELMORA_INTERNALS__.invoke(args[0], args[1]);`, cmd, args);

describe('window', () => {
  it('is titled "Velmora Agent" with an inner size of 1100 × 800', async () => {
    expect(await desktop.driver.title()).toBe('Velmora Agent');
    expect(await desktop.driver.execute('return [window.innerWidth, window.innerHeight]')).toEqual([1100, 800]);
    const rect = await desktop.driver.windowRect();
    expect(rect.width).toBeGreaterThanOrEqual(1100);
    expect(rect.height).toBeGreaterThanOrEqual(800);
  });

  it('offers the bridge under both names', async () => {
    expect(
      await desktop.driver.execute(
        'return [typeof window.__VELMORA_SHELL__.invoke, window.__VELMORA_SHELL__ === window.__VELMORA_INTERNALS__, Object.isFrozen(window.__VELMORA_SHELL__)]',
      ),
    ).toEqual(['function', true, true]);
  });
});

describe('embedded assets', () => {
  it.each(['velmora://localhost/', 'velmora://localhost/settings', 'velmora://localhost/index.html'])(
    '%s serves the entry page',
    async (url) => {
      await desktop.driver.navigate(url);
      await waitForEntryPage(desktop.driver);
      expect(await desktop.driver.title()).toBe('Velmora Agent');
      expect(await desktop.driver.execute('return document.getElementById("root") !== null && document.documentElement.lang')).toBe('en');
    },
  );

  it('the native fetch and notification modules are chunks of their own in the embedded page', async () => {
    expect(await loadShellModule(desktop.driver, 'nativeFetch')).toBe('chunk');
    expect(await loadShellModule(desktop.driver, 'notifications')).toBe('chunk');
  });

  it('"/logo.png" is the 512 × 512 logo', async () => {
    const size = await desktop.driver.executeAsync(`
      const img = new Image();
      await new Promise((ok, fail) => { img.onload = ok; img.onerror = () => fail(new Error('logo did not load')); img.src = '/logo.png'; });
      return [img.naturalWidth, img.naturalHeight];`);
    expect(size).toEqual([512, 512]);
  });
});

describe('bridge refusals', () => {
  it.each([
    { cmd: 'plugin:log|log', args: { level: 3, message: 'from the page' } },
    { cmd: 'plugin:fs|read_text_file', args: { path: '/etc/hostname' } },
    { cmd: 'plugin:fs|write_file', args: { path: 'FILE', data: [104, 105] } },
    { cmd: 'plugin:shell|execute', args: { program: 'sh', args: ['-c', 'touch FILE'] } },
    { cmd: 'plugin:shell|kill', args: { pid: 1 } },
    { cmd: 'plugin:opener|open_path', args: { path: '/etc/hostname' } },
  ])('$cmd is refused and names the command', async ({ cmd, args }) => {
    const target = join(desktop.dirs.root, `written-by-${cmd.replace(/\W/g, '_')}`);
    const withTarget = JSON.parse(JSON.stringify(args).replaceAll('FILE', target));
    const message = await failureOf(invoke(cmd, withTarget));
    expect(message).toMatch(new RegExp(`^(command ${escape(cmd)} not allowed for window main|unknown command ${escape(cmd)})$`));
    expect(existsSync(target)).toBe(false);
  });
});

function escape(text: string): string {
  return text.replace(/[|\\^$.*+?()[\]{}]/g, '\\$&');
}

describe('notifications', () => {
  it('"notify" reaches the desktop notification daemon with the title and body', async () => {
    await invoke('plugin:notification|notify', { options: { title: 'Direct title', body: 'Direct body' } });
    await eventually(
      () => desktop.notifications(),
      (all) => all.some((n) => n.title === 'Direct title'),
    );
    expect(await desktop.notifications()).toContainEqual({ title: 'Direct title', body: 'Direct body' });
  });

  it('the page module asks for permission and sends through the page interface', async () => {
    await loadShellModule(desktop.driver, 'notifications');
    const answer = await desktop.driver.executeAsync(`
      const n = window.__velmoraTest.notifications;
      const asked = await n.requestPermission();
      const granted = await n.isPermissionGranted();
      await n.sendNotification({ title: 'New insight', body: 'Churn rose 4%' });
      return { asked, granted, permission: Notification.permission };`);
    expect(answer).toEqual({ asked: 'granted', granted: true, permission: 'granted' });
    await eventually(
      () => desktop.notifications(),
      (all) => all.some((n) => n.title === 'New insight'),
    );
    expect(await desktop.notifications()).toContainEqual({ title: 'New insight', body: 'Churn rose 4%' });
  });

  it('the page cannot write its notification permission', async () => {
    const answer = await desktop.driver.executeAsync(`
      'use strict';
      try { Notification.permission = 'denied'; return 'written'; } catch (err) { return err.message; }`);
    expect(answer).toBe('Readonly property');
    expect(await desktop.driver.execute('return Notification.permission')).not.toBe('denied');
  });
});

describe('link opener', () => {
  // A link as the screens render it, with an icon inside, and a marker that a reload would lose.
  async function placeLink(href: string, target: string | null) {
    await desktop.driver.execute(
      `document.getElementById('test-link')?.remove();
       const a = document.createElement('a');
       a.id = 'test-link'; a.href = arguments[0]; if (arguments[1]) a.target = arguments[1];
       a.style.cssText = 'position:fixed;top:10px;left:10px;padding:20px;background:#fff;z-index:99999;font-size:20px';
       a.innerHTML = 'Open portal <span id="test-icon" style="display:inline-block;width:24px;height:24px;background:#333"></span>';
       document.body.appendChild(a);`,
      href,
      target,
    );
  }

  const mark = () => desktop.driver.execute(`window.__velmoraStayed = 'yes'`);
  const stayed = () => desktop.driver.execute<[string, string]>('return [location.href, window.__velmoraStayed]');

  it.each([
    { clicked: '#test-link', url: 'https://portal.example.test/account?from=link' },
    { clicked: '#test-icon', url: 'https://portal.example.test/ai-feed?from=icon' },
    { clicked: '#test-link', url: 'mailto:support@example.test?subject=Velmora' },
  ])('a click on $clicked with target "_blank" reaches the system opener', async ({ clicked, url }) => {
    await placeLink(url, '_blank');
    await mark();
    const before = await desktop.driver.url();
    await desktop.driver.click(await desktop.driver.findElement(clicked));
    await eventually(
      () => desktop.opened(),
      (urls) => urls.includes(url),
    );
    expect(await stayed()).toEqual([before, 'yes']);
  });

  it('the same link without target "_blank" goes to the system opener too: window main never shows a foreign page', async () => {
    const url = 'https://portal.example.test/account?from=same-view';
    await placeLink(url, null);
    await mark();
    const before = await desktop.driver.url();
    await desktop.driver.click(await desktop.driver.findElement('#test-link'));
    await eventually(
      () => desktop.opened(),
      (urls) => urls.includes(url),
    );
    await eventually(
      () => stayed(),
      (now) => now[0] === before && now[1] === 'yes',
    );
  });

  it('window.open of a web address goes to the system opener, not a second view', async () => {
    const url = 'https://portal.example.test/ai?from=window-open';
    await mark();
    const before = await desktop.driver.url();
    await desktop.driver.execute('window.open(arguments[0], "_blank")', url);
    await eventually(
      () => desktop.opened(),
      (urls) => urls.includes(url),
    );
    expect(await stayed()).toEqual([before, 'yes']);
  });
});

describe('local storage', () => {
  it('survives a restart of the app', async () => {
    // velmora_token is the session owner's to drop when the account check fails (no server here),
    // so a key of the test's own stands beside the onboarding key of the page.
    await desktop.driver.execute(
      `localStorage.setItem('velmora_restart_probe', 'kept'); localStorage.setItem('velmora_onboarded', 'true');`,
    );
    await desktop.restart();
    expect(
      await desktop.driver.execute(`return [localStorage.getItem('velmora_restart_probe'), localStorage.getItem('velmora_onboarded')]`),
    ).toEqual(['kept', 'true']);
  });
});
