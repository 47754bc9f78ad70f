// The card that asks how attached files should be used before anything is stored.
import { Spinner } from '../../components/Spinner';
import type { LocalFile } from '../agentStream';
import { cardHasProfile, type PendingImport } from '../../data';

export const DETECTED_FIELDS = 10;

export interface ImportCardProps {
  card: PendingImport;
  onChange: (patch: Partial<Pick<PendingImport, 'analytics' | 'knowledge' | 'feed'>>) => void;
  onRemove: (file: LocalFile) => void;
  /** Import a file again in place of its source, or beside it. */
  onReplace?: (file: LocalFile, replace: boolean) => void;
  onImport: () => void;
  onAskOnly: () => void;
  /** Stops sending the whole file of the source being imported; its stored rows stay. */
  onCancelUpload?: (integrationId: string) => void;
}

function megabytes(bytes: number): string {
  return (bytes / (1024 * 1024)).toFixed(1);
}

export function ImportCard({ card, onChange, onRemove, onReplace, onImport, onAskOnly, onCancelUpload }: ImportCardProps) {
  const profiled = card.files.find((entry) => entry.profile)?.profile ?? null;
  const anyProfile = cardHasProfile(card);
  const count = card.files.length;
  const fieldNames = profiled ? profiled.fields.map((field) => field.name) : [];
  return (
    <section className="chat-card import-card" data-testid="import-card" aria-label="Import files">
      <h2 className="chat-card-title">Add {count === 1 ? 'this file' : `${count} files`} to your workspace</h2>
      <p className="chat-card-line">Choose how Velmora should use it. Nothing is saved until you import.</p>
      {card.question ? (
        <p className="chat-card-question" title={card.question}>
          Then: “{card.question}”
        </p>
      ) : null}
      <ul className="import-files">
        {card.files.map((entry) => (
          <li key={`${entry.file.name}-${entry.file.size}`} className="import-file">
            <div className="import-file-text">
              <span className="import-file-name">{entry.file.name}</span>
              <span className="import-file-meta">
                {entry.profile ? `${entry.profile.rowCount} rows · ${entry.profile.headers.length} fields` : 'document'}
              </span>
              {entry.error ? <span className="import-file-error">{entry.error}</span> : null}
              {entry.existing && entry.profile ? (
                <fieldset className="import-replace" data-testid="import-replace" disabled={card.busy}>
                  <legend>A source named “{entry.profile.sourceName}” already exists.</legend>
                  <label>
                    <input
                      type="radio"
                      name={`replace-${entry.file.name}`}
                      checked={entry.replace !== false}
                      onChange={() => onReplace?.(entry.file, true)}
                    />{' '}
                    Replace it
                  </label>
                  <label>
                    <input
                      type="radio"
                      name={`replace-${entry.file.name}`}
                      checked={entry.replace === false}
                      onChange={() => onReplace?.(entry.file, false)}
                    />{' '}
                    Keep both
                  </label>
                </fieldset>
              ) : null}
            </div>
            <button
              type="button"
              className="btn btn-ghost btn-small"
              title="Remove"
              aria-label={`Remove ${entry.file.name}`}
              disabled={card.busy}
              onClick={() => onRemove(entry.file)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      {profiled ? (
        <div className="import-fields">
          <span className="import-fields-caption">Detected fields</span> {fieldNames.slice(0, DETECTED_FIELDS).join(', ')}
          {fieldNames.length > DETECTED_FIELDS ? ` +${fieldNames.length - DETECTED_FIELDS} more` : ''}
        </div>
      ) : null}
      <div className="import-choices">
        {anyProfile ? (
          <label>
            <input
              type="checkbox"
              checked={card.analytics}
              disabled={card.busy}
              onChange={(e) => onChange({ analytics: e.target.checked })}
            />{' '}
            Analytics (queryable)
          </label>
        ) : null}
        <label>
          <input
            type="checkbox"
            checked={card.knowledge}
            disabled={card.busy}
            onChange={(e) => onChange({ knowledge: e.target.checked })}
          />{' '}
          AI Knowledge
        </label>
        {anyProfile ? (
          <label>
            <input type="checkbox" checked={card.feed} disabled={card.busy} onChange={(e) => onChange({ feed: e.target.checked })} />{' '}
            Include in AI Feed
          </label>
        ) : null}
      </div>
      {card.busy && card.progress ? (
        <div className="import-progress" role="status" data-testid="import-progress">
          {card.progress.step === 'analytics' ? 'Importing' : 'Adding to AI Knowledge:'} {card.progress.name}
          {card.progress.upload
            ? ` — sending the whole file: ${megabytes(card.progress.upload.sent)} of ${megabytes(card.progress.upload.total)} MB`
            : card.progress.rows
              ? ` — ${card.progress.rows.written} of ${card.progress.rows.toWrite} rows`
              : ''}
          {card.progress.total > 1 ? ` (file ${card.progress.index} of ${card.progress.total})` : ''}
          {card.progress.upload ? '' : '…'}
          {card.progress.upload && onCancelUpload ? (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => onCancelUpload(card.progress!.upload!.integrationId)}
              data-testid="upload-cancel"
            >
              Cancel
            </button>
          ) : null}
          {card.progress.upload ? (
            <progress max={card.progress.upload.total || 1} value={card.progress.upload.sent} aria-label="Whole file sent" />
          ) : null}
        </div>
      ) : null}
      {card.error ? (
        <div className="chat-card-error" role="alert" data-testid="import-error">
          {card.error}
        </div>
      ) : null}
      <div className="chat-card-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={card.busy || (!card.analytics && !card.knowledge)}
          onClick={onImport}
          data-testid="import-button"
        >
          {card.busy ? (
            <>
              <Spinner size={14} /> Importing...
            </>
          ) : (
            'Import'
          )}
        </button>
        <button type="button" className="btn btn-secondary" disabled={card.busy} onClick={onAskOnly}>
          Ask about it without saving
        </button>
      </div>
    </section>
  );
}
