// One engine's measurement: PapaParse's bare parse of the benchmark text against our parse and
// profile of the same text (profileCsvText: the delimiter guess, the parse and the profile, run
// in slices as the page runs them). Rounds alternate between the two; the fastest of each is kept
// (the machine may be shared, and load only ever adds time).
import Papa from 'papaparse';
import { profileCsvText } from '../../ui/data/profile';

export interface Reading {
  bytes: number;
  rows: number;
  papaMs: number;
  oursMs: number;
}


/** PapaParse's parse of the text; only the row count is kept, so its rows are garbage at once. */
function papaRows(text: string): number {
  return Papa.parse<string[]>(text).data.length;
}

/** A full collection where the engine offers one (--expose-gc), so neither side pays for the other's garbage. */
function collect(): void {
  (globalThis as { gc?: () => void }).gc?.();
}

export async function measure(text: string, rounds = 5): Promise<Reading> {
  const papa: number[] = [];
  const ours: number[] = [];
  let rows = 0;
  for (let round = 0; round < rounds; round++) {
    collect();
    let start = performance.now();
    const parsedRows = papaRows(text);
    papa.push(performance.now() - start);
    collect();
    start = performance.now();
    const profile = await profileCsvText('benchmark', text);
    ours.push(performance.now() - start);
    if (parsedRows < profile.rowCount || profile.fields.length !== 12) throw new Error('the two readings of the text disagree');
    rows = profile.rowCount;
  }
  return { bytes: new TextEncoder().encode(text).length, rows, papaMs: Math.min(...papa), oursMs: Math.min(...ours) };
}
