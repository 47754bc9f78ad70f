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


export async function measure(text: string, rounds = 5): Promise<Reading> {
  const papa: number[] = [];
  const ours: number[] = [];
  let rows = 0;
  for (let round = 0; round < rounds; round++) {
    let start = performance.now();
    const parsed = Papa.parse<string[]>(text);
    papa.push(performance.now() - start);
    start = performance.now();
    const profile = await profileCsvText('benchmark', text);
    ours.push(performance.now() - start);
    if (parsed.data.length < profile.rowCount || profile.fields.length !== 12) throw new Error('the two readings of the text disagree');
    rows = profile.rowCount;
  }
  return { bytes: new TextEncoder().encode(text).length, rows, papaMs: Math.min(...papa), oursMs: Math.min(...ours) };
}
