// The Chromium half's entry: bundled into one script that the page loads, exposing the same
// measurement the Node half runs.
import { benchmarkCsv } from './data';
import { measure } from './run';

(globalThis as { csvBench?: unknown }).csvBench = { measure: (rounds: number) => measure(benchmarkCsv(), rounds) };
