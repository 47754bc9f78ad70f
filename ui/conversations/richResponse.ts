// Rich answer blocks: the block format that comes with an answer, the raw-rows tests that keep an
// imported dataset from being dumped into the chat, and the selection of what the box draws
// (with the bar lengths of the charts). Pure functions; the drawing lives in RichBlocks.tsx.

import { isRecord } from '../services/values';

export interface RichComponent {
  type?: string;
  [member: string]: unknown;
}

export interface RichResponse {
  title?: string;
  summary?: string;
  components?: RichComponent[];
  [member: string]: unknown;
}

export const MAX_METRICS = 8;
export const MAX_NOTES = 4;
export const MAX_CHART_POINTS = 12;
export const TABLE_PREVIEW_ROWS = 5;
export const RAW_TABLE_ROWS = 50;
export const CHART_FALLBACK_TITLE = 'Data overview';
export const TABLE_FALLBACK_TITLE = 'Records';
export const MISSING_CELL = '—';

type Record_ = Record<string, unknown>;

/** The first member that is not missing (undefined or null). */
function firstOf(record: Record_, names: string[]): unknown {
  for (const name of names) {
    const value = record[name];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

export function textOf(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}

const ROW_LABEL = /\brow\s+\d+/i;

/** "Row 3", "row  12", "Imported row 7": the labels an import gives to raw rows. */
export function isRowLabel(text: string): boolean {
  return ROW_LABEL.test(text);
}

const RAW_COLUMNS = new Set(['headers', 'total rows', 'stored rows', 'record key', 'record_key', 'raw_data', 'note', 'label', 'data type']);

function rowsOf(component: RichComponent): Record_[] {
  return Array.isArray(component.rows) ? component.rows.filter(isRecord) : [];
}

function columnsOf(component: RichComponent): string[] {
  return Array.isArray(component.columns) ? component.columns.map(textOf) : [];
}

function pointsOf(component: RichComponent): Record_[] {
  return Array.isArray(component.data) ? component.data.filter(isRecord) : [];
}

export function isRawRowsTable(component: RichComponent): boolean {
  if (columnsOf(component).some((column) => RAW_COLUMNS.has(column.toLowerCase()))) return true;
  const rows = Array.isArray(component.rows) ? component.rows : [];
  if (rows.length > RAW_TABLE_ROWS) return true;
  return rows.length > 0 && rows.every((row) => isRecord(row) && isRowLabel(textOf(firstOf(row, ['label', 'Label', 'name', 'Name']))));
}

export function isRawRowsChart(component: RichComponent): boolean {
  const points = Array.isArray(component.data) ? component.data : [];
  return points.length > 0 && points.every((point) => isRecord(point) && isRowLabel(textOf(firstOf(point, ['label', 'name', 'x']))));
}

/** A note's text: `content`, else `message`, else `description`. */
function noteText(component: RichComponent): string {
  return textOf(firstOf(component, ['content', 'message', 'description']));
}

const BOOKKEEPING_NOTE = /\ball \d+ rows stored\b|\btruncated\. showing/i;

// --- what to draw -----------------------------------------------------------------------------

export interface MetricTile {
  title: string;
  value: string;
  description?: string;
}

export interface Note {
  type: 'text' | 'status' | 'alert';
  title?: string;
  text: string;
}

export interface ChartBar {
  label: string;
  value: number;
  /** Bar length in percent of the longest, never below 2. */
  percent: number;
}

/** A point whose label names a period: where it starts (for ordering) and how the axis shows it. */
export interface Period {
  start: number;
  /** First line of the axis label: "Mar", "Q1", "12 Mar", "2024", "w/c 4 Mar". */
  short: string;
  year: string;
}

export interface Chart {
  title: string;
  /** "time": vertical columns in time order on a time axis; "bars": horizontal bars in data order. */
  kind: 'time' | 'bars';
  bars: ChartBar[];
  /** Time charts: each drawn bar's period, in the same order. */
  periods: Period[];
  /** What was left out beyond the points drawn, as a sentence; "" when nothing was. */
  rest: string;
  /** The chart as text, for screen readers. */
  alt: string;
}

export interface TableBlock {
  title: string;
  columns: string[];
  /** Every row's cells as text, in column order ("—" for a missing member). */
  rows: string[][];
}

export interface RichSelection {
  title?: string;
  summary?: string;
  metrics: MetricTile[];
  notes: Note[];
  charts: Chart[];
  tables: TableBlock[];
}

function noteOf(component: RichComponent): Note {
  const note: Note = { type: component.type as Note['type'], text: noteText(component) };
  const title = textOf(component.title);
  if (title) note.title = title;
  if (!note.text && Array.isArray(component.items)) {
    note.text = component.items
      .filter(isRecord)
      .map((item) => `${textOf(firstOf(item, ['label', 'name']))}: ${textOf(firstOf(item, ['status', 'value']))}`)
      .join(' · ');
  }
  return note;
}

function pointValue(point: Record_): number {
  const value = firstOf(point, ['value', 'count', 'y']);
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
/** Labels a chart may carry for what it folded together; not periods, but no reason to give up the time axis. */
const SUMMARY_LABELS = new Set(['other', 'earlier', 'rest', '(no date)']);

function dayPeriod(year: number, month: number, day: number, prefix = ''): Period | null {
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  return { start: Date.UTC(year, month - 1, day), short: `${prefix}${day} ${MONTH_NAMES[month - 1]}`, year: String(year) };
}

/** The period a chart label names ("2024-03", "March 2024", "2024-Q1", "Q1 2024", "2024-03-15", "week of 2024-03-04", "2024"), or null. */
export function periodOf(label: string): Period | null {
  const text = label.trim();
  let m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ][\d:.]+Z?)?$/.exec(text);
  if (m) return dayPeriod(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^week of (\d{4})-(\d{2})-(\d{2})$/i.exec(text);
  if (m) return dayPeriod(Number(m[1]), Number(m[2]), Number(m[3]), 'w/c ');
  m = /^(\d{4})-(\d{2})$/.exec(text);
  if (m && Number(m[2]) >= 1 && Number(m[2]) <= 12) {
    return { start: Date.UTC(Number(m[1]), Number(m[2]) - 1, 1), short: MONTH_NAMES[Number(m[2]) - 1], year: m[1] };
  }
  m = /^([a-z]{3,9})\.?,? (\d{4})$/i.exec(text);
  if (m) {
    const month = MONTHS.indexOf(m[1].slice(0, 3).toLowerCase());
    if (month >= 0) return { start: Date.UTC(Number(m[2]), month, 1), short: MONTH_NAMES[month], year: m[2] };
  }
  const quarter = /^(\d{4})[- ]?Q([1-4])$/i.exec(text) ?? /^Q([1-4])[- ](\d{4})$/i.exec(text);
  if (quarter) {
    const [year, q] = /^\d{4}$/.test(quarter[1]) ? [quarter[1], quarter[2]] : [quarter[2], quarter[1]];
    return { start: Date.UTC(Number(year), (Number(q) - 1) * 3, 1), short: `Q${q}`, year };
  }
  m = /^(\d{4})$/.exec(text);
  if (m && Number(m[1]) >= 1900 && Number(m[1]) <= 2200) return { start: Date.UTC(Number(m[1]), 0, 1), short: m[1], year: m[1] };
  return null;
}

function formatValue(value: number): string {
  return value.toLocaleString();
}

function summarised(count: number, total: number, additive: boolean, where: string): string {
  const points = `${count} ${count === 1 ? 'point' : 'points'}`;
  return additive ? `${points} ${where} not drawn (together ${formatValue(total)}).` : `${points} ${where} not drawn.`;
}

/**
 * Labels that are all periods draw as columns in time order (the latest 12 kept, earlier ones
 * summarised); anything else as bars in data order (the first 12 kept, the rest summarised).
 */
export function chartOf(component: RichComponent): Chart {
  const all = pointsOf(component).map((point, index) => {
    const label = textOf(firstOf(point, ['label', 'name', 'x', 'date']));
    return { label: label || `Item ${index + 1}`, value: pointValue(point) };
  });
  const title = textOf(component.title) || CHART_FALLBACK_TITLE;
  const additive = all.every((point) => point.value >= 0);
  const dated = all.filter((point) => !SUMMARY_LABELS.has(point.label.toLowerCase()));
  const periods = dated.map((point) => periodOf(point.label));
  const time = dated.length >= 2 && periods.every((period) => period !== null);

  let shown: { label: string; value: number; period?: Period }[];
  let rest = '';
  if (time) {
    const ordered = dated
      .map((point, index) => ({ ...point, period: periods[index] as Period, index }))
      .sort((a, b) => a.period.start - b.period.start || a.index - b.index);
    const folded = all.filter((point) => SUMMARY_LABELS.has(point.label.toLowerCase()));
    const cut = Math.max(0, ordered.length - MAX_CHART_POINTS);
    shown = ordered.slice(cut);
    const left = [...ordered.slice(0, cut), ...folded];
    if (left.length) {
      rest = summarised(
        left.length,
        left.reduce((sum, point) => sum + point.value, 0),
        additive,
        cut ? 'before ' + shown[0].label : 'outside the periods',
      );
    }
  } else {
    shown = all.slice(0, MAX_CHART_POINTS);
    const left = all.slice(MAX_CHART_POINTS);
    if (left.length)
      rest = summarised(
        left.length,
        left.reduce((sum, point) => sum + point.value, 0),
        additive,
        'more',
      );
  }
  const largest = Math.max(1, ...shown.map((point) => point.value));
  const bars = shown.map((point) => ({ label: point.label, value: point.value, percent: Math.max(2, (point.value / largest) * 100) }));
  const listed = bars.map((bar) => `${bar.label}: ${formatValue(bar.value)}`).join('; ');
  const alt = time
    ? `${title}. Column chart over time, ${bars.length} periods from ${bars[0].label} to ${bars[bars.length - 1].label}. ${listed}.${rest ? ` ${rest}` : ''}`
    : `${title}. Bar chart of ${bars.length} ${bars.length === 1 ? 'value' : 'values'}. ${listed}.${rest ? ` ${rest}` : ''}`;
  return {
    title,
    kind: time ? 'time' : 'bars',
    bars,
    periods: time ? shown.map((point) => point.period as Period) : [],
    rest,
    alt,
  };
}

export function tableOf(component: RichComponent): TableBlock {
  const columns = columnsOf(component);
  const rows = rowsOf(component).map((row) =>
    columns.map((column) => (row[column] === undefined || row[column] === null ? MISSING_CELL : textOf(row[column]))),
  );
  return { title: textOf(component.title) || TABLE_FALLBACK_TITLE, columns, rows };
}

function metricOf(component: RichComponent): MetricTile {
  const tile: MetricTile = { title: textOf(component.title), value: textOf(component.value) };
  const description = textOf(component.description);
  if (description) tile.description = description;
  return tile;
}

/** What the box draws; none when there is nothing to draw (never an empty box). */
export function selectRichBlocks(response: RichResponse | null | undefined): RichSelection | null {
  if (!isRecord(response) || !Array.isArray(response.components) || response.components.length === 0) return null;
  const components = response.components.filter(isRecord) as RichComponent[];
  const selection: RichSelection = {
    metrics: components
      .filter((c) => c.type === 'metric')
      .slice(0, MAX_METRICS)
      .map(metricOf),
    tables: components.filter((c) => c.type === 'table' && !isRawRowsTable(c)).map(tableOf),
    charts: components.filter((c) => c.type === 'chart' && !isRawRowsChart(c)).map(chartOf),
    notes: components
      .filter((c) => (c.type === 'text' || c.type === 'status' || c.type === 'alert') && !BOOKKEEPING_NOTE.test(noteText(c)))
      .slice(0, MAX_NOTES)
      .map(noteOf),
  };
  if (!selection.metrics.length && !selection.tables.length && !selection.charts.length && !selection.notes.length) return null;
  const title = textOf(response.title);
  const summary = textOf(response.summary);
  if (title) selection.title = title;
  if (summary) selection.summary = summary;
  return selection;
}
