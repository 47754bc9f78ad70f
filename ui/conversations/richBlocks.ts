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
  return (
    rows.length > 0 &&
    rows.every((row) => isRecord(row) && isRowLabel(textOf(firstOf(row, ['label', 'Label', 'name', 'Name']))))
  );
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

export interface Chart {
  title: string;
  bars: ChartBar[];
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

export function chartOf(component: RichComponent): Chart {
  const points = pointsOf(component).slice(0, MAX_CHART_POINTS);
  const values = points.map(pointValue);
  const largest = Math.max(1, ...values);
  const bars = points.map((point, index) => {
    const label = textOf(firstOf(point, ['label', 'name', 'x', 'date']));
    return {
      label: label || `Item ${index + 1}`,
      value: values[index],
      percent: Math.max(2, (values[index] / largest) * 100),
    };
  });
  return { title: textOf(component.title) || CHART_FALLBACK_TITLE, bars };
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
    metrics: components.filter((c) => c.type === 'metric').slice(0, MAX_METRICS).map(metricOf),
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
