// The box of rich answer blocks under an answer: heading and summary, metric tiles, notes,
// charts (columns on a time axis for periods, horizontal bars for categories, each with a text
// alternative) and tables (five rows until expanded, each with "Copy table"). Every
// value is drawn as text; nothing from a block is ever read as markup. Draws nothing at all
// when nothing is left after the raw-rows filters.
import '../../assets/styles/answers.css';
import { AlertTriangle, BarChart3, Info, Table2 } from 'lucide-react';
import { memo, useState } from 'react';
import { TableFrame } from '../components/TableFrame';
import {
  TABLE_PREVIEW_ROWS,
  selectRichBlocks,
  type Chart,
  type MetricTile,
  type Note,
  type RichResponse,
  type TableBlock,
} from './richResponse';

export const SHOW_LESS = 'Show less';
export const moreRowsLabel = (hidden: number) => `${hidden} more`;

function Tile({ tile }: { tile: MetricTile }) {
  return (
    <div className="rich-tile" data-testid="rich-metric">
      <div className="rich-tile-title" title={tile.title}>
        {tile.title}
      </div>
      <div className="rich-tile-value">{tile.value}</div>
      {tile.description && <div className="rich-tile-description">{tile.description}</div>}
    </div>
  );
}

function NotePanel({ note }: { note: Note }) {
  const Icon = note.type === 'alert' ? AlertTriangle : Info;
  return (
    <div className={`rich-note rich-note-${note.type}`} data-testid="rich-note" role={note.type === 'alert' ? 'alert' : undefined}>
      <Icon size={16} aria-hidden="true" className="rich-note-icon" />
      <div>
        {note.title && <strong className="rich-note-title">{note.title}</strong>}
        {note.text && <p className="rich-note-text">{note.text}</p>}
      </div>
    </div>
  );
}

const COMPACT = new Intl.NumberFormat(undefined, { notation: 'compact', maximumFractionDigits: 1 });

/** Columns in time order over a time axis; the year is written under the first column of each year. */
function TimeChart({ chart }: { chart: Chart }) {
  return (
    <figure className="rich-chart rich-chart-time" data-testid="rich-chart" data-kind="time">
      <figcaption className="rich-block-title">
        <BarChart3 size={15} aria-hidden="true" />
        {chart.title}
      </figcaption>
      <p className="visually-hidden" data-testid="rich-chart-alt">
        {chart.alt}
      </p>
      <div className="rich-columns" aria-hidden="true" style={{ gridTemplateColumns: `repeat(${chart.bars.length}, minmax(0, 1fr))` }}>
        {chart.bars.map((bar, index) => {
          const period = chart.periods[index];
          const newYear = index === 0 || chart.periods[index - 1].year !== period.year;
          return (
            <div key={index} className="rich-column" title={`${bar.label}: ${bar.value.toLocaleString()}`} data-testid="rich-column">
              <span className="rich-column-value">{COMPACT.format(bar.value)}</span>
              <span className="rich-column-track">
                <span className="rich-column-fill" style={{ height: `${bar.percent}%` }} data-testid="rich-bar" />
              </span>
              <span className="rich-column-label" data-testid="rich-column-label">
                {period.short}
                <span className="rich-column-year">{newYear && period.short !== period.year ? period.year : '\u00a0'}</span>
              </span>
            </div>
          );
        })}
      </div>
      {chart.rest && <p className="rich-chart-rest">{chart.rest}</p>}
    </figure>
  );
}

function BarChart({ chart }: { chart: Chart }) {
  if (chart.kind === 'time') return <TimeChart chart={chart} />;
  return (
    <figure className="rich-chart" data-testid="rich-chart" data-kind="bars">
      <figcaption className="rich-block-title">
        <BarChart3 size={15} aria-hidden="true" />
        {chart.title}
      </figcaption>
      <p className="visually-hidden" data-testid="rich-chart-alt">
        {chart.alt}
      </p>
      <ul className="rich-bars" aria-hidden="true">
        {chart.bars.map((bar, index) => (
          <li key={index} className="rich-bar-row">
            <span className="rich-bar-label" title={bar.label}>
              {bar.label}
            </span>
            <span className="rich-bar-track" aria-hidden="true">
              <span className="rich-bar-fill" style={{ width: `${bar.percent}%` }} data-testid="rich-bar" />
            </span>
            <span className="rich-bar-value">{bar.value.toLocaleString()}</span>
          </li>
        ))}
      </ul>
      {chart.rest && <p className="rich-chart-rest">{chart.rest}</p>}
    </figure>
  );
}

function RichTable({ table }: { table: TableBlock }) {
  const [expanded, setExpanded] = useState(false);
  const hidden = table.rows.length - TABLE_PREVIEW_ROWS;
  const rows = expanded ? table.rows : table.rows.slice(0, TABLE_PREVIEW_ROWS);
  return (
    <div className="rich-table" data-testid="rich-table">
      <TableFrame
        label={table.title}
        caption={
          <span className="rich-block-title">
            <Table2 size={15} aria-hidden="true" />
            {table.title}
          </span>
        }
      >
        <table>
          <thead>
            <tr>
              {table.columns.map((column, index) => (
                <th key={index}>{column}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c}>{cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </TableFrame>
      {hidden > 0 && (
        <button
          type="button"
          className="btn-link rich-table-toggle"
          onClick={() => setExpanded((value) => !value)}
          data-testid="rich-table-toggle"
        >
          {expanded ? SHOW_LESS : moreRowsLabel(hidden)}
        </button>
      )}
    </div>
  );
}

/** `headingLevel`: the level of the blocks' title, one below the heading they sit under. */
export const RichBlocks = memo(function RichBlocks({
  response,
  headingLevel = 2,
}: {
  response: RichResponse | null | undefined;
  headingLevel?: number;
}) {
  const selection = selectRichBlocks(response);
  if (!selection) return null;
  const Title = `h${Math.min(6, Math.max(2, headingLevel))}` as 'h2';
  return (
    <section className="rich-blocks" data-testid="rich-blocks">
      {selection.title && <Title className="rich-title">{selection.title}</Title>}
      {selection.summary && <p className="rich-summary">{selection.summary}</p>}
      {selection.metrics.length > 0 && (
        <div className="rich-tiles">
          {selection.metrics.map((tile, index) => (
            <Tile key={index} tile={tile} />
          ))}
        </div>
      )}
      {selection.notes.map((note, index) => (
        <NotePanel key={index} note={note} />
      ))}
      {selection.charts.map((chart, index) => (
        <BarChart key={index} chart={chart} />
      ))}
      {selection.tables.map((table, index) => (
        <RichTable key={index} table={table} />
      ))}
    </section>
  );
});
