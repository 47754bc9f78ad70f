import { describe, expect, test } from 'vitest';
import { describeAttachment, describeAttachments, fileKind } from './attachments';
import { profileCsvText, profileDataset, profileField, profileFile, type DatasetProfile } from './profile';
import { readTabularFile } from './tabular';
import { describeProfile, fieldQuestion, formatStatistic, guessDataDomain } from './profileText';

const rowsOf = (values: string[], name = 'v') => values.map((value) => ({ [name]: value }));

describe('kind detection', () => {
  test.each<[string, string[], string]>([
    ['9 numbers and 1 word (0.9)', [...Array(9).fill('1'), 'x'], 'number'],
    ['8 numbers and 2 words', [...Array(8).fill('1'), 'x', 'y'], 'text'],
    ['ISO dates are dates, not numbers', ['2024-01-01', '2024-02-01', '2024-03-01'], 'date'],
    ['9 dates and 1 word', [...Array(9).fill('03/01/2024'), 'soon'], 'date'],
    ['only yes/no values', ['yes', 'No', 'TRUE', 'false'], 'boolean'],
    ['true and 1 mixed, neither reaches 0.9', ['true', '1', 'true', '1'], 'text'],
    ['blanks do not count against the share', ['1', '', ' ', '2'], 'number'],
    ['only the first 500 values decide', [...Array(500).fill('7'), ...Array(600).fill('word')], 'number'],
  ])('%s', (_, values, kind) => {
    expect(profileField('v', rowsOf(values)).kind).toBe(kind);
  });

  test('a column of only blank values', () => {
    expect(profileField('v', rowsOf(Array(10).fill('')))).toEqual({ name: 'v', kind: 'text', distinct: 0, missing: 10, top: [] });
  });

  test('a value missing from a record counts as blank', () => {
    expect(profileField('other', rowsOf(['1', '2'])).missing).toBe(2);
  });
});

describe('top values and distinct counts', () => {
  test.each<[string[], [string, number][]]>([
    [
      ['a', 'b', 'a'],
      [
        ['a', 2],
        ['b', 1],
      ],
    ],
    [
      ['b', 'a', 'a', 'b'],
      [
        ['b', 2],
        ['a', 2],
      ],
    ],
    [
      ['c', 'b', 'a', 'd', 'e', 'f', 'f'],
      [
        ['f', 2],
        ['c', 1],
        ['b', 1],
        ['a', 1],
        ['d', 1],
      ],
    ],
    [[' a', 'a '], [['a', 2]]], // compared after trimming
  ])('%j', (values, top) => {
    expect(profileField('v', rowsOf(values)).top.map((t) => [t.value, t.count])).toEqual(top);
  });

  test('top values are cut to 60 characters without a mark', () => {
    expect(profileField('v', rowsOf(['x'.repeat(80)])).top[0].value).toBe('x'.repeat(60));
  });

  test('distinct and frequencies look at the first 10,000 values only; the statistics at all', () => {
    const values = Array.from({ length: 12_000 }, (_, i) => String(i));
    const field = profileField('v', rowsOf(values));
    expect(field.distinct).toBe(10_000);
    expect([field.min, field.max, field.sum]).toEqual([0, 11_999, (11_999 * 12_000) / 2]);
  });
});

describe('statistics', () => {
  test('numbers: min, max, sum and mean over readable numbers', () => {
    const field = profileField('v', rowsOf(['(1,234.50)', '$ 99', '12%', '1,000', '', 'n/a', '5', '6', '7', '8', '9', '10']));
    expect(field.kind).toBe('number');
    expect([field.min, field.max, field.sum]).toEqual([-1234.5, 1000, -1234.5 + 99 + 12 + 1000 + 5 + 6 + 7 + 8 + 9 + 10]);
    expect(field.mean).toBeCloseTo(field.sum! / 10);
  });

  test('dates: the earliest and latest as written; of equal times the first met wins', () => {
    const field = profileField('v', rowsOf(['03/01/2024', '2024-01-05', '2024-03-01', '1/5/2024', '2024-01-04T23:00:00-02:00']));
    expect(field.kind).toBe('date');
    expect([field.first, field.last]).toEqual(['2024-01-05', '03/01/2024']);
  });

  test('other kinds have no range', () => {
    const field = profileField('v', rowsOf(['yes', 'no']));
    expect(field).not.toHaveProperty('min');
    expect(field).not.toHaveProperty('first');
  });
});

