import { describe, expect, test } from 'vitest';
import { detectDelimiter, parseCsv } from './csv';
import { readTabularFile, BINARY_FILE_MESSAGE } from './tabular';
import { isImportableFile, isSpreadsheetFile, sourceNameOf } from './fileNames';

describe('detectDelimiter', () => {
  test.each([
    ['a;b;c,d', ';'],
    ['a,b;c', ','], // a tie goes to the earlier candidate
    ['abc', ','],
    ['', ','],
    ['a\tb\tc', '\t'],
    ['a|b|c;d', '|'],
    ['\n  \r\na;b\nc,d,e,f', ';'], // only the first non-blank line decides
    ['"a,b";c;d', ';'], // quoted occurrences count too: 1 comma against 2 semicolons
    ['"a,b,c";d', ','],
  ])('%j gives %j', (text, expected) => {
    expect(detectDelimiter(text)).toBe(expected);
  });
});

describe('parseCsv', () => {
  test.each<[string, string, string, string[][]]>([
    [
      'plain rows',
      'a,b\n1,2\n',
      ',',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'no final line feed',
      'a,b\n1,2',
      ',',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    ['quoted delimiter, line feed and doubled quote', 'x\n"a,b\nc""d"\n', ',', [['x'], ['a,b\nc"d']]],
    ['a quote in mid-field opens quoting and text after the close continues', 'ab"c,d"e,f\n', ',', [['abc,de', 'f']]],
    [
      'CR LF and LF give the same rows',
      'a,b\r\n1,2\r\n3,4\n',
      ',',
      [
        ['a', 'b'],
        ['1', '2'],
        ['3', '4'],
      ],
    ],
    ['a lone CR is dropped, so the text is one line', 'a,b\r1,2\r', ',', [['a', 'b1', '2']]],
    ['a CR inside quotes is kept', '"a\r\nb",c\n', ',', [['a\r\nb', 'c']]],
    [
      'empty and white-space rows are dropped',
      'a,b\n\n , \n1,2\n',
      ',',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'trailing delimiters give empty cells',
      'a,b,\n1,,\n',
      ',',
      [
        ['a', 'b', ''],
        ['1', '', ''],
      ],
    ],
    ['cells are not trimmed', ' a , b \n', ',', [[' a ', ' b ']]],
    [
      'a leading byte-order mark is skipped',
      '\uFEFFid,name\n1,x\n',
      ',',
      [
        ['id', 'name'],
        ['1', 'x'],
      ],
    ],
    [
      'a stray quote runs to the end of the text',
      'a,b\n1,"2\n3,4\n',
      ',',
      [
        ['a', 'b'],
        ['1', '2\n3,4\n'],
      ],
    ],
    ['an empty quoted field', '"",x\n', ',', [['', 'x']]],
    ['a quoted empty line alone is dropped', '""\n', ',', []],
    [
      'another delimiter',
      'a;b\n"1;5";2\n',
      ';',
      [
        ['a', 'b'],
        ['1;5', '2'],
      ],
    ],
    ['the empty text', '', ',', []],
  ])('%s', (_, text, delimiter, rows) => {
    expect(parseCsv(text, delimiter)).toEqual(rows);
  });

  test('the delimiter defaults to the comma', () => {
    expect(parseCsv('a;b,c')).toEqual([['a;b', 'c']]);
  });

  test('fields that span the parser’s internal chunks stay whole', () => {
    const long = 'x'.repeat(300_000);
    const quoted = `"${'y'.repeat(200_000)}""z"`;
    expect(parseCsv(`h1,h2\n${long},${quoted}\n`)).toEqual([
      ['h1', 'h2'],
      [long, `${'y'.repeat(200_000)}"z`],
    ]);
  });
});

describe('file names', () => {
  test.each([
    ['DATA.CSV', true, false, 'DATA'],
    ['Q1 sales.report.xlsx', true, true, 'Q1 sales.report'],
    ['old.XLS', true, true, 'old'],
    ['notes.txt', false, false, 'notes'],
    ['.csv', true, false, '.csv'],
    ['archive.csv.zip', false, false, 'archive.csv'],
  ])('%s', (name, importable, spreadsheet, source) => {
    expect([isImportableFile(name), isSpreadsheetFile(name), sourceNameOf(name)]).toEqual([importable, spreadsheet, source]);
  });
});

function file(name: string, content: string | Uint8Array): File {
  return new File([content as BlobPart], name);
}

describe('readTabularFile', () => {
  test.each<[string, string, string[], Record<string, string>[]]>([
    ['blank rows dropped', 'a,b\n\n , \n1,2\n', ['a', 'b'], [{ a: '1', b: '2' }]],
    [
      'an empty header cell is named by its position',
      'id,,name\n1,2,3\n',
      ['id', 'column_2', 'name'],
      [{ id: '1', column_2: '2', name: '3' }],
    ],
    ['a white-space header is kept', 'a, \n1,2\n', ['a', ' '], [{ a: '1', ' ': '2' }]],
    ['duplicate headers: the later column wins', 'x,x\n1,2\n', ['x', 'x'], [{ x: '2' }]],
    [
      'short rows get empty texts, extra cells are dropped',
      'a,b,c\n1\n1,2,3,4\n',
      ['a', 'b', 'c'],
      [
        { a: '1', b: '', c: '' },
        { a: '1', b: '2', c: '3' },
      ],
    ],
    ['semicolons detected', 'a;b\n1,5;2\n', ['a', 'b'], [{ a: '1,5', b: '2' }]],
    ['a header named __proto__ is an ordinary field', '__proto__,b\n1,2\n', ['__proto__', 'b'], [JSON.parse('{"__proto__":"1","b":"2"}')]],
    ['only a header', 'a,b\n', ['a', 'b'], []],
    ['empty file', '', [], []],
  ])('%s', async (_, content, headers, rows) => {
    const table = await readTabularFile(file('t.csv', content));
    expect(table.headers).toEqual(headers);
    expect(table.rows).toEqual(rows);
    if (headers[0] === '__proto__') expect(Object.keys(table.rows[0])).toEqual(['__proto__', 'b']);
  });

  test('a UTF-8 byte-order mark is dropped from the first header', async () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('id,name\n1,Zoë\n')]);
    const table = await readTabularFile(file('bom.csv', bytes));
    expect(table.headers).toEqual(['id', 'name']);
    expect(table.rows).toEqual([{ id: '1', name: 'Zoë' }]);
  });

  test('a binary file named .csv is refused with a clear message', async () => {
    const zip = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00]);
    await expect(readTabularFile(file('report.csv', zip))).rejects.toThrow(BINARY_FILE_MESSAGE);
  });

  test('a 1,000-column header gives 1,000 fields', async () => {
    const names = Array.from({ length: 1000 }, (_, i) => `c${i}`);
    const table = await readTabularFile(file('wide.csv', `${names.join(',')}\n${names.map((_, i) => i).join(',')}\n`));
    expect(table.headers).toHaveLength(1000);
    expect(table.rows[0].c999).toBe('999');
  });

  test('mixed line endings read as lines', async () => {
    const table = await readTabularFile(file('m.csv', 'a,b\r\n1,2\n3,4\r\n'));
    expect(table.rows).toEqual([
      { a: '1', b: '2' },
      { a: '3', b: '4' },
    ]);
  });
});

describe('readTabularFile on workbooks', () => {
  async function workbook(rows: unknown[][], bookType: 'xlsx' | 'biff8'): Promise<Uint8Array> {
    const XLSX = await import('@e965/xlsx');
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), 'First');
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['other'], ['sheet']]), 'Second');
    return new Uint8Array(XLSX.write(book, { type: 'array', bookType }) as ArrayBuffer);
  }

  test.each([
    ['book.xlsx', 'xlsx'],
    ['legacy.xls', 'biff8'],
  ] as const)('%s: the first sheet, blank rows kept, displayed texts', async (name, bookType) => {
    const bytes = await workbook([['id', 'amount'], [1, 2.5], [], [3, null]], bookType);
    const table = await readTabularFile(file(name, bytes));
    expect(table.headers).toEqual(['id', 'amount']);
    expect(table.rows).toEqual([
      { id: '1', amount: '2.5' },
      { id: '', amount: '' },
      { id: '3', amount: '' },
    ]);
  });

  test('a workbook that cannot be read fails with the reader’s error', async () => {
    const bytes = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0]);
    await expect(readTabularFile(file('broken.xlsx', bytes))).rejects.toThrow(Error);
  });
});
