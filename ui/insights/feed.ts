// Rules of the AI feed screen: counts, filters, severity looks, status labels, relative times,
// the order of the list, and the three service calls the screen makes. Pure functions apart from
// the calls; page-thread only.
import { apiGet, apiPost } from '../services/api';
import { PORTAL_URL } from '../services/endpoints';
import { isRecord, nonEmptyText } from '../services/values';
import { CLOSED_INSIGHT_STATUSES, type Insight, insightsOfResponse, isInsightOpen } from './insight';

export type FeedFilter = 'open' | 'all' | 'closed';

export interface FeedCounts {
  open: number;
  high: number;
  closed: number;
  total: number;
}

export function feedCounts(insights: readonly Insight[]): FeedCounts {
  const open = insights.filter(isInsightOpen);
  return {
    open: open.length,
    high: open.filter((insight) => insight.severity === 'high').length,
    closed: insights.length - open.length,
    total: insights.length,
  };
}

export function filterInsights(insights: readonly Insight[], filter: FeedFilter): Insight[] {
  if (filter === 'open') return insights.filter(isInsightOpen);
  if (filter === 'closed') return insights.filter((insight) => CLOSED_INSIGHT_STATUSES.has(insight.status ?? ''));
  return [...insights];
}

export type SeverityLook = 'high' | 'medium' | 'low';

/** Unlike the poller, a missing or unknown severity reads as low here. */
export function severityLook(severity: string | undefined): { look: SeverityLook; label: string } {
  if (severity === 'high') return { look: 'high', label: 'High' };
  if (severity === 'medium') return { look: 'medium', label: 'Medium' };
  return { look: 'low', label: 'Low' };
}

/** "needs_review" → "Needs Review"; a word starts after anything but a letter, digit or underscore. */
export function statusLabel(status: string | undefined): string {
  if (!status) return 'New';
  return status
    .replace(/_/g, ' ')
    .replace(/(^|[^\p{L}\p{N}_])(\p{L})/gu, (_, before: string, first: string) => before + first.toUpperCase());
}

function timeOf(text: string | undefined): number | undefined {
  if (!text) return undefined;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? undefined : ms;
}

export function relativeTime(insight: Insight, now = Date.now()): string {
  const text = insight.last_detected_at || insight.first_detected_at;
  const at = timeOf(text);
  if (at === undefined) return '';
  const age = now - at;
  if (age < 60_000) return 'Just now';
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}m ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)}h ago`;
  if (age < 604_800_000) return `${Math.floor(age / 86_400_000)}d ago`;
  return new Date(at).toLocaleDateString();
}

export function nextSteps(insight: Insight): string[] {
  if (typeof insight.recommended_actions !== 'string') return [];
  return insight.recommended_actions
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function whyGenerated(insight: Insight): string {
  try {
    const evidence: unknown = insight.evidence_json ? JSON.parse(insight.evidence_json) : {};
    return (isRecord(evidence) && nonEmptyText(evidence.whyGenerated)) || '';
  } catch {
    return '';
  }
}

export function sortTime(insight: Insight): number {
  return timeOf(insight.last_detected_at) ?? timeOf(insight.first_detected_at) ?? timeOf(insight.$createdAt) ?? 0;
}

/** Newest first; Array.prototype.sort is stable, so equal times keep the service's order. */
export function sortInsights(insights: readonly Insight[]): Insight[] {
  return [...insights].sort((a, b) => sortTime(b) - sortTime(a));
}

export const PORTAL_FEED_URL = PORTAL_URL + '/ai-feed';

/**
 * Where "Verify in portal" goes, or null when nowhere safe: a full web address as it stands, and a
 * path joined to the portal only while the joined address stays on the portal's origin (a link
 * such as "@other.host/x" would otherwise read as the portal and lead elsewhere).
 */
export function verificationUrl(link: string): string | null {
  if (link.startsWith('http')) {
    const full = parsedUrl(link);
    return full && (full.protocol === 'https:' || full.protocol === 'http:') ? link : null;
  }
  const portal = parsedUrl(PORTAL_URL);
  const joined = parsedUrl(PORTAL_URL + link);
  if (!portal || !joined || joined.origin !== portal.origin || joined.username || joined.password) return null;
  return joined.href;
}

function parsedUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function chatRoute(conversationId: string, prompt: string): string {
  return `/c/${conversationId}?q=${encodeURIComponent(prompt)}&from=feed`;
}

export async function fetchFeed(): Promise<Insight[]> {
  return sortInsights(insightsOfResponse(await apiGet<unknown>('/ai/insights')));
}

export async function generateFeed(): Promise<void> {
  await apiPost('/ai/insights/generate', {});
}

export async function investigateInsight(id: string): Promise<{ conversationId: string; prompt: string }> {
  const answer = await apiPost<unknown>(`/ai/insights/${encodeURIComponent(id)}/investigate`, {});
  const body = isRecord(answer) ? answer : {};
  return { conversationId: String(body.conversationId ?? ''), prompt: String(body.prompt ?? '') };
}

/** The statuses the feed sets by hand; both close an insight. */
export type ClosingStatus = 'resolved' | 'dismissed';

/** Changes an insight's status on the server; gives the status it now has. */
export async function setInsightStatus(id: string, status: ClosingStatus | 'new'): Promise<string> {
  const answer = await apiPost<unknown>(`/ai/insights/${encodeURIComponent(id)}`, { status });
  const body = isRecord(answer) ? answer : {};
  return typeof body.status === 'string' ? body.status : status;
}
