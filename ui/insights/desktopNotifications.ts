// Desktop notifications for the page: permission first, then title and body, nothing else. They
// exist only inside the desktop shell; the shell's notification module is loaded on first use so
// the browser build never pulls it in. Every failure reads as "not shown".
import { isDesktopShell } from '../services/endpoints';

function shellNotifications() {
  return import('../shell/notifications');
}

export async function ensureNotificationPermission(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  try {
    const notifications = await shellNotifications();
    if (await notifications.isPermissionGranted()) return true;
    return (await notifications.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export async function showDesktopNotification(title: string, body: string): Promise<boolean> {
  if (!isDesktopShell()) return false;
  try {
    if (!(await ensureNotificationPermission())) return false;
    const notifications = await shellNotifications();
    await notifications.sendNotification({ title, body });
    return true;
  } catch {
    return false;
  }
}