describe('profileDataset and profileFile', () => {
  test('rows, headers in order and a cut preview', () => {
    const rows = Array.from({ length: 7 }, (_, i) => ({ id: String(i), note: 'n'.repeat(61 + i) }));
    const profile = profileDataset('sales', ['id', 'note'], rows);
    expect(profile.rowCount).toBe(7);
    expect(profile.fields.map((f) => [f.name, f.kind])).toEqual([
      ['id', 'number'],
      ['note', 'text'],
    ]);
    expect(profile.preview).toHaveLength(5);
    expect(profile.preview[0]).toEqual({ id: '0', note: `${'n'.repeat(60)}…` });
  });

  test('a file is read and profiled under its source name', async () => {
    const profile = await profileFile(new File(['when,amount\n2024-01-01,5\n2024-02-01,7\n'], 'Q1.sales.csv'));
    expect(profile.sourceName).toBe('Q1.sales');
    expect(profile.fields.map((f) => f.kind)).toEqual(['date', 'number']);
    expect(profile.fields[1].sum).toBe(12);
  });

  // Past its first 10,000 values a column only measures (numbers, dates) or only counts blanks
  // (the rest), reading the cells in place; quoted cells and white space around values must come
  // out as the plain reading of the records gives them.
  test('past the counted values, cells read in place give the profile of the records', async () => {
    const lines = ['n,d,t,b,short'];
    const numbers = ['7', ' 12.5 ', '"1,234"', '(3.25)', '', '  ', '"  "', '$ 99', '\u00a04\u00a0', '-0.5', '8', '9', 'n/a'];
    const dates = [
      '2024-02-29',
      ' 3/1/2024 ',
      '"2023-12-31"',
      '',
      '1/5/75',
      '2024-03-01T09:30Z',
      '\u3000',
      '2024-04-04',
      '4/4/2024',
      '2021-01-01',
      '2024-13-01',
      '12/31/2023',
      '2022-06-30 08:00',
    ];
    const texts = ['word', '', ' ', '"  "', '\u00a0', '\u00a0x', '"a, b"', ' y'];
    for (let i = 0; i < 12_500; i++) {
      const b = i % 11 === 0 ? '' : i % 2 ? 'yes' : '" No "';
      const row = [numbers[i % numbers.length], dates[i % dates.length], texts[i % texts.length], b];
      if (i % 13 !== 0) row.push('s'); // a short row now and then
      lines.push(row.join(','));
    }
    const text = lines.join('\n');
    const inPlace = await profileCsvText('mixed', text);
    const table = await readTabularFile(new File([text], 'mixed.csv'));
    expect(inPlace).toEqual(profileDataset('mixed', table.headers, table.rows));
    expect(inPlace.fields.map((f) => f.kind)).toEqual(['number', 'date', 'text', 'boolean', 'text']);
    expect(inPlace.fields.map((f) => [f.missing, f.min ?? f.first, f.max ?? f.last])).toEqual([
      [2886, -3.25, 1234],
      [1924, '1/5/75', '2024-04-04'],
      [6251, undefined, undefined],
      [1137, undefined, undefined],
      [962, undefined, undefined],
    ]);
  });

  test('a large file is profiled in slices: the event loop gets turns meanwhile', async () => {
    const lines = ['id,when,amount,label'];
    for (let i = 0; i < 150_000; i++) lines.push(`${i},2024-01-${String((i % 28) + 1).padStart(2, '0')},${i % 97}.5,"item, ${i % 13}"`);
    let turns = 0;
    const ticker = setInterval(() => turns++, 0);
    const profile = await profileFile(new File([lines.join('\n')], 'big.csv'));
    clearInterval(ticker);
    expect(profile.rowCount).toBe(150_000);
    expect(profile.fields[3].top[0]).toEqual({ value: 'item, 0', count: 770 });
    expect(turns).toBeGreaterThan(1);
  });
});

