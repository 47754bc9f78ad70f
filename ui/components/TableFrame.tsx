// A table with its "Copy table" action: a scrolling frame around any <table>, and a small button
// that copies the drawn cells (tab-separated text plus an HTML table). Used by Markdown tables in
// answers and reports and by the tables of the rich answer blocks.
import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { cellsOfTable, copyTable } from './tableClipboard';

export const COPY_TABLE_LABEL = 'Copy table';
export const COPIED_LABEL = 'Copied';
export const COPY_FAILED_LABEL = 'Copy failed';
const FEEDBACK_MS = 1800;

export const TABLE_REGION_LABEL = 'Table';

/**
 * `label`: the name of the scrolling region (the table's title when it has one). The region takes
 * keyboard focus, so a table wider than the screen can be scrolled with the arrow keys.
 */
export function TableFrame({ children, caption, label }: { children: ReactNode; caption?: ReactNode; label?: string }) {
  const frame = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');

  useEffect(() => {
    if (state === 'idle') return;
    const timer = window.setTimeout(() => setState('idle'), FEEDBACK_MS);
    return () => window.clearTimeout(timer);
  }, [state]);

  const copy = async () => {
    const table = frame.current?.querySelector('table');
    if (!table) return;
    const { rows, headerRows } = cellsOfTable(table);
    setState((await copyTable(rows, headerRows)) ? 'copied' : 'failed');
  };

  const copyLabel = state === 'copied' ? COPIED_LABEL : state === 'failed' ? COPY_FAILED_LABEL : COPY_TABLE_LABEL;
  return (
    <div className="table-frame" ref={frame}>
      <div className="table-frame-bar">
        {caption ? <div className="table-frame-caption">{caption}</div> : <span />}
        <button type="button" className="table-copy" onClick={copy} data-testid="copy-table" aria-live="polite">
          {state === 'copied' ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          {copyLabel}
        </button>
      </div>
      <div className="table-scroll" tabIndex={0} role="region" aria-label={label || TABLE_REGION_LABEL}>
        {children}
      </div>
    </div>
  );
}
