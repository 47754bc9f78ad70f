import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ apiGet: vi.fn(), apiPost: vi.fn(), setSetting: vi.fn(), getSetting: vi.fn(), ensure: vi.fn() }));
vi.mock('../services/api', () => ({
  apiGet: services.apiGet,
  apiPost: services.apiPost,
  setSetting: services.setSetting,
  getSetting: services.getSetting,
}));
vi.mock('../insights/desktopNotifications', () => ({ ensureNotificationPermission: services.ensure }));

import { botLink, channelStatusOf, chatOptionLabel, digestBanner, NOTIFY_TEXTS } from './notifications';
import { useNotificationChannels } from './useNotificationChannels';

beforeEach(() => {
  vi.resetAllMocks();
  services.getSetting.mockResolvedValue(null);
  services.setSetting.mockResolvedValue(undefined);
  services.ensure.mockResolvedValue(true);
  services.apiGet.mockImplementation(async (path: string) =>
    path === '/notifications' ? { channels: { email: true, telegram: true, telegramBot: '@bot' } } : {},
  );
});

describe('channel rules', () => {
  it.each<[unknown, ReturnType<typeof channelStatusOf>]>([
    [{ channels: { email: true, telegram: 'yes', telegramBot: '@velmora' } }, { email: true, telegram: false, telegramBot: '@velmora' }],
    [{ channels: { email: 1, telegram: true } }, { email: false, telegram: true, telegramBot: '' }],
    [{}, { email: false, telegram: false, telegramBot: '' }],
  ])('status of %j', (body, status) => expect(channelStatusOf(body)).toEqual(status));

  it.each<[unknown, string, string]>([
    [{ sent: 2, errors: [] }, 'ok', 'Digest sent to 2 channel(s).'],
    [{ sent: 0 }, 'ok', NOTIFY_TEXTS.noDigest],
    [{}, 'ok', NOTIFY_TEXTS.noDigest],
    [{ sent: 1, errors: ['SMTP refused the login', 'Telegram timed out'] }, 'error', 'SMTP refused the login; Telegram timed out'],
  ])('digest answer %j', (answer, kind, text) => expect(digestBanner(answer)).toEqual({ kind, text }));

  it.each<[string, string, string]>([
    ['@velmora_bot', '', 'https://t.me/velmora_bot'],
    ['velmora_bot', 'AbC_12-x', 'https://t.me/velmora_bot?start=AbC_12-x'],
    ['@velmora_bot', 'a b&c', 'https://t.me/velmora_bot?start=a%20b%26c'],
  ])('bot link of %s with token %j', (name, token, link) => expect(botLink(name, token)).toBe(link));

  it('labels chats with their user name', () => {
    expect(chatOptionLabel({ id: '1', title: 'Ana', username: 'ana' })).toBe('Ana (@ana)');
    expect(chatOptionLabel({ id: '2', title: 'Group' })).toBe('Group');
  });
});

async function loaded(organisationId?: string) {
  const banners: unknown[] = [];
  const hook = renderHook(() => useNotificationChannels((b) => banners.push(b)));
  await act(() => hook.result.current.load('u1', organisationId));
  return { hook, banners, last: () => banners[banners.length - 1] };
}

