// Dataset profiles: for each column its kind, blanks, distinct values, most frequent values and,
// for numbers and dates, their range. Built in the page from the whole file, in one pass over
// the rows: each column keeps its first 500 values until its kind is known, then measures every
// value as it comes, so no column of values is ever stored. profileFile profiles the rows as the
// parser produces them, in slices (slices.ts), so a large file neither holds the window nor
// needs a record per row. Pure apart from reading the file.
import { sourceNameOf } from './fileNames';
import { runAtOnce, type Steps } from './slices';
import { isBlankText, rowTexts, type RowCells } from './csv';
import { headerNames, readCsvRows, readRows, recordSteps, type NamedBlob } from './tabular';
import { dateIn, isBooleanValue, numberIn, parseDateValue, parseNumberValue, trimmedEnd, trimmedStart } from './values';

export type FieldKind = 'number' | 'date' | 'boolean' | 'text';

export interface TopValue {
  /** The value's first 60 characters. */
  value: string;
  count: number;
}

export interface FieldProfile {
  name: string;
  kind: FieldKind;
  /** Different non-blank values among the first 10,000. */
  distinct: number;
  /** Rows whose value is empty or white space. */
  missing: number;
  /** Up to 5, most frequent first; ties in the order first met. */
  top: TopValue[];
  min?: number;
  max?: number;
  sum?: number;
  mean?: number;
  /** Earliest and latest readable dates, as written. */
  first?: string;
  last?: string;
}

export interface DatasetProfile {
  sourceName: string;
  rowCount: number;
  headers: string[];
  fields: FieldProfile[];
  /** The first 5 rows, texts longer than 60 characters cut and marked with "…". */
  preview: Record<string, string>[];
}

export const KIND_SAMPLE = 500;
export const KIND_SHARE = 0.9;
export const FREQUENCY_VALUES = 10_000;
export const TOP_VALUES = 5;
export const VALUE_CHARS = 60;
export const PREVIEW_ROWS = 5;

function kindOf(sample: readonly string[]): FieldKind {
  let numbers = 0;
  let dates = 0;
  let booleans = 0;
  for (const value of sample) {
    if (parseNumberValue(value) !== null) numbers++;
    if (parseDateValue(value) !== null) dates++;
    if (isBooleanValue(value)) booleans++;
  }
  const n = sample.length || 1;
  if (numbers / n >= KIND_SHARE) return 'number';
  if (dates / n >= KIND_SHARE) return 'date';
  if (booleans / n >= KIND_SHARE) return 'boolean';
  return 'text';
}

/** The most frequent values; a later value with the same count stays behind the earlier one. */
function topOf(slots: Map<string, number>, counts: readonly number[]): TopValue[] {
  const top: TopValue[] = [];
  for (const [value, slot] of slots) {
    const count = counts[slot];
    if (top.length === TOP_VALUES && count <= top[TOP_VALUES - 1].count) continue;
    let at = top.length;
    while (at > 0 && top[at - 1].count < count) at--;
    top.splice(at, 0, { value, count });
    if (top.length > TOP_VALUES) top.pop();
  }
  return top.map(({ value, count }) => ({ value: value.slice(0, VALUE_CHARS), count }));
}

/**
 * How a column treats its cells once its kind is known and its first 10,000 values are counted:
 * from then on a cell is only measured (numbers, dates) or only checked for a blank (the rest).
 */
const COLLECTING = 0;
const NUMBERS = 1;
const DATES = 2;
const BLANKS_ONLY = 3;
type Stage = typeof COLLECTING | typeof NUMBERS | typeof DATES | typeof BLANKS_ONLY;

/** One column's profile, built value by value. */
class FieldAccumulator {
  /** What addRange does with a cell (see the stages above). */
  private stage: Stage = COLLECTING;
  private missing = 0;
  private counted = 0;
  /** Each counted value's slot in `counts`, in the order first met. */
  private readonly slots = new Map<string, number>();
  private readonly counts: number[] = [];
  /** The first values, until the kind is decided. */
  private sample: string[] | null = [];
  private kind: FieldKind = 'text';
  private min = Infinity;
  private max = -Infinity;
  private sum = 0;
  private numbers = 0;
  private earliest = Infinity;
  private latest = -Infinity;
  private first: string | undefined;
  private last: string | undefined;

