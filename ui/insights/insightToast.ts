// The in-page notice for fresh insights: heading, the lines of the announcement, twelve seconds,
// one "View" action that opens the AI feed. Drawn by the frame's single toast area.
import { toast } from 'sonner';
import './insights.css';

export const INSIGHT_TOAST_DURATION_MS = 12_000;
export const VIEW_ACTION_LABEL = 'View';
export const FEED_FRAGMENT = '#/feed';

export interface InsightAnnouncement {
  title: string;
  body: string;
}

export function openInsightFeed(): void {
  window.location.hash = FEED_FRAGMENT;
}

export function showInsightToast(announcement: InsightAnnouncement, openFeed: () => void = openInsightFeed): void {
  toast(announcement.title, {
    description: announcement.body,
    duration: INSIGHT_TOAST_DURATION_MS,
    // The body is one line per insight; keep the line feeds visible.
    classNames: { description: 'velmora-insight-toast-lines' },
    action: { label: VIEW_ACTION_LABEL, onClick: () => openFeed() },
  });
}
