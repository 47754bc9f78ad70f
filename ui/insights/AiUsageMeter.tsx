// The workspace's AI usage against the plan's monthly limit, in two forms: a small panel with a bar
// (the frame's side panel) and a pill-shaped link (the narrow header). Finds the workspace itself and
// shows nothing until a usage record with a positive limit arrives.
import { Brain, ExternalLink, TriangleAlert } from 'lucide-react';
import {
  type AiUsage,
  type UsageLevel,
  formatTokenCount,
  formatTokenCountLong,
  hasLimit,
  percentShown,
  plansUrl,
  tokenLimitOf,
  tokensUsedOf,
  usageLevel,
} from './aiUsage';
import { useAiUsage } from './useAiUsage';
import './insights.css';

export const USAGE_TEXTS = {
  heading: ' AI Usage',
  limitReached: 'Limit reached',
  upgradeNow: 'Upgrade now',
  upgrade: 'Upgrade',
  managePlan: 'Manage plan',
  monthlyLimitReached: ' Monthly limit reached',
  almostAtLimit: 'Almost at the monthly AI limit',
  tokens: ' tokens',
  pillUsage: ' AI usage',
  pillLimit: ': AI usage limit reached',
  pillOpens: '. Open plans and billing.',
} as const;

/** The pill's accessible name begins with what it shows, so speech and sight agree. */
export function compactLabel(usage: AiUsage): string {
  const limit = usageLevel(usage) === 'limit';
  const shown = limit ? USAGE_TEXTS.upgrade : `${percentShown(usage)}%`;
  return `${shown}${limit ? USAGE_TEXTS.pillLimit : USAGE_TEXTS.pillUsage}${USAGE_TEXTS.pillOpens}`;
}

export interface AiUsageMeterProps {
  variant?: 'compact' | 'full';
  /** Same choice as variant="compact". */
  compact?: boolean;
}

export function AiUsageMeter({ variant, compact }: AiUsageMeterProps) {
  const usage = useAiUsage();
  if (!hasLimit(usage)) return null;
  const isCompact = compact ?? variant === 'compact';
  return isCompact ? <CompactMeter usage={usage} /> : <FullMeter usage={usage} />;
}

interface FormProps {
  usage: AiUsage;
}

function usedOfLimit(usage: AiUsage): string {
  return `${formatTokenCountLong(tokensUsedOf(usage))} of ${formatTokenCountLong(tokenLimitOf(usage))} monthly AI tokens used`;
}

function linkLabel(level: UsageLevel, accountType: string | undefined): string {
  if (level === 'limit') return USAGE_TEXTS.upgradeNow;
  return accountType === 'free' ? USAGE_TEXTS.upgrade : USAGE_TEXTS.managePlan;
}

export function FullMeter({ usage }: FormProps) {
  const percent = percentShown(usage);
  const level = usageLevel(usage);
  const accountType = usage.accountType ?? '';
  return (
    <section
      className={`velmora-usage velmora-usage--${level}`}
      data-testid="ai-usage-meter"
      data-variant="full"
      data-level={level}
      title={`${usedOfLimit(usage)} · ${accountType} plan`}
      aria-label={`AI usage ${percent} percent`}
    >
      <div className="velmora-usage__row">
        <span className="velmora-usage__heading">
          <Brain aria-hidden="true" size={14} />
          {USAGE_TEXTS.heading}
        </span>
        {/* At the limit the note below says it; speech says it once. */}
        <span className="velmora-usage__accent" aria-hidden={level === 'limit' ? true : undefined} data-testid="ai-usage-level">
          {level === 'limit' ? USAGE_TEXTS.limitReached : `${percent}%`}
        </span>
      </div>
      <div
        className="velmora-usage__bar"
        role="progressbar"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-label="AI usage"
        data-testid="ai-usage-bar"
      >
        <div className="velmora-usage__fill" style={{ width: `${percent}%` }} />
      </div>
      <div className="velmora-usage__row velmora-usage__footer">
        <span className="velmora-usage__figures" data-testid="ai-usage-figures">
          {formatTokenCount(tokensUsedOf(usage))} / {formatTokenCount(tokenLimitOf(usage))}
          {USAGE_TEXTS.tokens}
        </span>
        <a
          className="velmora-usage__link"
          href={plansUrl()}
          target="_blank"
          rel="noopener noreferrer"
          title={`Open plans and billing (${accountType} plan)`}
          data-testid="ai-usage-plans-link"
        >
          {linkLabel(level, usage.accountType)}
          <ExternalLink aria-hidden="true" size={12} />
        </a>
      </div>
      {level === 'limit' && (
        <p className="velmora-usage__note velmora-usage__note--limit" data-testid="ai-usage-note">
          <TriangleAlert aria-hidden="true" size={12} />
          {USAGE_TEXTS.monthlyLimitReached}
        </p>
      )}
      {level === 'warning' && (
        <p className="velmora-usage__note velmora-usage__note--warning" data-testid="ai-usage-note">
          {USAGE_TEXTS.almostAtLimit}
        </p>
      )}
    </section>
  );
}

export function CompactMeter({ usage }: FormProps) {
  const percent = percentShown(usage);
  const level = usageLevel(usage);
  return (
    <a
      className={`velmora-usage-pill velmora-usage--${level}`}
      href={plansUrl()}
      target="_blank"
      rel="noopener noreferrer"
      title={`${usedOfLimit(usage)}. Open plans and billing.`}
      aria-label={compactLabel(usage)}
      data-testid="ai-usage-meter"
      data-variant="compact"
      data-level={level}
    >
      <Brain aria-hidden="true" size={14} />
      <span data-testid="ai-usage-level">{level === 'limit' ? USAGE_TEXTS.upgrade : `${percent}%`}</span>
    </a>
  );
}
