// The frame's handle on the insights poller: one poller per mounted frame, enabled once the account
// check succeeds, destroyed on unmount. Returns the unread count for the badges and the preferences
// as loaded at start.
import { useEffect, useRef, useState } from 'react';
import { InsightPoller } from './insightPoller';
import { openInsightFeed, showInsightToast } from './insightToast';
import { type NotificationPreferences, defaultNotificationPreferences } from './notificationPreferences';

export interface UseInsightPollerOptions {
  enabled: boolean;
  /** Where "View" leads; by default the fragment becomes "#/feed". */
  onOpenFeed?: () => void;
}

export interface InsightPollerState {
  unreadCount: number;
  preferences: NotificationPreferences;
}

export function useInsightPoller({ enabled, onOpenFeed }: UseInsightPollerOptions): InsightPollerState {
  const [state, setState] = useState<InsightPollerState>(() => ({
    unreadCount: 0,
    preferences: defaultNotificationPreferences(),
  }));
  const pollerRef = useRef<InsightPoller | null>(null);
  const openFeedRef = useRef(onOpenFeed);
  openFeedRef.current = onOpenFeed;

  useEffect(() => {
    const poller = new InsightPoller({
      showToast: (announcement) => showInsightToast(announcement, () => (openFeedRef.current ?? openInsightFeed)()),
    });
    pollerRef.current = poller;
    const unsubscribe = poller.subscribe(() => setState({ unreadCount: poller.unreadCount, preferences: poller.preferences }));
    return () => {
      unsubscribe();
      poller.destroy();
      pollerRef.current = null;
    };
  }, []);

  useEffect(() => {
    if (enabled) pollerRef.current?.setEnabled(true);
  }, [enabled]);

  return state;
}
