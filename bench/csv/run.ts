// One engine's measurement: PapaParse's bare parse of the benchmark text against our parse and
// profile of the same text as a file (profileFile: decode, delimiter guess, parse and profile,
// in slices). Rounds alternate between the two; the median of each is kept.
import Papa from 'papaparse';
import { profileFile } from '../../ui/data/profile';

export interface Reading {
  bytes: number;
  rows: number;
  papaMs: number;
  oursMs: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export async function measure(text: string, rounds = 5): Promise<Reading> {
  const file = new File([text], 'benchmark.csv', { type: 'text/csv' });
  const papa: number[] = [];
  const ours: number[] = [];
  let rows = 0;
  for (let round = 0; round < rounds; round++) {
    let start = performance.now();
    const parsed = Papa.parse<string[]>(text);
    papa.push(performance.now() - start);
    start = performance.now();
    const profile = await profileFile(file);
    ours.push(performance.now() - start);
    if (parsed.data.length < profile.rowCount) throw new Error('PapaParse read fewer rows than the profile');
    rows = profile.rowCount;
  }
  return { bytes: new TextEncoder().encode(text).length, rows, papaMs: median(papa), oursMs: median(ours) };
}
