// CSV text into rows of cells: the delimiter guess from the first non-blank line, and a one-pass
// parser. The parser never builds a field character by character: it cuts each field out of the
// text as one slice (or a few slices, where quotes or carriage returns split it), which keeps a
// 20 MB file within a few hundred milliseconds. Pure; any thread.
import { runAtOnce, type Steps } from './slices';
import { trimmedStart } from './values';

export type Delimiter = ',' | '\t' | ';' | '|';

const CANDIDATES: readonly Delimiter[] = [',', '\t', ';', '|'];

/** The first line holding anything but white space (lines end at LF, with an optional CR before it). */
function firstContentLine(text: string): string {
  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    let line = text.slice(start, end);
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (line.trim() !== '') return line;
    start = end + 1;
  }
  return '';
}

/** The candidate seen most often in the first non-blank line; ties go to the earlier one, none to the comma. */
export function detectDelimiter(text: string): Delimiter {
  const line = firstContentLine(text);
  let best: Delimiter = ',';
  let bestCount = 0;
  for (const candidate of CANDIDATES) {
    let count = 0;
    for (let at = line.indexOf(candidate); at >= 0; at = line.indexOf(candidate, at + 1)) count++;
    if (count > bestCount) {
      best = candidate;
      bestCount = count;
    }
  }
  return best;
}

const LF = 10;
const QUOTE = 34;
const BOM = 0xfeff;

/** True for a cell that is empty or only white space. */
export function isBlankText(cell: string): boolean {
  return isBlankRange(cell, 0, cell.length);
}

/** The same for text[start, end). */
export function isBlankRange(text: string, start: number, end: number): boolean {
  return trimmedStart(text, start, end) === end;
}

/**
 * One parsed row, valid only while the sink runs (the parser reuses it): cell i is the text
 * between starts[i] and ends[i], or joined[i] where starts[i] is -1 (a cell that quotes or
 * carriage returns split into pieces). Cells are only cut out of the text by whoever needs them.
 */
export interface RowCells {
  text: string;
  starts: number[];
  ends: number[];
  joined: (string | undefined)[];
  count: number;
}

export function cellText(row: RowCells, index: number): string {
  const start = row.starts[index];
  return start < 0 ? row.joined[index]! : row.text.slice(start, row.ends[index]);
}

/** The row's cells as texts. */
export function rowTexts(row: RowCells): string[] {
  const cells = new Array<string>(row.count);
  for (let i = 0; i < row.count; i++) cells[i] = cellText(row, i);
  return cells;
}

/** A row already made of texts (a workbook's), in the parser's form. */
export function textRow(cells: readonly string[]): RowCells {
  return { text: '', starts: cells.map(() => -1), ends: [], joined: [...cells], count: cells.length };
}

function isBlankRow(row: RowCells): boolean {
  for (let i = 0; i < row.count; i++) {
    const start = row.starts[i];
    if (start < 0 ? !isBlankText(row.joined[i]!) : !isBlankRange(row.text, start, row.ends[i])) return false;
  }
  return true;
}

/** Receives each parsed row that is not blank, in order. */
export type RowSink = (row: RowCells) => void;

/** Characters scanned between two chances to yield. */
const CHUNK_CHARS = 1 << 18;

/**
 * The parser as steps: it yields after each chunk of the text, so a caller can run it in slices
 * (see slices.ts). A leading byte-order mark is skipped. The next delimiter, line feed, quote and
 * carriage return are found with indexOf and kept until passed, so the text between them is
 * never looked at character by character, and a cell is only a pair of positions until someone
 * asks for its text. Rows whose cells are all blank are not passed on.
 */
export function* csvSteps(text: string, delimiter: string, sink: RowSink): Steps<void> {
  const delim = delimiter.length > 0 ? delimiter[0] : ',';
  const length = text.length;
  const find = (what: string, from: number) => {
    const at = text.indexOf(what, from);
    return at < 0 ? length : at;
  };
  const row: RowCells = { text, starts: [], ends: [], joined: [], count: 0 };
  // The current field is `field` followed by text[start, i): earlier pieces are only joined
  // where a quote or a carriage return interrupts the field (`pieces` tells that it was).
  let field = '';
  let pieces = false;
  let start = length > 0 && text.charCodeAt(0) === BOM ? 1 : 0;
  let inQuotes = false;
  let i = start;
  // Positions of the next special characters at or after i; `length` when there is none.
  let nextDelim = -1;
  let nextLf = -1;
  let nextQuote = -1;
  let nextCr = -1;

  const endField = (end: number) => {
    const n = row.count++;
    if (pieces) {
      row.starts[n] = -1;
      row.joined[n] = field + text.slice(start, end);
      field = '';
      pieces = false;
    } else {
      row.starts[n] = start;
      row.ends[n] = end;
    }
  };
  const endRow = () => {
    if (!isBlankRow(row)) sink(row);
    row.count = 0;
  };

  while (i < length) {
    const limit = Math.min(length, i + CHUNK_CHARS);
    while (i < limit) {
      if (inQuotes) {
        const quote = find('"', i);
        if (quote >= length) {
          i = length;
          break;
        }
        if (quote + 1 < length && text.charCodeAt(quote + 1) === QUOTE) {
          field += text.slice(start, quote + 1); // keeps one of the two quotes
          start = i = quote + 2;
        } else {
          field += text.slice(start, quote);
          start = i = quote + 1;
          inQuotes = false;
        }
        continue;
      }
      if (nextDelim < i) nextDelim = find(delim, i);
      if (nextLf < i) nextLf = find('\n', i);
      if (nextQuote < i) nextQuote = find('"', i);
      if (nextCr < i) nextCr = find('\r', i);
      let at = nextDelim < nextLf ? nextDelim : nextLf;
      if (nextQuote < at) at = nextQuote;
      if (nextCr < at) at = nextCr;
      if (at >= length) {
        i = length;
        break;
      }
      if (at === nextDelim) {
        endField(at);
      } else if (text.charCodeAt(at) === LF) {
        endField(at);
        endRow();
      } else {
        // A quote opens quoting anywhere in a field and is not kept; a carriage return is dropped.
        field += text.slice(start, at);
        pieces = true;
        if (text.charCodeAt(at) === QUOTE) inQuotes = true;
      }
      start = i = at + 1;
    }
    yield;
  }

  // The last field counts when it holds anything or its row already has fields.
  if (field !== '' || start < length || row.count > 0) {
    endField(length);
    endRow();
  }
}

/** Rows of cells. Rows whose cells are all blank are dropped; cells are not trimmed. */
export function parseCsv(text: string, delimiter: string = ','): string[][] {
  const rows: string[][] = [];
  runAtOnce(csvSteps(text, delimiter, (row) => rows.push(rowTexts(row))));
  return rows;
}
