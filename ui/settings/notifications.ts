// The notification channels' operations and rules: saving the preferences, the server's channel
// status, test messages, the Telegram start link, chat search and relink, the digest, and the banner texts
// they lead to. Page-thread only; no state of its own.
import { apiGet, apiPost, setSetting } from '../services/api';
import { isRecord } from '../services/values';
import { NOTIFICATION_PREFERENCES_KEY, type NotificationPreferences } from '../insights';

export type Channel = 'email' | 'telegram';

export interface ChannelStatus {
  email: boolean;
  telegram: boolean;
  telegramBot: string;
}

export interface TelegramChat {
  id: string;
  title: string;
  username?: string;
}

export interface ChannelAnswer {
  ok: boolean;
  error?: string;
  chats?: TelegramChat[];
}

export const DEFAULT_BOT_NAME = '@VelmoraAlertsBot';
export const EXAMPLE_ADDRESS = 'you@example.com';

export const NOTIFY_TEXTS = {
  saved: 'Notification preferences saved.',
  saveFailed: 'Could not save preferences',
  chatsFailed: 'Could not read Telegram chats.',
  conflict: 'This bot is currently connected to another integration. Use it for Velmora notifications to continue.',
  relinkFailed: 'Could not switch the Telegram bot to Velmora.',
  severalChats: 'Found several chats. Choose the one you want in the list below.',
  noChat: 'No chat found. Open the bot in Telegram, press Start, then try again.',
  noDigest: 'No unsent insights from today. New insights will be delivered automatically.',
  digestFailed: 'Could not send the digest.',
} as const;

export function testSentText(channel: Channel): string {
  return `Test ${channel} notification sent.`;
}

export function testFailedText(channel: Channel): string {
  return `Could not send the test ${channel} notification.`;
}

export function linkedText(chat: TelegramChat): string {
  return `Linked ${chat.title}. Click Save notification settings to keep it.`;
}

export function channelStatusOf(body: unknown): ChannelStatus {
  const channels = isRecord(body) && isRecord(body.channels) ? body.channels : {};
  return {
    email: channels.email === true,
    telegram: channels.telegram === true,
    telegramBot: typeof channels.telegramBot === 'string' ? channels.telegramBot : '',
  };
}

export function chatOptionLabel(chat: TelegramChat): string {
  return chat.username ? `${chat.title} (@${chat.username})` : chat.title;
}

/** `startToken`: the one-time token that binds the chat where Start is pressed to this user. */
export function botLink(botName: string, startToken = ''): string {
  const link = 'https://t.me/' + encodeURIComponent(botName.replace(/^@/, ''));
  return startToken ? `${link}?start=${encodeURIComponent(startToken)}` : link;
}

export function isWebhookConflict(error: string | undefined): boolean {
  return /webhook/i.test(error ?? '');
}

export interface Banner {
  kind: 'ok' | 'error';
  text: string;
}

export function digestBanner(answer: unknown): Banner {
  const body = isRecord(answer) ? answer : {};
  const errors = Array.isArray(body.errors) ? body.errors.map(String) : [];
  if (errors.length > 0) return { kind: 'error', text: errors.join('; ') };
  const sent = Number(body.sent ?? 0);
  if (!sent) return { kind: 'ok', text: NOTIFY_TEXTS.noDigest };
  return { kind: 'ok', text: `Digest sent to ${sent} channel(s).` };
}

function answerOf(body: unknown): ChannelAnswer {
  const answer = isRecord(body) ? body : {};
  const chats = Array.isArray(answer.chats)
    ? answer.chats.filter(isRecord).map((chat) => ({
        id: String(chat.id ?? ''),
        title: String(chat.title ?? ''),
        ...(typeof chat.username === 'string' && chat.username ? { username: chat.username } : {}),
      }))
    : undefined;
  return {
    ok: answer.ok === true,
    ...(typeof answer.error === 'string' ? { error: answer.error } : {}),
    ...(chats ? { chats } : {}),
  };
}

export async function saveNotificationPreferences(
  preferences: NotificationPreferences,
  userId: string,
  organisationId?: string | null,
): Promise<void> {
  await setSetting(NOTIFICATION_PREFERENCES_KEY, preferences, organisationId ? { userId, organisationId } : { userId });
}

export async function getNotificationStatus(): Promise<ChannelStatus> {
  return channelStatusOf(await apiGet<unknown>('/notifications'));
}

export async function sendTestNotification(channel: Channel, overrides: NotificationPreferences): Promise<ChannelAnswer> {
  return answerOf(await apiPost<unknown>('/notifications/test', { channel, overrides }));
}

export async function listTelegramChats(): Promise<ChannelAnswer> {
  return answerOf(await apiGet<unknown>('/notifications/telegram/chats'));
}

/** A fresh one-time start token of the signed-in user for the bot link, or "" when none is given. */
export async function startTelegramLink(): Promise<string> {
  const answer = await apiPost<unknown>('/notifications/telegram/link', {});
  return isRecord(answer) && answer.ok === true && typeof answer.token === 'string' ? answer.token : '';
}

export async function relinkTelegramBot(): Promise<ChannelAnswer> {
  return answerOf(await apiPost<unknown>('/notifications/telegram/relink', {}));
}

export async function sendDigest(): Promise<unknown> {
  return apiPost<unknown>('/notifications/digest', {});
}
