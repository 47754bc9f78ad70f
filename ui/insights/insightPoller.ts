// Watches the signed-in workspace's insights for the application frame: keeps the unread count for
// the navigation badges and announces findings it has not fetched before (toast, and inside the
// desktop shell a desktop notification). Created by the frame, destroyed with it; after destroy()
// nothing it started may touch state, storage or timers. Runs on the page's script thread only.
//
// Baseline and first poll: a workspace this storage has never polled starts with a baseline poll,
// which records everything that exists at that moment and announces nothing (an old backlog is not
// news). Only that poll is the baseline: the next one follows 30 seconds later and announces what
// it finds that the baseline did not record, after that every five minutes. A workspace polled
// before announces from its very first poll.
import { apiGet } from '../services/api';
import { getAccount } from '../services/appwrite';
import { organisationIdFor } from '../services/workspace';
import { ensureNotificationPermission, showDesktopNotification } from './desktopNotifications';
import { type Insight, insightKey, insightsOfResponse, isInsightOpen, meetsMinSeverity } from './insight';
import {
  INSIGHTS_READ_EVENT,
  type InsightMap,
  countUnreadInsights,
  hasEntry,
  hasSeenMap,
  readSeenMap,
  setEntry,
  writeSeenMap,
} from './insightStore';
import { type InsightAnnouncement, showInsightToast } from './insightToast';
import { type NotificationPreferences, defaultNotificationPreferences, loadNotificationPreferences } from './notificationPreferences';

export const POLL_INTERVAL_MS = 300_000;
/**
 * After the baseline poll the next one comes this soon, so that an insight created after the app
 * started is announced within half a minute rather than five.
 */
export const AFTER_BASELINE_MS = 30_000;
export const INSIGHTS_PATH = '/ai/insights?limit=50';
export const MANY_INSIGHTS_SUFFIX = ' new insights from Velmora';
const BODY_LINES = 3;

export interface InsightPollerOptions {
  /** The frame enables the poller once the account check has succeeded; see setEnabled. */
  enabled?: boolean;
  /** Draws the in-page notice; the default is the frame's toast area. */
  showToast?: (announcement: InsightAnnouncement) => void;
}

/** Heading and lines of the announcement for fresh insights, in the order they were fetched. */
export function announcementFor(fresh: readonly Insight[]): InsightAnnouncement {
  const title = fresh.length === 1 ? (fresh[0].title ?? '') : `${fresh.length}${MANY_INSIGHTS_SUFFIX}`;
  const body = fresh
    .slice(0, BODY_LINES)
    .map((insight) => `[${(insight.severity || 'medium').toUpperCase()}] ${insight.title}`)
    .join('\n');
  return { title, body };
}

export class InsightPoller {
  private enabled = false;
  private destroyed = false;
  private unread = 0;
  private prefs: NotificationPreferences = defaultNotificationPreferences();
  private readonly listeners = new Set<() => void>();
  private readonly showToast: (announcement: InsightAnnouncement) => void;

  // The polling run, once the workspace is known.
  private organisationId: string | null = null;
  /** True until the baseline poll has recorded what exists; see the note at the top. */
  private baseline = false;
  private seen: InsightMap = {};
  private timer: ReturnType<typeof setTimeout> | null = null;
  private permissionChecked = false;

  constructor(options: InsightPollerOptions = {}) {
    this.showToast = options.showToast ?? ((announcement) => showInsightToast(announcement));
    if (options.enabled) this.setEnabled(true);
  }

  get unreadCount(): number {
    return this.unread;
  }

  get preferences(): NotificationPreferences {
    return this.prefs;
  }

