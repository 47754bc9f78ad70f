import { describe, expect, it, vi } from 'vitest';
import { buildFileContext, formatFileSize, importedItemsContext, itemMessage, wantsToSave, type ImportedItem } from './attachments';
import * as dataOps from './dataOps';
import { CHOOSE_USE, openCard, runImport, withProfiles, withoutFile } from './importCard';

const f = (name: string) => Object.assign(new Blob(['x']), { name });
const profile = (sourceName: string, text = '') => ({
  sourceName,
  rowCount: 400,
  headers: ['id', 'amount'],
  fields: [{ name: 'id', kind: 'number' }, { name: 'amount', kind: 'number' }],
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
    expect(context.tables).toEqual([{ name: 'sales.csv', headers: ['region', 'amount'], rows: [['North', '10'], ['South', '1,5']], totalRows: 2 }]);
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
  const docItem: ImportedItem = { ...sheetItem, sourceName: 'manual', integrationId: null, rowCount: 0, storedRows: null, headers: [], knowledge: false, knowledgeError: 'No dataset' };

  it.each([
    [sheetItem, 'Imported **sales** — 300 of 400 rows, 2 fields · Analytics + AI Knowledge.\n\nClick a field below to ask about it, or ask your own question.'],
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

describe('import card', () => {
  it.each([
    [['a.csv'], 'data', { analytics: true, knowledge: false }],
    [['a.csv'], 'knowledge', { analytics: false, knowledge: true }],
    [['a.pdf'], 'data', { analytics: false, knowledge: true }],
    [['a.pdf', 'b.csv'], 'data', { analytics: true, knowledge: false }],
  ] as const)('%o with intent %s starts with %o', (names, intent, choices) => {
    expect(openCard(names.map(f), '', intent)).toMatchObject(choices);
  });

  it('profiles decide what stays offered; removing the last profiled file drops Analytics', () => {
    const csv = f('a.csv');
    const pdf = f('b.pdf');
    const card = openCard([csv, pdf]);
    const failed = withProfiles(card, [{ file: csv, profile: null, error: 'Could not read this file' }]);
    expect(failed).toMatchObject({ analytics: false, knowledge: true });
    const ok = withProfiles(card, [{ file: csv, profile: profile('a') as never, error: null }]);
    expect(withoutFile(ok, csv)).toMatchObject({ analytics: false });
    expect(withoutFile(withoutFile(ok, csv)!, pdf)).toBeNull();
  });

  it('knowledge only uploads both files and imports neither', async () => {
    const importSpy = vi.spyOn(dataOps, 'importFileAsDataSource');
    const upload = vi.fn(async () => ({}));
    const csv = f('a.csv');
    const pdf = f('b.pdf');
    const card = { ...withProfiles(openCard([pdf, csv]), [{ file: csv, profile: profile('a') as never, error: null }]), analytics: false, knowledge: true };
    const outcome = await runImport(card, { uploadKnowledgeFile: upload });
    expect(importSpy).not.toHaveBeenCalled();
    expect(upload).toHaveBeenCalledTimes(2);
    expect(outcome.items.map((item) => [item.sourceName, item.knowledge, item.headers.length])).toEqual([
      ['b', true, 0],
      ['a', true, 0],
    ]);
  });

  it('a failed analytics import skips the file; a failed upload is kept on the item', async () => {
    vi.spyOn(dataOps, 'importFileAsDataSource').mockImplementation(async (file) => {
      if (file.name === 'bad.csv') throw new Error('The file has no data rows.');
      return { integrationId: 'file_1', sourceName: 'good', storedRows: 300, rowCount: 400, headers: ['id', 'amount'] };
    });
    const good = f('good.csv');
    const bad = f('bad.csv');
    const progress: string[] = [];
    const card = {
      ...withProfiles(openCard([good, bad]), [
        { file: good, profile: profile('good') as never, error: null },
        { file: bad, profile: profile('bad') as never, error: null },
      ]),
      knowledge: true,
      feed: true,
    };
    const outcome = await runImport(card, {
      uploadKnowledgeFile: async () => Promise.reject(new Error('')),
      onProgress: (p) => progress.push(`${p.index}/${p.total} ${p.step}`),
    });
    expect(outcome.failures).toEqual(['bad.csv: The file has no data rows.']);
    expect(outcome.items).toHaveLength(1);
    expect(outcome.items[0]).toMatchObject({ integrationId: 'file_1', storedRows: 300, aiFeed: true, knowledge: false, knowledgeError: 'Could not upload to AI Knowledge.' });
    expect(progress).toEqual(['1/2 analytics', '1/2 knowledge', '2/2 analytics']);
  });

  it('with neither use ticked, or every file failing, the card stays open with its error', async () => {
    vi.spyOn(dataOps, 'importFileAsDataSource').mockRejectedValue(new Error('The file has no data rows.'));
    vi.spyOn(dataOps, 'profileFile').mockResolvedValue(profile('a') as never);
    const { harness, flush } = await import('./testing');
    const h = harness();
    h.chat.openImportCard([f('a.csv')], 'What stands out?');
    await flush();
    h.chat.updateImportCard({ analytics: false, knowledge: false });
    await h.chat.importFiles();
    expect(h.chat.state.importCard?.error).toBe(CHOOSE_USE);
    h.chat.updateImportCard({ analytics: true });
    await h.chat.importFiles();
    expect(h.chat.state.importCard).toMatchObject({ busy: false, error: 'a.csv: The file has no data rows.' });
    expect(h.chat.state.messages).toEqual([]);
    expect(h.requests).toHaveLength(0);
  });

  it('an import with a question asks it once with the imported context and no gate', async () => {
    vi.spyOn(dataOps, 'importFileAsDataSource').mockResolvedValue({ integrationId: 'file_9', sourceName: 'sales', storedRows: 300, rowCount: 400, headers: ['id', 'amount'] });
    vi.spyOn(dataOps, 'profileFile').mockResolvedValue(profile('sales') as never);
    vi.spyOn(dataOps, 'describeProfile').mockImplementation((p, o) => `profile of ${p.sourceName} ${o?.integrationId ?? ''}`);
    const { harness, flush } = await import('./testing');
    const h = harness();
    h.chat.openImportCard([f('sales.csv')], 'What is the total?');
    await flush();
    await h.chat.importFiles();
    expect(h.evaluations).toHaveLength(0);
    expect(h.requests[0]).toMatchObject({ message: 'What is the total?', context: 'profile of sales file_9', files: [] });
    expect(h.chat.state.messages[0].datasetCard).toMatchObject({ sourceName: 'sales', integrationId: 'file_9' });
    await h.chat.send('And the average?', { skipGate: true });
    expect(h.requests[1].context).toBe('');
  });
});