describe('formatStatistic', () => {
  test.each<[number | undefined, string]>([
    [1234.5678, (1234.57).toLocaleString(undefined, { maximumFractionDigits: 2 })],
    [0.333, '0.33'],
    [3.5, '3.5'],
    [2, '2'],
    [-0.333, '-0.33'],
    [-0.001, '0'],
    [undefined, '—'],
    [NaN, '—'],
    [Infinity, '—'],
  ])('%s → %j', (value, text) => {
    expect(formatStatistic(value)).toBe(text);
  });

  test('grouping in an English locale', () => {
    expect((1234.5678).toLocaleString('en-US', { maximumFractionDigits: 2 })).toBe('1,234.57');
  });
});

function wideProfile(columns: number, rows = 2): DatasetProfile {
  const headers = Array.from({ length: columns }, (_, i) => `c${i}`);
  const records = Array.from({ length: rows }, (_, r) => Object.fromEntries(headers.map((h, i) => [h, String(r * i)])));
  return profileDataset('wide', headers, records);
}

describe('describeProfile', () => {
  const profile = profileDataset(
    'sales',
    ['when', 'amount', 'region', 'paid'],
    [
      { when: '2024-01-01', amount: '10', region: 'north', paid: 'yes' },
      { when: '2024-02-01', amount: '30', region: 'south', paid: 'no' },
      { when: '2024-03-01', amount: '20', region: 'north', paid: 'yes' },
      { when: '2024-04-01', amount: '40', region: 'west', paid: 'yes' },
    ],
  );

  test('a temporary attachment', () => {
    const text = describeProfile(profile, { temporary: true, fileName: 'sales.csv' });
    expect(text.split('\n')).toEqual([
      'Attached file (temporary analysis only — NOT saved): sales.csv',
      'Rows: 4; fields: 4',
      'Field profile:',
      '- when [date] from=2024-01-01 to=2024-04-01; top: 2024-01-01 (1), 2024-02-01 (1), 2024-03-01 (1)',
      '- amount [number] min=10 max=40 mean=25 sum=100; top: 10 (1), 30 (1), 20 (1)',
      '- region [text] distinct=3; top: north (2), south (1), west (1)',
      '- paid [boolean] distinct=2; top: yes (3), no (1)',
      'Sample rows (first 4):',
      '{"when":"2024-01-01","amount":"10","region":"north","paid":"yes"}',
      '{"when":"2024-02-01","amount":"30","region":"south","paid":"no"}',
      '{"when":"2024-03-01","amount":"20","region":"north","paid":"yes"}',
      '{"when":"2024-04-01","amount":"40","region":"west","paid":"yes"}',
      'Rules: answer from this profile and the sample rows; never print the full dataset or raw rows; do not save, upload or import this file unless the user explicitly asks to.',
    ]);
  });

  test('an imported dataset: stored rows, integration, switches and three sample rows', () => {
    const lines = describeProfile(profile, { storedRows: 4, integrationId: 'file_1', aiFeed: true, knowledge: false }).split('\n');
    expect(lines.slice(0, 4)).toEqual([
      'Imported dataset (already saved — do not import it again): sales',
      'Rows: 4 (4 stored for querying); fields: 4',
      'Integration id: file_1',
      'AI Feed: on; AI Knowledge: not indexed',
    ]);
    expect(lines).toContain('Sample rows (first 3):');
    expect(lines.at(-1)).toBe(
      'Rules: answer from this profile; never print the full dataset or raw rows; do not create a report unless the user explicitly asks for one.',
    );
  });

  test('a temporary attachment without a file name uses the source name; no empty integration line', () => {
    const lines = describeProfile(profile, { temporary: true, integrationId: '' }).split('\n');
    expect(lines[0]).toBe('Attached file (temporary analysis only — NOT saved): sales');
    expect(lines.some((l) => l.startsWith('Integration id'))).toBe(false);
  });

  test('a number column without readable numbers shows dashes', () => {
    const p: DatasetProfile = { ...profile, fields: [{ name: 'x', kind: 'number', distinct: 0, missing: 3, top: [] }], preview: [] };
    expect(describeProfile(p)).toContain('- x [number] min=— max=— mean=— sum=—\nRules:');
  });

  test('75 columns give 60 field lines and the rest counted', () => {
    const lines = describeProfile(wideProfile(75)).split('\n');
    expect(lines.filter((l) => l.startsWith('- c'))).toHaveLength(60);
    expect(lines).toContain('… 15 more fields');
  });

  test('a text over 8,000 characters is cut and marked', () => {
    const long = wideProfile(60, 5);
    const named = { ...long, fields: long.fields.map((f) => ({ ...f, name: `${f.name} ${'n'.repeat(150)}` })) };
    const text = describeProfile(named);
    expect(text).toHaveLength(8002);
    expect(text.endsWith('\n…')).toBe(true);
    expect(describeProfile(long).endsWith('…')).toBe(false);
  });
});

