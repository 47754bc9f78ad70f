import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge, removeBridge, type Handler } from './testBridge';

type Module = typeof import('./notifications');
let notifications: Module;

// The module keeps the permission for the life of the page, so every test gets a fresh page.
beforeEach(async () => {
  vi.resetModules();
  notifications = await import('./notifications');
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

function shell(answers: { granted?: boolean | null; request?: string; extra?: Record<string, Handler> } = {}) {
  return installBridge({
    'plugin:notification|is_permission_granted': () => answers.granted ?? null,
    'plugin:notification|request_permission': () => answers.request ?? 'granted',
    'plugin:notification|notify': () => null,
    ...answers.extra,
  });
}

describe('without a page Notification interface', () => {
  it.each([
    { granted: true, expected: true },
    { granted: false, expected: false },
    { granted: null, expected: false },
  ])('asks the shell while nothing is known: $granted → $expected', async ({ granted, expected }) => {
    const bridge = shell({ granted });
    expect(await notifications.isPermissionGranted()).toBe(expected);
    expect(bridge.ops()).toEqual(['is_permission_granted']);
  });

  it.each([
    { answer: 'granted', later: true, asksAgain: false },
    { answer: 'denied', later: false, asksAgain: false },
    { answer: 'default', later: false, asksAgain: true },
    { answer: 'prompt', later: false, asksAgain: true },
    { answer: 'prompt-with-rationale', later: false, asksAgain: true },
  ])('request answered "$answer" is returned unchanged and remembered', async ({ answer, later, asksAgain }) => {
    const bridge = shell({ request: answer, granted: false });
    expect(await notifications.requestPermission()).toBe(answer);
    expect(await notifications.isPermissionGranted()).toBe(later);
    expect(bridge.count('is_permission_granted')).toBe(asksAgain ? 1 : 0);
  });

  it('sends the title and body to "notify"', async () => {
    const bridge = shell();
    await notifications.sendNotification({ title: 'New insight', body: 'Churn rose 4%' });
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:notification|notify', args: { options: { title: 'New insight', body: 'Churn rose 4%' } } },
    ]);
  });

  it('a failing "notify" reaches the caller', async () => {
    shell({
      extra: {
        'plugin:notification|notify': () => {
          throw new Error('no notification daemon');
        },
      },
    });
    await expect(notifications.sendNotification({ title: 't', body: 'b' })).rejects.toThrow('no notification daemon');
  });

  it('rejects when there is no bridge', async () => {
    await expect(notifications.isPermissionGranted()).rejects.toThrow('not available');
  });
});

describe('with the shell’s page Notification interface', () => {
  function pageNotification(permission: NotificationPermission) {
    const created: { title: string; options: unknown }[] = [];
    class FakeNotification {
      static permission = permission;
      static requestPermission = vi.fn(async () => 'prompt');
      constructor(title: string, options: unknown) {
        created.push({ title, options });
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    return { created, FakeNotification };
  }

  it.each([
    { permission: 'granted' as const, expected: true },
    { permission: 'denied' as const, expected: false },
  ])('a known permission "$permission" is answered without crossing the bridge', async ({ permission, expected }) => {
    const bridge = shell();
    pageNotification(permission);
    expect(await notifications.isPermissionGranted()).toBe(expected);
    expect(bridge.calls).toEqual([]);
  });

  it('an unknown permission is asked of the shell', async () => {
    const bridge = shell({ granted: true });
    pageNotification('default');
    expect(await notifications.isPermissionGranted()).toBe(true);
    expect(bridge.ops()).toEqual(['is_permission_granted']);
  });

  it('requests through the page interface, which keeps the permission', async () => {
    const bridge = shell();
    const { FakeNotification } = pageNotification('default');
    expect(await notifications.requestPermission()).toBe('prompt');
    expect(FakeNotification.requestPermission).toHaveBeenCalledOnce();
    expect(bridge.calls).toEqual([]);
  });

  it('sends by creating a page notification with the title and body', async () => {
    shell();
    const { created } = pageNotification('granted');
    await notifications.sendNotification({ title: 'New insight', body: 'Churn rose 4%' });
    expect(created).toEqual([{ title: 'New insight', options: { body: 'Churn rose 4%' } }]);
  });
});

describe('other operations pass straight through', () => {
  it.each([
    { call: (m: Module) => m.channels(), cmd: 'plugin:notification|list_channels', args: {} },
    { call: (m: Module) => m.removeChannel('c1'), cmd: 'plugin:notification|delete_channel', args: { id: 'c1' } },
    { call: (m: Module) => m.cancel([1, 2]), cmd: 'plugin:notification|cancel', args: { notifications: [1, 2] } },
    { call: (m: Module) => m.pending(), cmd: 'plugin:notification|get_pending', args: {} },
  ])('$cmd', async ({ call, cmd, args }) => {
    const bridge = shell({ extra: { [cmd]: () => [] } });
    await call(notifications);
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it('the shell’s refusal reaches the caller', async () => {
    shell({
      extra: {
        'plugin:notification|get_active': () => {
          throw new Error('not supported');
        },
      },
    });
    await expect(notifications.active()).rejects.toThrow('not supported');
  });
});
