// The card under an import message: the imported source, its fields as questions to click, two
// starter questions and a five-row preview.
import { useState } from 'react';
import type { ImportedItem } from './attachments';
import { profileOfItem } from './attachments';
import { fieldQuestion } from './dataOps';

export const FIELDS_SHOWN = 12;
const PREVIEW_ROWS = 5;
const PREVIEW_COLUMNS = 6;

export function DatasetCard({ item, onAsk, disabled }: { item: ImportedItem; onAsk: (text: string) => void; disabled?: boolean }) {
  const [expanded, setExpanded] = useState(false);
  const [preview, setPreview] = useState(false);
  const profile = profileOfItem(item);
  const fields = expanded ? item.fields : item.fields.slice(0, FIELDS_SHOWN);
  const more = item.fields.length - FIELDS_SHOWN;
  const columns = item.headers.slice(0, PREVIEW_COLUMNS);
  return (
    <div className="dataset-card" data-testid="dataset-card">
      <div className="dataset-head">
        <strong>{item.sourceName}</strong>
        {item.aiFeed ? <span className="badge badge-accent">AI Feed</span> : null}
        {item.knowledge ? <span className="badge badge-success">Knowledge</span> : null}
      </div>
      <div className="dataset-line">
        {item.storedRows ?? item.rowCount} of {item.rowCount} rows · {item.headers.length} fields
      </div>
      {item.knowledgeError ? <div className="dataset-error">AI Knowledge: {item.knowledgeError}</div> : null}
      {item.fields.length ? (
        <>
          <div className="dataset-caption">Fields — click to ask</div>
          <div className="dataset-fields">
            {fields.map((field) => (
              <button
                key={field.name}
                type="button"
                className="field-chip"
                title={`Ask about ${field.name}`}
                disabled={disabled}
                onClick={() => onAsk(fieldQuestion(profile, field))}
              >
                <span className={`kind-badge kind-${field.kind}`}>{field.kind}</span>
                {field.name}
              </button>
            ))}
            {more > 0 ? (
              <button type="button" className="btn-link" onClick={() => setExpanded(!expanded)}>
                {expanded ? 'Show fewer' : `+${more} more`}
              </button>
            ) : null}
          </div>
        </>
      ) : null}
      <div className="dataset-actions">
        <button
          type="button"
          className="btn btn-secondary btn-small"
          disabled={disabled}
          onClick={() => onAsk(`Summarise ${item.sourceName} and highlight what needs attention. Do not print the dataset.`)}
        >
          Summarise
        </button>
        <button
          type="button"
          className="btn btn-secondary btn-small"
          disabled={disabled}
          onClick={() => onAsk(`What should I investigate first in ${item.sourceName}? Do not print the dataset.`)}
        >
          What stands out?
        </button>
        {item.preview.length ? (
          <button type="button" className="btn btn-ghost btn-small" onClick={() => setPreview(!preview)}>
            {preview ? 'Hide preview' : 'Preview 5 rows'}
          </button>
        ) : null}
      </div>
      {preview ? (
        <div className="dataset-preview">
          <table>
            <thead>
              <tr>
                {columns.map((name, index) => (
                  <th key={`${name}-${index}`}>{name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {item.preview.slice(0, PREVIEW_ROWS).map((row, index) => (
                <tr key={index}>
                  {columns.map((name, column) => (
                    <td key={`${name}-${column}`}>{row[name] ? row[name] : '—'}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {item.headers.length > PREVIEW_COLUMNS ? (
            <div className="dataset-note">
              Showing {PREVIEW_COLUMNS} of {item.headers.length} columns.
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
