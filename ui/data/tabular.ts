// Reading a user's file into headers and row records: workbooks through the spreadsheet reader,
// everything else as UTF-8 CSV text. The CSV path runs in slices so a large file does not hold
// the window. Page thread.
import { csvSteps, detectDelimiter, rowTexts, textRow, type RowSink } from './csv';
import { isSpreadsheetFile } from './fileNames';
import { bytesOf } from '../services/files';
import { runInSlices, type Steps } from './slices';
import { readWorkbookRows } from './spreadsheet';

/** A file read as a table: one name per column (duplicates possible) and one record per data row. */
export interface ParsedTable {
  headers: string[];
  /** Every header maps to a text; an absent cell is the empty text. */
  rows: Record<string, string>[];
}

/** What readTabularFile needs of a file: its name and its bytes. */
export type NamedBlob = Blob & { readonly name: string };

export const BINARY_FILE_MESSAGE = 'This file is not CSV text. Save it as CSV (UTF-8) or as an Excel workbook and try again.';

/** Bytes looked at for the binary test; text files hold no NUL byte in their first 64 KiB. */
const BINARY_PROBE_BYTES = 64 * 1024;

function looksBinary(bytes: Uint8Array): boolean {
  const end = Math.min(bytes.length, BINARY_PROBE_BYTES);
  for (let i = 0; i < end; i++) if (bytes[i] === 0) return true;
  return false;
}

/** Header names of the first row: an empty cell at position n becomes "column_n". */
export function headerNames(first: string[] | undefined): string[] {
  if (!first) return [];
  return first.map((cell, index) => (cell === '' ? `column_${index + 1}` : cell));
}

const ROWS_PER_STEP = 4096;

/**
 * Records of the rows after the first: the cell at each header's position, or the empty text
 * past the row's end. Where two headers share a name, the later column's value stays.
 */
export function* recordSteps(cells: string[][], headers: string[]): Steps<Record<string, string>[]> {
  const records: Record<string, string>[] = new Array(Math.max(0, cells.length - 1));
  // A header named __proto__ would set the prototype instead of a field; it needs a defined property.
  const special = headers.some((h) => h === '__proto__');
  const width = headers.length;
  for (let r = 1; r < cells.length; r++) {
    const row = cells[r];
    const record: Record<string, string> = {};
    for (let c = 0; c < width; c++) {
      const value = c < row.length ? row[c] : '';
      if (special && headers[c] === '__proto__') {
        Object.defineProperty(record, '__proto__', { value, enumerable: true, writable: true, configurable: true });
      } else {
        record[headers[c]] = value;
      }
    }
    records[r - 1] = record;
    if (r % ROWS_PER_STEP === 0) yield;
  }
  return records;
}

/**
 * Hands every row of a file to `sink`, in order: a workbook's first sheet, or CSV text with its
 * delimiter guessed (parsed in slices, so the rows arrive while the window stays responsive).
 */
export async function readRows(file: NamedBlob, sink: RowSink, signal?: AbortSignal): Promise<void> {
  const bytes = await bytesOf(file);
  if (isSpreadsheetFile(file.name)) {
    for (const row of await readWorkbookRows(bytes)) sink(textRow(row));
    return;
  }
  const view = new Uint8Array(bytes);
  if (looksBinary(view)) throw new Error(BINARY_FILE_MESSAGE);
  // The decoder drops a leading byte-order mark; bytes that are not UTF-8 become U+FFFD.
  await readCsvRows(new TextDecoder('utf-8').decode(view), sink, signal);
}

/** Hands every row of CSV text to `sink`, its delimiter guessed, parsed in slices. */
export function readCsvRows(text: string, sink: RowSink, signal?: AbortSignal): Promise<void> {
  return runInSlices(csvSteps(text, detectDelimiter(text), sink), signal);
}

/** Every row of a file as cells, the header row first. */
export async function readCells(file: NamedBlob, signal?: AbortSignal): Promise<string[][]> {
  const cells: string[][] = [];
  await readRows(file, (row) => cells.push(rowTexts(row)), signal);
  return cells;
}

/** The file as headers and records; fails with the reader's error when a workbook can't be read. */
export async function readTabularFile(file: NamedBlob, signal?: AbortSignal): Promise<ParsedTable> {
  const cells = await readCells(file, signal);
  const headers = headerNames(cells[0]);
  const rows = await runInSlices(recordSteps(cells, headers), signal);
  return { headers, rows };
}
