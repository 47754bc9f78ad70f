// The insight record as the page reads it, and the three rules every insight screen shares: which
// insights are open, how severities compare, and how one finding is recognised across fetches.
// Pure functions; safe to call from anywhere on the page's script thread.

export type Severity = 'high' | 'medium' | 'low';

/** One record of the insights endpoint. Every field is optional; records without a title are dropped. */
export interface Insight {
  $id?: string;
  $createdAt?: string;
  fingerprint?: string;
  title?: string;
  description?: string;
  severity?: string;
  status?: string;
  first_detected_at?: string;
  last_detected_at?: string;
  occurrence_count?: number;
  source_label?: string;
  recommended_actions?: string;
  evidence_json?: string;
  verification_link?: string;
}

/** Statuses that close an insight; the feed screen filters with the same set. */
export const CLOSED_INSIGHT_STATUSES: ReadonlySet<string> = new Set(['resolved', 'dismissed']);

const SEVERITY_RANK: Readonly<Record<string, number>> = { high: 3, medium: 2, low: 1 };
const DEFAULT_RANK = 2;

function nonEmpty(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** Identity of a finding: its fingerprint survives re-detection, so it comes first. */
export function insightKey(insight: Insight): string {
  return nonEmpty(insight.fingerprint) ?? nonEmpty(insight.$id) ?? nonEmpty(insight.title) ?? '';
}

export function isInsightOpen(insight: Insight): boolean {
  const status = nonEmpty(insight.status) ?? 'new';
  return !CLOSED_INSIGHT_STATUSES.has(status);
}

export function severityRank(severity: string | null | undefined): number {
  if (severity === undefined || severity === null) return DEFAULT_RANK;
  return SEVERITY_RANK[severity] ?? DEFAULT_RANK;
}

export function meetsMinSeverity(severity: string | null | undefined, minimum: string): boolean {
  return severityRank(severity) >= severityRank(minimum);
}

/** Keeps only records the page can show: objects with a non-empty title. */
export function usableInsights(list: unknown): Insight[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (item): item is Insight => typeof item === 'object' && item !== null && nonEmpty((item as Insight).title) !== undefined,
  );
}

/** The list member of an insights response: `data`, else `insights`, else nothing. */
export function insightsOfResponse(response: unknown): Insight[] {
  if (typeof response !== 'object' || response === null) return [];
  const body = response as { data?: unknown; insights?: unknown };
  const list = body.data ?? body.insights;
  return usableInsights(list);
}
