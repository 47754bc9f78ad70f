// The workspace's monthly AI token usage: the record the usage endpoint returns and what the meter
// derives from it (percent shown, level, short and long token counts). Pure except fetchAiUsage.
import { apiGet } from '../services/api';
import { PORTAL_URL } from '../services/endpoints';

export interface AiUsage {
  tokensUsed?: number;
  tokenLimit?: number;
  percentage?: number;
  throttled?: boolean;
  accountType?: string;
}

export type UsageLevel = 'limit' | 'warning' | 'notice' | 'normal';

export const USAGE_REFRESH_MS = 20_000;

/** Plans and billing; the frame's entry and the upgrade links share it. */
export function plansUrl(): string {
  return `${PORTAL_URL}/account`;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The service's own figure, clamped to 0–100 and otherwise left as sent. */
export function percentShown(usage: AiUsage): number {
  return Math.min(100, Math.max(0, count(usage.percentage)));
}

export function usageLevel(usage: AiUsage): UsageLevel {
  const percent = percentShown(usage);
  if (usage.throttled === true || percent === 100) return 'limit';
  if (percent >= 90) return 'warning';
  if (percent >= 70) return 'notice';
  return 'normal';
}

/** A meter shows only for a plan with a positive limit. */
export function hasLimit(usage: AiUsage | null | undefined): usage is AiUsage {
  return !!usage && count(usage.tokenLimit) > 0;
}

export function formatTokenCount(tokens: number): string {
  if (tokens >= 1_000_000) return `${(tokens / 1_000_000).toFixed(1)}M`;
  if (tokens >= 1_000) return `${Math.round(tokens / 1_000)}K`;
  return String(tokens);
}

export function formatTokenCountLong(tokens: number): string {
  return tokens.toLocaleString();
}

export function tokensUsedOf(usage: AiUsage): number {
  return count(usage.tokensUsed);
}

export function tokenLimitOf(usage: AiUsage): number {
  return count(usage.tokenLimit);
}

export function fetchAiUsage(organisationId: string): Promise<AiUsage> {
  return apiGet<AiUsage>(`/ai/usage?organisationId=${encodeURIComponent(organisationId)}`);
}
