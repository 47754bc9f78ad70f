import { describe, expect, it, vi } from 'vitest';
import { fileImports, openCard, runImport, withExisting, withProfiles, withoutFile, type ImportOperations } from './fileImport';
import { datasetProfile as profile } from '../test/datasetProfile';

const f = (name: string) => Object.assign(new Blob(['x']), { name });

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
    const ok = withProfiles(card, [{ file: csv, profile: profile('a'), error: null }]);
    expect(withoutFile(ok, csv)).toMatchObject({ analytics: false });
    expect(withoutFile(withoutFile(ok, csv)!, pdf)).toBeNull();
  });

  it('knowledge only uploads both files and imports neither', async () => {
    const importFile = vi.fn<ImportOperations['importFileAsDataSource']>();
    const upload = vi.fn(async () => ({}));
    const csv = f('a.csv');
    const pdf = f('b.pdf');
    const card = {
      ...withProfiles(openCard([pdf, csv]), [{ file: csv, profile: profile('a'), error: null }]),
      analytics: false,
      knowledge: true,
    };
    const outcome = await runImport(card, { uploadKnowledgeFile: upload, importFileAsDataSource: importFile });
    expect(importFile).not.toHaveBeenCalled();
    expect(upload).toHaveBeenCalledTimes(2);
    expect(outcome.items.map((item) => [item.sourceName, item.knowledge, item.headers.length])).toEqual([
      ['b', true, 0],
      ['a', true, 0],
    ]);
  });

  it('a failed analytics import skips the file; a failed upload is kept on the item', async () => {
    const importFile = vi.fn<ImportOperations['importFileAsDataSource']>(async (file) => {
      if (file.name === 'bad.csv') throw new Error('The file has no data rows.');
      return { integrationId: 'file_1', sourceName: 'good', storedRows: 300, rowCount: 400, headers: ['id', 'amount'] };
    });
    const good = f('good.csv');
    const bad = f('bad.csv');
    const progress: string[] = [];
    const card = {
      ...withProfiles(openCard([good, bad]), [
        { file: good, profile: profile('good'), error: null },
        { file: bad, profile: profile('bad'), error: null },
      ]),
      knowledge: true,
      feed: true,
    };
    const outcome = await runImport(card, {
      importFileAsDataSource: importFile,
      uploadKnowledgeFile: async () => Promise.reject(new Error('')),
      onProgress: (p) => progress.push(`${p.index}/${p.total} ${p.step}`),
    });
    expect(outcome.failures).toEqual(['bad.csv: The file has no data rows.']);
    expect(outcome.items).toHaveLength(1);
    expect(outcome.items[0]).toMatchObject({
      integrationId: 'file_1',
      storedRows: 300,
      aiFeed: true,
      knowledge: false,
      knowledgeError: 'Could not upload to AI Knowledge.',
    });
    expect(progress).toEqual(['1/2 analytics', '1/2 knowledge', '2/2 analytics']);
  });

  it('a file imported again replaces its namesake source unless the user keeps both', async () => {
    const importFile = vi.fn<ImportOperations['importFileAsDataSource']>(async () => ({
      integrationId: 'file_2',
      sourceName: 'sales',
      storedRows: 1,
      rowCount: 1,
      headers: ['id'],
    }));
    const imports = fileImports({
      listDataSources: async () =>
        [
          { id: 'file_1', integrationId: 'file_1', name: 'sales', category: 'file' },
          { id: 'crm', integrationId: 'crm', name: 'notes', category: 'connected' },
        ] as never,
      importFileAsDataSource: importFile,
      uploadKnowledgeFile: async () => ({}),
      profileFile: async (file) => profile(file.name.replace(/\.csv$/, '')),
    });
    const sales = f('sales.csv');
    const notes = f('notes.csv');
    const card = withExisting(openCard([sales, notes]), await imports.existingSources());
    // Only a file source is offered for replacing; an integration of the same name is not.
    expect(card.files.map((entry) => [entry.file.name, entry.existing ?? null, entry.replace ?? null])).toEqual([
      ['sales.csv', 'file_1', true],
      ['notes.csv', null, null],
    ]);
    const profiled = withProfiles(card, await imports.profiles(card));
    await imports.run(profiled);
    expect(importFile.mock.calls.map(([file, , , options]) => [file.name, options?.replaceId])).toEqual([
      ['sales.csv', 'file_1'],
      ['notes.csv', undefined],
    ]);
  });

  it('without the source list every file is imported as a new source', async () => {
    const imports = fileImports({ listDataSources: async () => Promise.reject(new Error('down')), uploadKnowledgeFile: async () => ({}) });
    expect(await imports.existingSources()).toEqual(new Map());
  });
});
