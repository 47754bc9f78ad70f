// The state and actions of the notification channels section: the edited preferences, the
// server's channel status, the bot link's one-time start token, the chats found, the
// webhook-conflict flag and one busy flag per action. Messages go to the settings screen's
// banner through `setBanner`. The settings screen calls `load` as one step of its own load.
import { useCallback, useRef, useState } from 'react';
import { errorMessage } from '../services/values';
import {
  ensureNotificationPermission,
  defaultNotificationPreferences,
  loadNotificationPreferences,
  type NotificationPreferences,
} from '../insights';
import {
  type Banner,
  type Channel,
  type ChannelAnswer,
  type ChannelStatus,
  digestBanner,
  getNotificationStatus,
  isWebhookConflict,
  linkedText,
  listTelegramChats,
  NOTIFY_TEXTS,
  relinkTelegramBot,
  saveNotificationPreferences,
  sendDigest,
  sendTestNotification,
  startTelegramLink,
  type TelegramChat,
  testFailedText,
  testSentText,
} from './notifications';

export interface ChannelBusy {
  saving: boolean;
  testing: Channel | null;
  finding: boolean;
  relinking: boolean;
  digest: boolean;
}

const IDLE: ChannelBusy = { saving: false, testing: null, finding: false, relinking: false, digest: false };

export function useNotificationChannels(setBanner: (banner: Banner | null) => void) {
  const [prefs, setPrefs] = useState<NotificationPreferences>(defaultNotificationPreferences);
  const [status, setStatus] = useState<ChannelStatus | null>(null);
  const [chats, setChats] = useState<TelegramChat[]>([]);
  const [conflict, setConflict] = useState(false);
  // The one-time token the bot link carries; a new one after each search, as a found chat spends it.
  const [startToken, setStartToken] = useState('');
  const [busy, setBusy] = useState<ChannelBusy>(IDLE);
  // The ids and the latest edited record, read by actions that run after a re-render.
  const scope = useRef<{ userId: string; organisationId?: string }>({ userId: '' });
  const latest = useRef(prefs);

  // Without a token the link still opens the bot; Find my chat then says how to link.
  const renewStartToken = useCallback(async () => {
    try {
      setStartToken(await startTelegramLink());
    } catch {
      setStartToken('');
    }
  }, []);

  const mark = (change: Partial<ChannelBusy>) => setBusy((current) => ({ ...current, ...change }));
  const edit = useCallback((next: NotificationPreferences) => {
    latest.current = next;
    setPrefs(next);
  }, []);

  const load = useCallback(
    async (userId: string, organisationId?: string) => {
      scope.current = { userId, organisationId };
      edit(await loadNotificationPreferences(userId, organisationId));
      setChats([]);
      setConflict(false);
      const found: ChannelStatus | null = await getNotificationStatus().catch(() => null);
      setStatus(found);
      setStartToken('');
      if (found?.telegram) void renewStartToken();
    },
    [edit, renewStartToken],
  );

  const store = async (record: NotificationPreferences) => {
    await saveNotificationPreferences(record, scope.current.userId, scope.current.organisationId);
    if (record.proactive && record.native) void ensureNotificationPermission();
  };

  const save = async (record: NotificationPreferences) => {
    edit(record);
    if (!scope.current.userId) return;
    mark({ saving: true });
    setBanner(null);
    try {
      await store(record);
      setBanner({ kind: 'ok', text: NOTIFY_TEXTS.saved });
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, NOTIFY_TEXTS.saveFailed) });
    } finally {
      mark({ saving: false });
    }
  };

  const test = async (channel: Channel) => {
    if (!scope.current.userId) return;
    mark({ testing: channel });
    setBanner(null);
    try {
      const record = latest.current;
      await store(record);
      const answer = await sendTestNotification(channel, record);
      setBanner(answer.ok ? { kind: 'ok', text: testSentText(channel) } : { kind: 'error', text: answer.error || testFailedText(channel) });
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, testFailedText(channel)) });
    } finally {
      mark({ testing: null });
    }
  };

  const chatsFound = (found: TelegramChat[]) => {
    setChats(found);
    void renewStartToken();
    if (found.length === 1) {
      edit({ ...latest.current, telegram: { enabled: true, chatId: found[0].id } });
      setBanner({ kind: 'ok', text: linkedText(found[0]) });
    } else if (found.length > 1) {
      setBanner({ kind: 'ok', text: NOTIFY_TEXTS.severalChats });
    } else {
      setBanner({ kind: 'error', text: NOTIFY_TEXTS.noChat });
    }
  };

  const findChat = async () => {
    mark({ finding: true });
    setConflict(false);
    setBanner(null);
    try {
      const answer: ChannelAnswer = await listTelegramChats();
      if (!answer.ok) {
        const webhook = isWebhookConflict(answer.error);
        setConflict(webhook);
        setBanner({ kind: 'error', text: webhook ? NOTIFY_TEXTS.conflict : answer.error || NOTIFY_TEXTS.chatsFailed });
        return;
      }
      chatsFound(answer.chats ?? []);
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, NOTIFY_TEXTS.chatsFailed) });
    } finally {
      mark({ finding: false });
    }
  };

  const relink = async () => {
    mark({ relinking: true });
    setBanner(null);
    try {
      const answer = await relinkTelegramBot();
      if (!answer.ok) {
        setBanner({ kind: 'error', text: answer.error || NOTIFY_TEXTS.relinkFailed });
        return;
      }
      setConflict(false);
      chatsFound(answer.chats ?? []);
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, NOTIFY_TEXTS.relinkFailed) });
    } finally {
      mark({ relinking: false });
    }
  };

  const pickChat = (chatId: string) => edit({ ...latest.current, telegram: { enabled: true, chatId } });

  const digest = async () => {
    if (!scope.current.userId) return;
    mark({ digest: true });
    setBanner(null);
    try {
      await store(latest.current);
      setBanner(digestBanner(await sendDigest()));
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, NOTIFY_TEXTS.digestFailed) });
    } finally {
      mark({ digest: false });
    }
  };

  return { prefs, status, chats, conflict, startToken, busy, load, edit, save, test, findChat, relink, pickChat, digest };
}

export type NotificationChannels = ReturnType<typeof useNotificationChannels>;
