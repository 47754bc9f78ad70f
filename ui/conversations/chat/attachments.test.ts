import { describe, expect, it, vi } from 'vitest';
import { buildFileContext, formatFileSize, importedItemsContext, itemMessage, wantsToSave, type ImportedItem } from './attachments';
import * as dataOps from './dataOps';

const f = (name: string) => Object.assign(new Blob(['x']), { name });
const profile = (sourceName: string, text = '') => ({
  sourceName,
  rowCount: 400,
  headers: ['id', 'amount'],
  fields: [
    { name: 'id', kind: 'number' },
    { name: 'amount', kind: 'number' },
  ],
  preview: [],
  text,
});

describe('wantsToSave', () => {
  it.each([
    ['please save this to the workspace', true],
    ["don't save it, just look", false],
    ['never under any circumstances store it', false],
    ['never ever under any circumstances should you store it', true],
    ['do not. save it', true],
    ['what is saved revenue', true],
    ['add this to my dashboard', true],
    ['index the document', true],
    ['put it in the knowledge base, please index', true],
    ['what does this contain?', false],
    ['   ', false],
  ])('"%s" → %s', (text, expected) => expect(wantsToSave(text)).toBe(expected));
});

describe('file context', () => {
  it('profiles spreadsheets, sends other files inline, and cuts the text at 8,000 characters', async () => {
    vi.spyOn(dataOps, 'profileFile').mockImplementation(async (file) => profile(file.name) as never);
    vi.spyOn(dataOps, 'describeProfile').mockImplementation((p) => `${p.sourceName}:${'x'.repeat(500)}`);
    const sheets = Array.from({ length: 20 }, (_, i) => f(`s${i}.csv`));
    const pdf = f('a.pdf');
    const context = await buildFileContext([...sheets, pdf], false);
    expect(context.inline).toEqual([pdf]);
    expect(context.text.length).toBe(8002);
    expect(context.text.endsWith('\n…')).toBe(true);
    const kept = await buildFileContext([sheets[0], pdf], true);
    expect(kept).toEqual({ text: '', inline: [sheets[0], pdf], tables: [] });
  });

  it('a spreadsheet analysed here only also carries its rows, row by row under its header', async () => {
    vi.spyOn(dataOps, 'profileFile').mockImplementation(async (file) => profile(file.name) as never);
    vi.spyOn(dataOps, 'describeProfile').mockImplementation((p) => p.sourceName);
    const csv = Object.assign(new Blob(['region,amount\nNorth,10\nSouth,"1,5"\n']), { name: 'sales.csv' });
    const context = await buildFileContext([csv], false);
    expect(context.inline).toEqual([]);
    expect(context.tables).toEqual([
      {
        name: 'sales.csv',
        headers: ['region', 'amount'],
        rows: [
          ['North', '10'],
          ['South', '1,5'],
        ],
        totalRows: 2,
      },
    ]);
  });

  it('a spreadsheet whose profile fails goes inline', async () => {
    vi.spyOn(dataOps, 'profileFile').mockRejectedValue(new Error('bad'));
    const sheet = f('broken.xlsx');
    expect(await buildFileContext([sheet], false)).toEqual({ text: '', inline: [sheet], tables: [] });
  });
});

describe('imported items', () => {
  const sheetItem: ImportedItem = {
    sourceName: 'sales',
    integrationId: 'file_1',
    rowCount: 400,
    storedRows: 300,
    headers: ['id', 'amount'],
    fields: [],
    preview: [],
    aiFeed: false,
    knowledge: true,
    knowledgeError: null,
  };
  const docItem: ImportedItem = {
    ...sheetItem,
    sourceName: 'manual',
    integrationId: null,
    rowCount: 0,
    storedRows: null,
    headers: [],
    knowledge: false,
    knowledgeError: 'No dataset',
  };

  it.each([
    [
      sheetItem,
      'Imported **sales** — 300 of 400 rows, 2 fields · Analytics + AI Knowledge.\n\nClick a field below to ask about it, or ask your own question.',
    ],
    [docItem, 'Could not add **manual** to AI Knowledge.\n\nAI Knowledge: No dataset'],
    [{ ...docItem, knowledge: true, knowledgeError: null }, 'Added **manual** to AI Knowledge.'],
  ])('message of %o', (item, text) => expect(itemMessage(item)).toBe(text));

  it('each item’s context goes to the agent once', () => {
    const given = new Set<string>();
    const first = importedItemsContext([docItem], given);
    expect(first).toContain('Imported document (already saved — do not upload it again): manual. AI Knowledge: not indexed.');
    expect(importedItemsContext([docItem], given)).toBe('');
  });

  it.each([
    [512, '512 B'],
    [2048, '2 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
    [1023 * 1024, '1023 KB'],
    [1024 * 1024 - 1, '1.0 MB'],
  ])('size %d shows as %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});