describe('useNotificationChannels', () => {
  it.each<[string | undefined, Record<string, string>]>([
    ['o1', { userId: 'u1', organisationId: 'o1' }],
    [undefined, { userId: 'u1' }],
  ])('saves the whole record in the scope it was loaded from (workspace %s)', async (org, scope) => {
    const { hook, last } = await loaded(org);
    await act(() => hook.result.current.save({ ...hook.result.current.prefs, minSeverity: 'high' }));
    expect(services.setSetting).toHaveBeenCalledWith('notification_preferences', expect.objectContaining({ minSeverity: 'high' }), scope);
    expect(last()).toEqual({ kind: 'ok', text: NOTIFY_TEXTS.saved });
    expect(services.ensure).toHaveBeenCalled();
  });

  it('a typed address travels with the next switch', async () => {
    const { hook } = await loaded('o1');
    act(() => hook.result.current.edit({ ...hook.result.current.prefs, email: { enabled: true, address: 'a@b.test' } }));
    await act(() => hook.result.current.save({ ...hook.result.current.prefs, minSeverity: 'low' }));
    expect(services.setSetting.mock.calls[0][1]).toMatchObject({ minSeverity: 'low', email: { address: 'a@b.test' } });
  });

  it('a test saves first, then reports the server answer; busy flag clears', async () => {
    const { hook, last } = await loaded('o1');
    services.apiPost.mockResolvedValueOnce({ ok: false, error: 'The SMTP server refused the login.' });
    let pending!: Promise<void>;
    act(() => {
      pending = hook.result.current.test('email');
    });
    expect(hook.result.current.busy.testing).toBe('email');
    await act(() => pending);
    expect(services.setSetting).toHaveBeenCalledTimes(1);
    expect(services.apiPost).toHaveBeenCalledWith('/notifications/test', { channel: 'email', overrides: expect.any(Object) });
    expect(last()).toEqual({ kind: 'error', text: 'The SMTP server refused the login.' });
    expect(hook.result.current.busy.testing).toBeNull();

    services.apiPost.mockResolvedValueOnce({ ok: true });
    await act(() => hook.result.current.test('telegram'));
    expect(last()).toEqual({ kind: 'ok', text: 'Test telegram notification sent.' });
  });

  it('the bot link gets a start token when the server has a bot, and a new one after each search', async () => {
    let issued = 0;
    services.apiPost.mockImplementation(async (path: string) =>
      path === '/notifications/telegram/link' ? { ok: true, token: `token-${++issued}` } : {},
    );
    const { hook } = await loaded('o1');
    await vi.waitFor(() => expect(hook.result.current.startToken).toBe('token-1'));
    services.apiGet.mockResolvedValueOnce({ ok: true, chats: [{ id: 42, title: 'Ana' }] });
    await act(() => hook.result.current.findChat());
    await vi.waitFor(() => expect(hook.result.current.startToken).toBe('token-2'));

    services.apiGet.mockImplementation(async () => ({ channels: { email: true, telegram: false } }));
    await act(() => hook.result.current.load('u1', 'o1'));
    expect(hook.result.current.startToken).toBe('');
    expect(issued).toBe(2);
  });

  it('one chat found fills the chat id without storing it', async () => {
    const { hook, last } = await loaded('o1');
    services.apiGet.mockResolvedValueOnce({ ok: true, chats: [{ id: 42, title: 'Ana' }] });
    await act(() => hook.result.current.findChat());
    expect(hook.result.current.prefs.telegram).toEqual({ enabled: true, chatId: '42' });
    expect(services.setSetting).not.toHaveBeenCalled();
    expect(last()).toEqual({ kind: 'ok', text: 'Linked Ana. Click Save notification settings to keep it.' });
  });

  it('a webhook conflict raises the flag; a relink clears it and handles its chats', async () => {
    const { hook, last } = await loaded('o1');
    services.apiGet.mockResolvedValueOnce({ ok: false, error: "Conflict: can't use getUpdates while Webhook is active" });
    await act(() => hook.result.current.findChat());
    expect(hook.result.current.conflict).toBe(true);
    expect(last()).toEqual({ kind: 'error', text: NOTIFY_TEXTS.conflict });
    services.apiPost.mockResolvedValueOnce({
      ok: true,
      chats: [
        { id: '1', title: 'A' },
        { id: '2', title: 'B', username: 'b' },
      ],
    });
    await act(() => hook.result.current.relink());
    expect(hook.result.current.conflict).toBe(false);
    expect(hook.result.current.chats).toHaveLength(2);
    expect(last()).toEqual({ kind: 'ok', text: NOTIFY_TEXTS.severalChats });
    act(() => hook.result.current.pickChat('2'));
    expect(hook.result.current.prefs.telegram).toEqual({ enabled: true, chatId: '2' });
  });

  it('no chat found is an error; a failed status read holds no status', async () => {
    services.apiGet.mockRejectedValueOnce(new Error('down'));
    const { hook, last } = await loaded('o1');
    expect(hook.result.current.status).toBeNull();
    services.apiGet.mockResolvedValueOnce({ ok: true, chats: [] });
    await act(() => hook.result.current.findChat());
    expect(last()).toEqual({ kind: 'error', text: NOTIFY_TEXTS.noChat });
  });

  it('the digest saves first and reports the count', async () => {
    const { hook, last } = await loaded('o1');
    services.apiPost.mockResolvedValueOnce({ sent: 2, errors: [] });
    await act(() => hook.result.current.digest());
    expect(services.setSetting).toHaveBeenCalledTimes(1);
    expect(services.apiPost).toHaveBeenCalledWith('/notifications/digest', {});
    expect(last()).toEqual({ kind: 'ok', text: 'Digest sent to 2 channel(s).' });
    expect(hook.result.current.busy.digest).toBe(false);
  });
});
