// Desktop notifications from the page. Inside the shell the page's Notification interface is the
// shell's own (it routes to the notification service and holds the page's permission); when a page
// has no Notification interface at all, the bridge is called directly and the permission is kept
// here instead, for the life of the page. Page-thread only.
import { invoke } from './core';

const CMD = {
  isGranted: 'plugin:notification|is_permission_granted',
  request: 'plugin:notification|request_permission',
  notify: 'plugin:notification|notify',
  show: 'plugin:notification|show',
  batch: 'plugin:notification|batch',
  cancel: 'plugin:notification|cancel',
  pending: 'plugin:notification|get_pending',
  active: 'plugin:notification|get_active',
  removeActive: 'plugin:notification|remove_active',
  createChannel: 'plugin:notification|create_channel',
  deleteChannel: 'plugin:notification|delete_channel',
  listChannels: 'plugin:notification|list_channels',
  registerActionTypes: 'plugin:notification|register_action_types',
} as const;

export type PermissionAnswer = 'granted' | 'denied' | 'default' | 'prompt' | 'prompt-with-rationale';

export interface NotificationOptions {
  title: string;
  body?: string;
}

/** The page's Notification interface when there is one (the shell's, inside the shell). */
function pageNotification(): typeof Notification | undefined {
  const candidate = (globalThis as { Notification?: typeof Notification }).Notification;
  return typeof candidate === 'function' ? candidate : undefined;
}

// Used only without a page Notification interface; the shell's interface keeps its own.
let ownPermission: NotificationPermission = 'default';

function currentPermission(): NotificationPermission {
  return pageNotification()?.permission ?? ownPermission;
}

/** "prompt" answers mean nobody decided yet, which the page records as "default". */
function asPagePermission(answer: PermissionAnswer): NotificationPermission {
  return answer === 'granted' || answer === 'denied' ? answer : 'default';
}

/** Whether notifications may be shown; asks the shell only while the page does not know yet. */
export async function isPermissionGranted(): Promise<boolean> {
  const known = currentPermission();
  if (known !== 'default') return known === 'granted';
  return (await invoke<boolean | null>(CMD.isGranted)) === true;
}

/** Asks for permission and returns the shell's answer unchanged. */
export async function requestPermission(): Promise<PermissionAnswer> {
  const page = pageNotification();
  if (page) return (await page.requestPermission()) as PermissionAnswer;
  const answer = await invoke<PermissionAnswer>(CMD.request);
  ownPermission = asPagePermission(answer);
  return answer;
}

/**
 * Shows one desktop notification with a title and a body. Inside the shell the page interface
 * hands it over without an answer; only a direct bridge call can report a failure.
 */
export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const { title, body } = typeof options === 'string' ? { title: options, body: undefined } : options;
  const page = pageNotification();
  if (page) {
    new page(title, body === undefined ? {} : { body });
    return;
  }
  await invoke<null>(CMD.notify, { options: body === undefined ? { title } : { title, body } });
}

// The service's scheduling, channel and action operations. The program does not use them; they
// only pass through, and the shell answers whatever it supports.
export const show = (options: Record<string, unknown>) => invoke<void>(CMD.show, { options });
export const sendBatch = (notifications: Record<string, unknown>[]) => invoke<void>(CMD.batch, { notifications });
export const cancel = (notifications: number[]) => invoke<void>(CMD.cancel, { notifications });
export const pending = () => invoke<unknown[]>(CMD.pending);
export const active = () => invoke<unknown[]>(CMD.active);
export const removeActive = (notifications: Record<string, unknown>[]) => invoke<void>(CMD.removeActive, { notifications });
export const createChannel = (channel: Record<string, unknown>) => invoke<void>(CMD.createChannel, { ...channel });
export const removeChannel = (id: string) => invoke<void>(CMD.deleteChannel, { id });
export const channels = () => invoke<unknown[]>(CMD.listChannels);
export const registerActionTypes = (types: Record<string, unknown>[]) => invoke<void>(CMD.registerActionTypes, { types });