  constructor(private readonly name: string) {}

  /** True once a cell can only add to the blank count. */
  get onlyBlanks(): boolean {
    return this.stage === BLANKS_ONLY;
  }

  add(raw: string | undefined): void {
    if (raw === undefined || isBlankText(raw)) {
      this.missing++;
      return;
    }
    // A text or yes/no column past its first 10,000 values only counts blanks.
    if (this.stage !== BLANKS_ONLY) this.addValue(raw.trim());
  }

  /** A value already trimmed and not blank. */
  private addValue(value: string): void {
    if (this.counted < FREQUENCY_VALUES) {
      this.counted++;
      const slot = this.slots.get(value);
      if (slot === undefined) {
        this.slots.set(value, this.counts.length);
        this.counts.push(1);
      } else {
        this.counts[slot]++;
      }
    }
    if (this.sample !== null) {
      this.sample.push(value);
      if (this.sample.length === KIND_SAMPLE) this.decide();
    } else if (this.kind === 'number') {
      this.measureNumber(parseNumberValue(value));
    } else if (this.kind === 'date') {
      this.measureDate(parseDateValue(value), value);
    }
    // Counted and kind known: from now on only measures or blanks (a text or yes/no column).
    if (this.counted === FREQUENCY_VALUES && this.sample === null) {
      this.stage = this.kind === 'number' ? NUMBERS : this.kind === 'date' ? DATES : BLANKS_ONLY;
    }
  }

  /**
   * The same for the cell text[start, end), cut out of the text only when its text is needed:
   * once the column is past collecting, a cell is measured in place or only checked for a blank.
   */
  addRange(text: string, start: number, end: number): void {
    const stage = this.stage;
    start = trimmedStart(text, start, end);
    if (start === end) {
      this.missing++;
      return;
    }
    if (stage === BLANKS_ONLY) return;
    end = trimmedEnd(text, start, end);
    if (stage === NUMBERS) this.measureNumber(numberIn(text, start, end));
    else if (stage === DATES) this.measureDate(dateIn(text, start, end), text, start, end);
    else this.addValue(text.slice(start, end));
  }

  private decide(): void {
    const sample = this.sample ?? [];
    this.sample = null;
    this.kind = kindOf(sample);
    if (this.kind === 'number') for (const value of sample) this.measureNumber(parseNumberValue(value));
    else if (this.kind === 'date') for (const value of sample) this.measureDate(parseDateValue(value), value);
  }

  private measureNumber(number: number | null): void {
    if (number === null) return;
    if (number < this.min) this.min = number;
    if (number > this.max) this.max = number;
    this.sum += number;
    this.numbers++;
  }

  /** The date's text is `value`, or text[start, end) cut out only when it becomes first or last. */
  private measureDate(time: number | null, value: string, start = 0, end = value.length): void {
    if (time === null) return;
    // Strict comparisons: of several values at the same time, the first met stays.
    if (time < this.earliest) {
      this.earliest = time;
      this.first = value.slice(start, end);
    }
    if (time > this.latest) {
      this.latest = time;
      this.last = value.slice(start, end);
    }
  }

  finish(): FieldProfile {
    if (this.sample !== null) this.decide();
    const profile: FieldProfile = {
      name: this.name,
      kind: this.kind,
      distinct: this.slots.size,
      missing: this.missing,
      top: topOf(this.slots, this.counts),
    };
    if (this.kind === 'number' && this.numbers > 0) {
      Object.assign(profile, { min: this.min, max: this.max, sum: this.sum, mean: this.sum / this.numbers });
    } else if (this.kind === 'date' && this.first !== undefined) {
      Object.assign(profile, { first: this.first, last: this.last });
    }
    return profile;
  }
}

