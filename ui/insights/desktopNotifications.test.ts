import { beforeEach, describe, expect, it, vi } from 'vitest';

const env = vi.hoisted(() => ({ isDesktopShell: vi.fn() }));
const shell = vi.hoisted(() => ({ isPermissionGranted: vi.fn(), requestPermission: vi.fn(), sendNotification: vi.fn() }));
vi.mock('../services/endpoints', () => ({ isDesktopShell: env.isDesktopShell }));
vi.mock('../shell/notifications', () => shell);

import { ensureNotificationPermission, showDesktopNotification } from './desktopNotifications';

const fail = () => Promise.reject(new Error('bridge'));

beforeEach(() => {
  vi.resetAllMocks();
  env.isDesktopShell.mockReturnValue(true);
  shell.sendNotification.mockResolvedValue(undefined);
});

describe('desktop notifications', () => {
  it.each<[string, boolean, () => Promise<unknown>, () => Promise<unknown>, boolean]>([
    ['outside the shell', false, async () => true, async () => 'granted', false],
    ['already granted', true, async () => true, async () => 'denied', true],
    ['granted on request', true, async () => false, async () => 'granted', true],
    ['refused on request', true, async () => false, async () => 'denied', false],
    ['still undecided', true, async () => null, async () => 'prompt', false],
    ['the check fails', true, fail, async () => 'granted', false],
    ['the request fails', true, async () => false, fail, false],
  ])('%s', async (_name, inShell, granted, request, allowed) => {
    env.isDesktopShell.mockReturnValue(inShell);
    shell.isPermissionGranted.mockImplementation(granted);
    shell.requestPermission.mockImplementation(request);
    expect(await ensureNotificationPermission()).toBe(allowed);
    expect(await showDesktopNotification('Title', '[HIGH] Title')).toBe(allowed);
    expect(shell.sendNotification.mock.calls).toEqual(allowed ? [[{ title: 'Title', body: '[HIGH] Title' }]] : []);
    if (!inShell) expect(shell.isPermissionGranted).not.toHaveBeenCalled();
  });

  it('reports a failing send as not shown', async () => {
    shell.isPermissionGranted.mockResolvedValue(true);
    shell.sendNotification.mockRejectedValue(new Error('no daemon'));
    expect(await showDesktopNotification('t', 'b')).toBe(false);
  });
});
