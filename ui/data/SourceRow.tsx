// One row of the source list: name and badges, what it is and how much it holds, its state, a
// question about it for the chat, and its page in the portal (opened outside the window).
import { CircleAlert, CircleCheck, ExternalLink, MessageCircleQuestion } from 'lucide-react';
import { Button } from '../components/Button';
import { PORTAL_URL } from '../services/endpoints';
import type { DataSource } from './dataSources';
import { CATEGORY_LABELS, DATA_TEXTS } from './dataScreenTexts';
import { statusTone, statusWord } from './sourceFilters';

export interface SourceRowProps {
  source: DataSource;
  onAsk: (source: DataSource) => void;
}

function syncedDate(text: string): string | null {
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : new Date(time).toLocaleDateString();
}

export function portalLinkOf(source: Pick<DataSource, 'integrationId'>): string {
  const base = `${PORTAL_URL}/data-sources`;
  return source.integrationId ? `${base}/${encodeURIComponent(source.integrationId)}` : base;
}

export function sourceLine(source: DataSource): string {
  const category = CATEGORY_LABELS[source.category] ?? source.category;
  let line = `${category} · ${source.format} · ${source.recordCount.toLocaleString()} records`;
  const date = source.lastSyncedAt ? syncedDate(source.lastSyncedAt) : null;
  if (date) line += ` · synced ${date}`;
  return line;
}

export function SourceRow({ source, onAsk }: SourceRowProps) {
  const tone = statusTone(source.status);
  const StatusIcon = tone === 'error' ? CircleAlert : CircleCheck;
  return (
    <li className="source-row" data-testid="source-row" data-source-id={source.id}>
      <div className="source-main">
        <span className="source-name" data-testid="source-name">
          {source.name}
        </span>
        <div className="source-meta">
          {source.aiFeedEnabled || source.aiKnowledge ? (
            <span
              className="pill pill-ai"
              title={source.aiKnowledge ? DATA_TEXTS.availableToAi : DATA_TEXTS.inAiFeed}
              data-testid="badge-ai"
            >
              {DATA_TEXTS.ai}
            </span>
          ) : null}
          {source.structured ? (
            <span className="pill pill-analytics" data-testid="badge-analytics">
              {DATA_TEXTS.analytics}
            </span>
          ) : null}
          <span className="source-line" data-testid="source-line">
            {sourceLine(source)}
          </span>
        </div>
      </div>
      <span className={`source-status status-${tone}`} data-testid="source-status">
        <StatusIcon size={14} aria-hidden="true" />
        {statusWord(source.status)}
      </span>
      <div className="source-actions">
        <Button
          variant="secondary"
          icon={<MessageCircleQuestion size={15} aria-hidden="true" />}
          onClick={() => onAsk(source)}
          data-testid="ask-about"
        >
          {DATA_TEXTS.askAboutIt}
        </Button>
        <a
          className="btn btn-ghost btn-icon"
          href={portalLinkOf(source)}
          target="_blank"
          rel="noopener noreferrer"
          title={DATA_TEXTS.portalLink}
          aria-label={`${DATA_TEXTS.portalLink}: ${source.name}`}
          data-testid="portal-link"
        >
          <ExternalLink size={16} aria-hidden="true" />
        </a>
      </div>
    </li>
  );
}