function previewOf(headers: string[], rows: readonly Record<string, string>[]): Record<string, string>[] {
  return rows.slice(0, PREVIEW_ROWS).map((row) => {
    const shown: Record<string, string> = {};
    for (const header of headers) {
      const text = row[header] ?? '';
      shown[header] = text.length > VALUE_CHARS ? `${text.slice(0, VALUE_CHARS)}…` : text;
    }
    return shown;
  });
}

const ROWS_PER_STEP = 2048;

function* recordDatasetSteps(sourceName: string, headers: string[], rows: readonly Record<string, string>[]): Steps<DatasetProfile> {
  const fields = headers.map((header) => new FieldAccumulator(header));
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    for (let c = 0; c < fields.length; c++) fields[c].add(row[headers[c]]);
    if (r % ROWS_PER_STEP === ROWS_PER_STEP - 1) yield;
  }
  return { sourceName, rowCount: rows.length, headers, fields: fields.map((f) => f.finish()), preview: previewOf(headers, rows) };
}

/**
 * Profiles rows of cells as they arrive, the header row first. The same result as profiling the
 * records: a record keeps the last column of each header name, so that is the column read.
 */
class RowProfiler {
  private headers: string[] | null = null;
  private fields: FieldAccumulator[] = [];
  private columns: number[] = [];
  private rowCount = 0;
  private readonly previewRows: string[][] = [];

  readonly addRow = (row: RowCells): void => {
    if (this.headers === null) {
      const headers = headerNames(rowTexts(row));
      this.headers = headers;
      this.fields = headers.map((header) => new FieldAccumulator(header));
      this.columns = headers.map((header) => headers.lastIndexOf(header));
      return;
    }
    this.rowCount++;
    if (this.previewRows.length < PREVIEW_ROWS) this.previewRows.push(rowTexts(row));
    const { fields, columns } = this;
    const { text, starts, ends, joined, count } = row;
    for (let c = 0; c < fields.length; c++) {
      const at = columns[c];
      if (at >= count) fields[c].add(undefined);
      else if (starts[at] < 0) fields[c].add(joined[at]);
      else {
        const field = fields[c];
        const start = starts[at];
        // A column that only counts blanks is done with a cell that starts with a printable character.
        if (field.onlyBlanks && start < ends[at]) {
          const first = text.charCodeAt(start);
          if (first > 32 && first < 127) continue;
        }
        field.addRange(text, start, ends[at]);
      }
    }
  };

  finish(sourceName: string): DatasetProfile {
    const headers = this.headers ?? [];
    const records = runAtOnce(recordSteps([[], ...this.previewRows], headers));
    return {
      sourceName,
      rowCount: this.rowCount,
      headers,
      fields: this.fields.map((f) => f.finish()),
      preview: previewOf(headers, records),
    };
  }
}

export function profileField(name: string, rows: readonly Record<string, string>[]): FieldProfile {
  const field = new FieldAccumulator(name);
  for (const row of rows) field.add(row[name]);
  return field.finish();
}

export function profileDataset(sourceName: string, headers: string[], rows: readonly Record<string, string>[]): DatasetProfile {
  return runAtOnce(recordDatasetSteps(sourceName, headers, rows));
}

/**
 * Reads a file as readTabularFile does and profiles it while it is parsed, in slices, so the
 * window stays responsive; fails when the read fails.
 */
export async function profileFile(file: NamedBlob, signal?: AbortSignal): Promise<DatasetProfile> {
  const profiler = new RowProfiler();
  await readRows(file, profiler.addRow, signal);
  return profiler.finish(sourceNameOf(file.name));
}

/** The profile of CSV text already in hand, as profileFile gives it for a file of that text. */
export async function profileCsvText(sourceName: string, text: string, signal?: AbortSignal): Promise<DatasetProfile> {
  const profiler = new RowProfiler();
  await readCsvRows(text, profiler.addRow, signal);
  return profiler.finish(sourceName);
}
