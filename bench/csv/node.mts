// The Node half of bench/csv_profile.sh: prints one JSON reading.
import { benchmarkCsv } from './data.ts';
import { measure } from './run.ts';

console.log(JSON.stringify(await measure(benchmarkCsv(), Number(process.env.ROUNDS ?? 5))));
