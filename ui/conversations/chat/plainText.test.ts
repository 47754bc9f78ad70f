import { describe, expect, it } from 'vitest';
import { plainTextOf } from './plainText';

describe('the text an answer is copied as', () => {
  it.each([
    ['emphasis and code ticks', 'Revenue grew **4 %** to `$4.2M`, *mostly* in ~~Q2~~ Q3.', 'Revenue grew 4 % to $4.2M, mostly in Q2 Q3.'],
    ['a heading and a quote', '## Sales in Q3\n\n> From the live workspace', 'Sales in Q3\n\nFrom the live workspace'],
    ['a link keeps its words, a footnote mark goes', 'See [the report](https://example.org/r)[^1].', 'See the report.'],
    ['underscores inside names stay', 'Column order_id and __total__', 'Column order_id and total'],
    ['a list keeps its bullets, a task list its text', '- one\n- [x] done\n* two', '- one\n- done\n* two'],
    ['a table becomes tab-separated rows', '| Region | Note |\n|---|:---:|\n| N\\|E | **3** |', 'Region\tNote\nN|E\t3'],
    ['code in a fence is kept as written', '```sql\nSELECT **x** FROM t;\n```', 'SELECT **x** FROM t;'],
  ])('%s', (_case, markdown, text) => expect(plainTextOf(markdown)).toBe(text));
});
