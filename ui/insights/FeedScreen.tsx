// The AI feed screen (routes /feed and /ai-feed): the workspace's insights, newest first, with
// counts, three filters, generation on demand, resolving or dismissing an insight (and reopening
// a closed one), and the hand-over of one insight to the agent.
// It loads once when shown and again on demand; each successful load marks the list read, which
// clears the frame's badge. No timers.
import {
  ArrowRight,
  CircleCheck,
  Dot,
  ExternalLink,
  Info,
  Newspaper,
  RefreshCw,
  RotateCcw,
  ShieldAlert,
  Sparkles,
  TriangleAlert,
  X,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useOpenChat } from '../components/handOver';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';
import { errorMessage } from '../services/values';
import { organisationIdFor } from '../services/workspace';
import {
  chatRoute,
  feedCounts,
  fetchFeed,
  filterInsights,
  generateFeed,
  investigateInsight,
  setInsightStatus,
  nextSteps,
  PORTAL_FEED_URL,
  relativeTime,
  severityLook,
  statusLabel,
  verificationUrl,
  whyGenerated,
  type ClosingStatus,
  type FeedFilter,
  type SeverityLook,
} from './feed';
import { type Insight, isInsightOpen } from './insight';
import { markInsightsRead } from './insightStore';
import '../../assets/styles/insights-settings.css';

export const FEED_TEXTS = {
  heading: 'AI Feed',
  subtitle: 'Proactive insights from your live workspace. Investigate any insight with the agent.',
  generate: 'Generate',
  generating: 'Generating...',
  generateTip: 'Run a server-side feed generation now',
  refresh: ' Refresh',
  portal: ' Portal feed',
  loading: ' Loading insights...',
  loadFailed: 'Could not load the AI Feed',
  generateFailed: 'Could not generate new insights',
  investigateFailed: 'Could not start the investigation',
  resolve: 'Resolve',
  dismiss: 'Dismiss',
  reopen: 'Reopen',
  statusFailed: 'Could not change the insight',
  emptyClosedHeading: 'No closed insights yet',
  emptyClosedText: 'Insights you resolve or dismiss will appear here.',
  emptyHeading: 'No insights yet',
  emptyText:
    'The AI Feed is built from your connected data sources. Click Generate to create insights now, or wait for the daily server-side refresh.',
  emptyPortal: 'Open the portal AI Feed ',
  nextSteps: 'Suggested next steps',
  investigate: 'Investigate with agent ',
  verify: 'Verify in portal ',
} as const;

const SEVERITY_ICONS: Record<SeverityLook, ReactNode> = {
  high: <ShieldAlert size={14} aria-hidden="true" />,
  medium: <TriangleAlert size={14} aria-hidden="true" />,
  low: <Info size={14} aria-hidden="true" />,
};

const TABS: readonly { filter: FeedFilter; label: string; count: keyof ReturnType<typeof feedCounts> }[] = [
  { filter: 'open', label: 'Open', count: 'open' },
  { filter: 'all', label: 'All', count: 'total' },
  { filter: 'closed', label: 'Closed', count: 'closed' },
];

interface CardProps {
  insight: Insight;
  busy: boolean;
  investigating: boolean;
  onInvestigate: (insight: Insight) => void;
  onStatus: (insight: Insight, status: ClosingStatus | 'new') => void;
}

