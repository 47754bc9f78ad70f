// One integration of the list: name and state, what it is and when it last synced, its actions,
// one chip per endpoint, and the result of its last Test, Fetch or Sync.
import { BookOpen, CircleAlert, CircleCheck, Download, FlaskConical, Pencil, Power, Trash2 } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';
import type { IntegrationConfig } from './integrationRecords';
import { cardLine, endpointChip } from './integrationScreen';
import { INTEGRATION_TEXTS as T } from './integrationTexts';
import type { ActionResult } from './useIntegrations';

export interface IntegrationCardProps {
  entry: IntegrationConfig;
  busy: boolean;
  result: ActionResult | null;
  onTest: () => void;
  onFetch: () => void;
  onSync: () => void;
  onEdit: () => void;
  onToggle: () => void;
  onDelete: () => void;
}

export function IntegrationCard({ entry, busy, result, onTest, onFetch, onSync, onEdit, onToggle, onDelete }: IntegrationCardProps) {
  const enabled = entry.enabled !== false;
  const endpoints = entry.endpoints ?? [];
  const noEndpoints = endpoints.length === 0;
  const action = (label: string, hint: string, Icon: typeof FlaskConical, run: () => void, testId: string) => (
    <Button
      variant="secondary"
      title={hint}
      disabled={busy || noEndpoints}
      icon={busy ? <Spinner size={15} /> : <Icon size={15} aria-hidden="true" />}
      onClick={run}
      data-testid={testId}
    >
      {label}
    </Button>
  );
  return (
    <li className="integration-card" data-testid="integration-card" data-integration-id={entry.id}>
      <div className="integration-card-head">
        <div className="integration-card-title">
          <span className="integration-name" data-testid="integration-name">
            {entry.name || T.untitled}
          </span>
          <span
            className={`integration-state ${enabled ? 'integration-state-on' : 'integration-state-off'}`}
            data-testid="integration-state"
          >
            {enabled ? T.enabled : T.disabled}
          </span>
        </div>
        <p className="integration-line" data-testid="integration-line">
          {cardLine(entry)}
        </p>
      </div>
      <div className="integration-actions">
        {action(T.test, T.testHint, FlaskConical, onTest, 'action-test')}
        {action(T.fetch, T.fetchHint, Download, onFetch, 'action-fetch')}
        {action(T.sync, T.syncHint, BookOpen, onSync, 'action-sync')}
        <Button variant="ghost" icon={<Pencil size={15} aria-hidden="true" />} onClick={onEdit} data-testid="action-edit">
          {T.edit}
        </Button>
        <Button
          variant="ghost"
          icon={<Power size={15} aria-hidden="true" />}
          onClick={onToggle}
          disabled={busy}
          data-testid="action-toggle"
        >
          {enabled ? T.disable : T.enable}
        </Button>
        <Button
          variant="ghost"
          className="integration-delete"
          icon={<Trash2 size={15} aria-hidden="true" />}
          onClick={onDelete}
          disabled={busy}
          data-testid="action-delete"
        >
          {T.delete}
        </Button>
      </div>
      {endpoints.length > 0 ? (
        <ul className="integration-chips" aria-label="Endpoints">
          {endpoints.map((endpoint) => (
            <li
              key={endpoint.id}
              className={`integration-chip${endpoint.lastSyncStatus === 'error' ? ' integration-chip-error' : ''}`}
              title={endpoint.lastSyncMessage}
              data-testid="endpoint-chip"
            >
              {endpointChip(endpoint)}
            </li>
          ))}
        </ul>
      ) : null}
      {result ? (
        <p
          className={`integration-result ${result.ok ? 'integration-result-ok' : 'integration-result-error'}`}
          role={result.ok ? 'status' : 'alert'}
          data-testid="integration-result"
        >
          {result.ok ? <CircleCheck size={16} aria-hidden="true" /> : <CircleAlert size={16} aria-hidden="true" />}
          <span>{result.text}</span>
        </p>
      ) : null}
    </li>
  );
}
