// The insights room's interface for other rooms: the feed screen, the poller and usage meter the
// frame shows, desktop notices, the notification preferences and the AI usage figures the settings
// screen shows.
export { AiUsageMeter } from './AiUsageMeter';
export { FeedScreen } from './FeedScreen';
export { useInsightPoller } from './useInsightPoller';
export { ensureNotificationPermission, showDesktopNotification } from './desktopNotifications';
export {
  NOTIFICATION_PREFERENCES_KEY,
  defaultNotificationPreferences,
  loadNotificationPreferences,
  type NotificationPreferences,
} from './notificationPreferences';
export { formatTokenCountLong, plansUrl, type AiUsage } from './aiUsage';
export type { Severity } from './insight';