function InsightCard({ insight, busy, investigating, onInvestigate, onStatus }: CardProps) {
  const open = isInsightOpen(insight);
  const severity = severityLook(insight.severity);
  const steps = isInsightOpen(insight) ? nextSteps(insight) : [];
  const why = whyGenerated(insight);
  const seen = (insight.occurrence_count ?? 0) > 1;
  return (
    <article className={`feed-card feed-card--${severity.look}`} data-testid="insight-card">
      <div className="feed-card__top">
        <div className="feed-card__badges">
          <span className={`feed-badge feed-badge--${severity.look}`} data-testid="insight-severity">
            {SEVERITY_ICONS[severity.look]}
            {severity.label}
          </span>
          <span className="feed-badge feed-badge--status" data-testid="insight-status">
            <Dot size={14} aria-hidden="true" />
            {statusLabel(insight.status)}
          </span>
          {insight.source_label ? <small className="feed-card__source">{insight.source_label}</small> : null}
        </div>
        <div className="feed-card__when">
          <span data-testid="insight-time">{relativeTime(insight)}</span>
          {seen ? <span data-testid="insight-seen">Seen {insight.occurrence_count}×</span> : null}
        </div>
      </div>
      <h2 className="feed-card__title">{insight.title}</h2>
      {insight.description ? <p className="feed-card__description">{insight.description}</p> : null}
      {why ? <p className="feed-card__why">Why: {why}</p> : null}
      {steps.length > 0 ? (
        <div className="feed-card__steps" data-testid="insight-steps">
          <p className="feed-caption">{FEED_TEXTS.nextSteps}</p>
          <ul>
            {steps.map((step, index) => (
              <li key={index}>
                <CircleCheck size={14} aria-hidden="true" />
                <span>{step}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      <div className="feed-card__actions">
        <Button onClick={() => onInvestigate(insight)} disabled={investigating} data-testid="insight-investigate">
          {FEED_TEXTS.investigate}
          <ArrowRight size={14} aria-hidden="true" />
        </Button>
        {open ? (
          <>
            <Button
              variant="secondary"
              disabled={busy || !insight.$id}
              onClick={() => onStatus(insight, 'resolved')}
              icon={<CircleCheck size={14} aria-hidden="true" />}
              aria-label={`${FEED_TEXTS.resolve}: ${insight.title}`}
              data-testid="insight-resolve"
            >
              {FEED_TEXTS.resolve}
            </Button>
            <Button
              variant="ghost"
              disabled={busy || !insight.$id}
              onClick={() => onStatus(insight, 'dismissed')}
              icon={<X size={14} aria-hidden="true" />}
              aria-label={`${FEED_TEXTS.dismiss}: ${insight.title}`}
              data-testid="insight-dismiss"
            >
              {FEED_TEXTS.dismiss}
            </Button>
          </>
        ) : (
          <Button
            variant="ghost"
            disabled={busy || !insight.$id}
            onClick={() => onStatus(insight, 'new')}
            icon={<RotateCcw size={14} aria-hidden="true" />}
            aria-label={`${FEED_TEXTS.reopen}: ${insight.title}`}
            data-testid="insight-reopen"
          >
            {FEED_TEXTS.reopen}
          </Button>
        )}
        {insight.verification_link && verificationUrl(insight.verification_link) ? (
          <a
            className="btn btn-secondary"
            href={verificationUrl(insight.verification_link) ?? undefined}
            target="_blank"
            rel="noreferrer"
            data-testid="insight-verify"
          >
            {FEED_TEXTS.verify}
            <ExternalLink size={14} aria-hidden="true" />
          </a>
        ) : null}
      </div>
    </article>
  );
}

function EmptyFeed({ filter }: { filter: FeedFilter }) {
  const closed = filter === 'closed';
  return (
    <div className="feed-empty" data-testid="feed-empty">
      <Sparkles size={22} aria-hidden="true" />
      <h2>{closed ? FEED_TEXTS.emptyClosedHeading : FEED_TEXTS.emptyHeading}</h2>
      <p>{closed ? FEED_TEXTS.emptyClosedText : FEED_TEXTS.emptyText}</p>
      {closed ? null : (
        <a href={PORTAL_FEED_URL} target="_blank" rel="noreferrer" data-testid="feed-empty-portal">
          {FEED_TEXTS.emptyPortal}
          <ExternalLink size={14} aria-hidden="true" />
        </a>
      )}
    </div>
  );
}

export function FeedScreen() {
  const openChat = useOpenChat();
  const [insights, setInsights] = useState<Insight[]>([]);
  const [loading, setLoading] = useState(true);
  const [generating, setGenerating] = useState(false);
  // One investigation at a time: a second click before the first answers would open a second conversation.
  const [investigating, setInvestigating] = useState(false);
  const investigatingNow = useRef(false);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState<FeedFilter>('open');
  const [changing, setChanging] = useState<string | null>(null);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      const list = await fetchFeed();
      if (!mounted.current) return;
      setInsights(list);
      try {
        const organisationId = await organisationIdFor();
        if (organisationId) markInsightsRead(organisationId, list);
      } catch {
        /* the badge simply stays */
      }
    } catch (err) {
      if (mounted.current) setError(errorMessage(err, FEED_TEXTS.loadFailed));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    // Started after the effect, so the first render's state is not replaced inside it.
    void Promise.resolve().then(load);
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const generate = async () => {
    setGenerating(true);
    setError('');
    try {
      await generateFeed();
      await load();
    } catch (err) {
      if (mounted.current) setError(errorMessage(err, FEED_TEXTS.generateFailed));
    } finally {
      if (mounted.current) setGenerating(false);
    }
  };

  const investigate = async (insight: Insight) => {
    if (investigatingNow.current) return;
    investigatingNow.current = true;
    setInvestigating(true);
    setError('');
    try {
      const { conversationId, prompt } = await investigateInsight(insight.$id ?? '');
      if (mounted.current) openChat(chatRoute(conversationId, prompt));
    } catch (err) {
      if (mounted.current) setError(errorMessage(err, FEED_TEXTS.investigateFailed));
    } finally {
      investigatingNow.current = false;
      if (mounted.current) setInvestigating(false);
    }
  };

  // The card moves to its tab at once; the list is the server's answer, not a guess.
  const changeStatus = async (insight: Insight, status: ClosingStatus | 'new') => {
    const id = insight.$id ?? '';
    if (!id) return;
    setError('');
    setChanging(id);
    try {
      const now = await setInsightStatus(id, status);
      if (mounted.current) setInsights((list) => list.map((item) => (item.$id === id ? { ...item, status: now } : item)));
    } catch (err) {
      if (mounted.current) setError(errorMessage(err, FEED_TEXTS.statusFailed));
    } finally {
      if (mounted.current) setChanging(null);
    }
  };

  const counts = feedCounts(insights);
  const shown = filterInsights(insights, filter);
  const tiles: [string, number, string][] = [
    ['Open', counts.open, 'open'],
    ['High severity', counts.high, 'high'],
    ['Resolved / dismissed', counts.closed, 'closed'],
    ['All insights', counts.total, 'total'],
  ];

  return (
    <section className="screen feed-screen" data-testid="screen">
      <header className="screen-top">
        <div>
          <h1 className="screen-heading screen-heading--icon" data-testid="screen-heading">
            <Newspaper size={22} aria-hidden="true" />
            {FEED_TEXTS.heading}
          </h1>
          <p className="screen-subtitle">{FEED_TEXTS.subtitle}</p>
        </div>
        <div className="screen-actions">
          <Button
            title={FEED_TEXTS.generateTip}
            disabled={generating || loading}
            onClick={() => void generate()}
            icon={generating ? <Spinner /> : <Sparkles size={16} aria-hidden="true" />}
            data-testid="feed-generate"
          >
            {generating ? FEED_TEXTS.generating : FEED_TEXTS.generate}
          </Button>
          <Button
            variant="secondary"
            disabled={loading}
            onClick={() => void load()}
            icon={<RefreshCw size={16} className={loading ? 'spinner' : undefined} aria-hidden="true" />}
            data-testid="feed-refresh"
          >
            {FEED_TEXTS.refresh}
          </Button>
          <a className="btn btn-ghost" href={PORTAL_FEED_URL} target="_blank" rel="noreferrer" data-testid="feed-portal">
            <ExternalLink size={16} aria-hidden="true" />
            {FEED_TEXTS.portal}
          </a>
        </div>
      </header>

      {error ? (
        <div className="warning-box" role="alert" data-testid="feed-error">
          <TriangleAlert size={18} aria-hidden="true" />
          <div>{error}</div>
        </div>
      ) : (
        <div className="feed-tiles" data-testid="feed-tiles">
          {tiles.map(([caption, value, key]) => (
            <div className="feed-tile" key={key} data-testid={`feed-count-${key}`}>
              <span className="feed-caption">{caption}</span>
              <strong>{value}</strong>
            </div>
          ))}
        </div>
      )}

      <div className="feed-tabs" role="tablist">
        {TABS.map((tab) => (
          <button
            key={tab.filter}
            type="button"
            role="tab"
            aria-selected={filter === tab.filter}
            className={filter === tab.filter ? 'feed-tab feed-tab--current' : 'feed-tab'}
            onClick={() => setFilter(tab.filter)}
            data-testid={`feed-tab-${tab.filter}`}
          >
            {`${tab.label} (${counts[tab.count]})`}
          </button>
        ))}
      </div>

      {loading && insights.length === 0 ? (
        <p className="feed-loading" data-testid="feed-loading">
          <Spinner />
          {FEED_TEXTS.loading}
        </p>
      ) : null}
      {!loading && !error && shown.length === 0 ? <EmptyFeed filter={filter} /> : null}
      <div className="feed-list">
        {shown.map((insight, index) => (
          <InsightCard
            key={insight.$id ?? index}
            insight={insight}
            busy={changing === insight.$id}
            investigating={investigating}
            onInvestigate={(i) => void investigate(i)}
            onStatus={(i, status) => void changeStatus(i, status)}
          />
        ))}
      </div>
    </section>
  );
}
