// CSV text into rows of cells: the delimiter guess from the first non-blank line, and a one-pass
// parser. The parser never builds a field character by character: it cuts each field out of the
// text as one slice (or a few slices, where quotes or carriage returns split it), which keeps a
// 20 MB file within a few hundred milliseconds. Pure; any thread.
import { runAtOnce, type Steps } from './slices';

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
  if (cell.length === 0) return true;
  const first = cell.charCodeAt(0);
  // Printable ASCII at the start settles it without trimming.
  if (first > 32 && first < 127) return false;
  return cell.trim() === '';
}

function isBlankRow(row: string[]): boolean {
  for (let i = 0; i < row.length; i++) if (!isBlankText(row[i])) return false;
  return true;
}

/** Receives each parsed row, in order. */
export type RowSink = (row: string[]) => void;

/** Characters scanned between two chances to yield. */
const CHUNK_CHARS = 1 << 18;

/**
 * The parser as steps: it yields after each chunk of the text, so a caller can run it in slices
 * (see slices.ts). A leading byte-order mark is skipped. The next delimiter, line feed, quote and
 * carriage return are found with indexOf and kept until passed, so the text between them is
 * never looked at character by character. With a sink, each row goes to it as soon as it ends
 * and none is kept (the result is then empty).
 */
export function* csvSteps(text: string, delimiter: string = ',', sink?: RowSink): Steps<string[][]> {
  const delim = delimiter.length > 0 ? delimiter[0] : ',';
  const length = text.length;
  const find = (what: string, from: number) => {
    const at = text.indexOf(what, from);
    return at < 0 ? length : at;
  };
  const rows: string[][] = [];
  const emit = sink ?? ((done: string[]) => void rows.push(done));
  let row: string[] = [];
  // The current field is `field` followed by text[start, i): earlier pieces are only joined
  // where a quote or a carriage return interrupts the field.
  let field = '';
  let start = length > 0 && text.charCodeAt(0) === BOM ? 1 : 0;
  let inQuotes = false;
  let i = start;
  // Positions of the next special characters at or after i; `length` when there is none.
  let nextDelim = -1;
  let nextLf = -1;
  let nextQuote = -1;
  let nextCr = -1;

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
      const c = text.charCodeAt(at);
      if (at === nextDelim) {
        row.push(field === '' ? text.slice(start, at) : field + text.slice(start, at));
        field = '';
      } else if (c === LF) {
        row.push(field === '' ? text.slice(start, at) : field + text.slice(start, at));
        if (!isBlankRow(row)) emit(row);
        row = [];
        field = '';
      } else {
        // A quote opens quoting anywhere in a field and is not kept; a carriage return is dropped.
        field += text.slice(start, at);
        if (c === QUOTE) inQuotes = true;
      }
      start = i = at + 1;
    }
    yield;
  }

  const last = field + text.slice(start, length);
  if (last !== '' || row.length > 0) {
    row.push(last);
    if (!isBlankRow(row)) emit(row);
  }
  return rows;
}

/** Rows of cells. Rows whose cells are all blank are dropped; cells are not trimmed. */
export function parseCsv(text: string, delimiter: string = ','): string[][] {
  return runAtOnce(csvSteps(text, delimiter));
}