describe('fieldQuestion', () => {
  test.each([
    ['number', 'In sales, analyse "amount": distribution, min/max/average, and any outliers. Do not print the dataset.'],
    ['date', 'In sales, show the trend over "amount". Do not print the dataset.'],
    ['boolean', 'In sales, break down "amount" by value. Do not print the dataset.'],
    ['text', 'In sales, show the top values and counts for "amount" and what stands out. Do not print the dataset.'],
  ] as const)('%s', (kind, question) => {
    expect(fieldQuestion({ sourceName: 'sales' }, { name: 'amount', kind })).toBe(question);
  });
});

describe('guessDataDomain', () => {
  test.each<[string[], string | null]>([
    [['Order ID', 'Customer', 'Total'], 'sales transactions'],
    [['colour', 'shape'], null],
    [['Translation'], 'customer support data'], // the keyword sla inside a word
    [['Account', 'Debit', 'Credit', 'Order'], 'financial records'],
    [['Stock', 'Order'], 'sales transactions'], // a tie stays with the earlier label
    [[], null],
  ])('%j → %j', (headers, domain) => {
    expect(guessDataDomain(headers)).toBe(domain);
  });
});

describe('attachments', () => {
  test.each([
    ['scan.PNG', 'image'],
    ['data.json', 'other'],
    ['sales.CSV', 'spreadsheet'],
    ['book.xls', 'spreadsheet'],
    ['deck.pptx', 'document'],
    ['notes.md', 'document'],
    ['archive.zip', 'other'],
  ])('%s is %s', (name, kind) => {
    expect(fileKind({ name })).toBe(kind);
  });

  test('a readable spreadsheet carries rows, headers and domain; others do not; the order is kept', async () => {
    const described = await describeAttachments([
      new File(['Order ID,Customer,Total\n1,Ann,5\n'], 'orders.csv', { type: 'text/csv' }),
      new File(['%PDF'], 'terms.pdf'),
      new File([new Uint8Array([0, 1, 2])], 'broken.csv', { type: 'text/csv' }),
    ]);
    expect(described).toEqual([
      {
        name: 'orders.csv',
        kind: 'spreadsheet',
        mimeType: 'text/csv',
        size: 32,
        contexts: [],
        rowCount: 1,
        sheetCount: 1,
        headers: ['Order ID', 'Customer', 'Total'],
        domain: 'sales transactions',
      },
      { name: 'terms.pdf', kind: 'document', mimeType: 'application/octet-stream', size: 4, contexts: [] },
      { name: 'broken.csv', kind: 'spreadsheet', mimeType: 'text/csv', size: 3, contexts: [] },
    ]);
  });

  test('never fails', async () => {
    const unreadable = { name: 'x.csv', type: '', size: 1, arrayBuffer: () => Promise.reject(new Error('gone')) } as unknown as File;
    await expect(describeAttachment(unreadable)).resolves.toMatchObject({ name: 'x.csv', kind: 'spreadsheet' });
  });
});