  /** Tells the owner that `unreadCount` or `preferences` changed; returns the unsubscribe call. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Starting is one-way: turning the flag off later does not stop a run (destroy() does). */
  setEnabled(enabled: boolean): void {
    if (!enabled || this.enabled || this.destroyed) return;
    this.enabled = true;
    void this.start();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.cancelTimer();
    if (this.organisationId !== null) {
      document.removeEventListener('visibilitychange', this.onVisibilityChange);
      window.removeEventListener(INSIGHTS_READ_EVENT, this.onInsightsRead);
    }
    this.listeners.clear();
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private setUnread(count: number): void {
    if (count === this.unread) return;
    this.unread = count;
    this.emit();
  }

  private async start(): Promise<void> {
    let userId: string;
    let organisationId: string | undefined | null;
    let prefs: NotificationPreferences;
    try {
      const account = await getAccount();
      if (this.destroyed) return;
      userId = account.$id;
      organisationId = await organisationIdFor(userId);
      if (this.destroyed) return;
      prefs = await loadNotificationPreferences(userId, organisationId);
      if (this.destroyed) return;
    } catch {
      return; // idle for good: no account, no polling, nothing shown
    }
    this.prefs = prefs;
    this.emit();
    if (organisationId) this.beginRun(organisationId);
  }

  private beginRun(organisationId: string): void {
    this.organisationId = organisationId;
    // Decided at the start: a workspace this storage has never polled records before it announces.
    this.baseline = !hasSeenMap(organisationId);
    this.seen = readSeenMap(organisationId);
    document.addEventListener('visibilitychange', this.onVisibilityChange);
    window.addEventListener(INSIGHTS_READ_EVENT, this.onInsightsRead);
    void this.poll();
  }

  private readonly onVisibilityChange = (): void => {
    if (this.destroyed || document.visibilityState !== 'visible') return;
    this.cancelTimer();
    void this.poll();
  };

  private readonly onInsightsRead = (): void => {
    if (!this.destroyed) this.setUnread(0);
  };

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delay: number): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.poll();
    }, delay);
  }

  private async poll(): Promise<void> {
    const organisationId = this.organisationId;
    if (organisationId === null || this.destroyed) return;
    const prefs = this.prefs;
    let recordedBaseline = false;
    try {
      const response = await apiGet<unknown>(INSIGHTS_PATH);
      if (this.destroyed) return;
      const insights = insightsOfResponse(response);
      this.setUnread(countUnreadInsights(organisationId, insights));
      recordedBaseline = this.baseline;
      const fresh = this.record(organisationId, insights, prefs);
      this.baseline = false;
      if (fresh.length > 0 && prefs.proactive) await this.announce(fresh, prefs);
    } catch {
      // Background work stays silent; the next poll tries again.
    }
    if (!this.destroyed) this.schedule(recordedBaseline ? AFTER_BASELINE_MS : POLL_INTERVAL_MS);
  }

  /**
   * Copies, updates and replaces the seen map with no wait in between, so that of two overlapping
   * polls only one can find a given insight fresh.
   */
  private record(organisationId: string, insights: readonly Insight[], prefs: NotificationPreferences): Insight[] {
    const seen: InsightMap = { ...this.seen };
    const fresh: Insight[] = [];
    for (const insight of insights) {
      const key = insightKey(insight);
      if (!hasEntry(seen, key) && !this.baseline && isInsightOpen(insight) && meetsMinSeverity(insight.severity, prefs.minSeverity)) {
        fresh.push(insight);
      }
      setEntry(seen, key, insight.last_detected_at || insight.$createdAt || new Date().toISOString());
    }
    this.seen = seen;
    writeSeenMap(organisationId, seen);
    return fresh;
  }

  private async announce(fresh: readonly Insight[], prefs: NotificationPreferences): Promise<void> {
    const announcement = announcementFor(fresh);
    if (prefs.native) {
      if (!this.permissionChecked) {
        this.permissionChecked = true;
        await ensureNotificationPermission();
      }
      await showDesktopNotification(announcement.title, announcement.body);
      if (this.destroyed) return; // signed out meanwhile: the old workspace's notice would mislead
    }
    this.showToast(announcement);
  }
}
