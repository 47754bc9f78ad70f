import { describe, expect, it, vi } from 'vitest';
import type { FileImports, ImportOutcome, PendingFile, PendingImport } from '../../data';
import * as dataOps from './dataOps';
import { ChatStore, type SendOptions } from './chatStore';
import { ImportFlow } from './importFlow';
import { flush, harness } from '../../test/chatHarness';
import { datasetProfile as profile } from '../../test/datasetProfile';

const f = (name: string) => Object.assign(new Blob(['x']), { name });

/** The import flow alone: its own store, imports the test settles by hand, and a recording host. */
function flow() {
  const store = new ChatStore();
  const profiles: ((files: PendingFile[]) => void)[] = [];
  const runs: { card: PendingImport; settle: (outcome: ImportOutcome) => void }[] = [];
  const imports: FileImports = {
    profiles: () => new Promise((settle) => profiles.push(settle)),
    existingSources: async () => new Map(),
    run: (card) => new Promise((settle) => runs.push({ card, settle })),
  };
  const sent: [string | undefined, SendOptions | undefined][] = [];
  const given: string[] = [];
  const importer = new ImportFlow(store, imports, {
    send: async (text, options) => void sent.push([text, options]),
    contextGiven: (items) => given.push(...items.map((item) => item.sourceName)),
  });
  return { store, importer, profiles, runs, sent, given };
}

const item = (sourceName: string, headers: string[] = ['id']) => ({
  sourceName,
  integrationId: `file_${sourceName}`,
  rowCount: 2,
  storedRows: 2,
  headers,
  fields: [],
  preview: [],
  aiFeed: false,
  knowledge: false,
});

describe('the import flow alone', () => {
  it('a profile that arrives after the card was closed or replaced changes nothing', async () => {
    const t = flow();
    const a = f('a.csv');
    t.importer.open([a], 'first');
    t.importer.remove(a); // the last file: the card closes
    t.profiles[0]([{ file: a, profile: profile('a'), error: null }]);
    await flush();
    expect(t.store.state.importCard).toBeNull();

    const b = f('b.csv');
    t.importer.open([f('c.csv')], 'older');
    t.importer.open([b], 'newer');
    t.profiles[1]([{ file: a, profile: null, error: 'Could not read this file' }]);
    await flush();
    expect(t.store.state.importCard).toMatchObject({ question: 'newer', analytics: true, knowledge: false });
  });

  it('the result of an import whose card was reset (new chat) is dropped', async () => {
    const t = flow();
    t.importer.open([f('a.csv')], 'What stands out?');
    const importing = t.importer.importFiles();
    t.importer.reset();
    t.runs[0].settle({ items: [item('a')], failures: [] });
    await importing;
    expect(t.store.state.messages).toEqual([]);
    expect(t.store.state.importedItems).toEqual([]);
    expect(t.sent).toEqual([]);
  });

  it('imported items come back as messages, failures as one error; the question follows with their context', async () => {
    const t = flow();
    t.importer.open([f('a.csv'), f('b.csv'), f('guide.pdf')], 'Compare them');
    const importing = t.importer.importFiles();
    expect(t.store.state.importCard).toMatchObject({ busy: true });
    t.runs[0].settle({ items: [item('a'), item('guide', [])], failures: ['b.csv: The file has no data rows.'] });
    await importing;
    const messages = t.store.state.messages;
    expect(messages.map((m) => [Boolean(m.datasetCard), Boolean(m.error)])).toEqual([
      [true, false],
      [false, false],
      [false, true],
    ]);
    expect(messages[2].content).toBe('Some files could not be imported:\nb.csv: The file has no data rows.');
    expect(t.store.state.importCard).toBeNull();
    expect(t.given).toEqual(['a', 'guide']);
    expect(t.sent).toHaveLength(1);
    expect(t.sent[0][0]).toBe('Compare them');
    expect(t.sent[0][1]).toMatchObject({ filesOverride: [], skipGate: true });
    expect(t.sent[0][1]?.context).toContain('guide');
  });

  it('files kept from a decision import with the uses it named, even when a profile fails', async () => {
    const t = flow();
    const csv = f('sales.csv');
    const choosing = t.importer.importChosen(
      [csv],
      { message: 'Summarise it', files_required: ['sales.csv'], contexts: ['knowledge'] },
      { selected_options: { usage: 'knowledge' } },
      'Add to AI Knowledge',
    );
    expect(t.store.state.messages).toEqual([{ role: 'user', content: 'Add to AI Knowledge' }]);
    t.profiles[0]([{ file: csv, profile: null, error: 'Could not read this file' }]);
    await flush();
    expect(t.runs[0].card).toMatchObject({ analytics: false, knowledge: true, question: 'Summarise it' });
    t.runs[0].settle({ items: [{ ...item('sales', []), knowledge: true }], failures: [] });
    await choosing;
    // The question is on screen already: it is asked without repeating it.
    expect(t.sent[0][1]).toMatchObject({ skipUserMessage: true });
  });
});

describe('the import card in the chat', () => {
  it('with neither use ticked, or every file failing, the card stays open with its error', async () => {
    const h = harness();
    h.importOps.importFileAsDataSource.mockRejectedValue(new Error('The file has no data rows.'));
    h.importOps.profileFile.mockResolvedValue(profile('a'));
    h.chat.openImportCard([f('a.csv')], 'What stands out?');
    await flush();
    h.chat.updateImportCard({ analytics: false, knowledge: false });
    await h.chat.importFiles();
    expect(h.chat.state.importCard?.error).toBe('Choose Analytics, AI Knowledge, or both.');
    h.chat.updateImportCard({ analytics: true });
    await h.chat.importFiles();
    expect(h.chat.state.importCard).toMatchObject({ busy: false, error: 'a.csv: The file has no data rows.' });
    expect(h.chat.state.messages).toEqual([]);
    expect(h.requests).toHaveLength(0);
  });

  it('an import with a question asks it once with the imported context and no gate', async () => {
    const h = harness();
    h.importOps.importFileAsDataSource.mockResolvedValue({
      integrationId: 'file_9',
      sourceName: 'sales',
      storedRows: 300,
      rowCount: 400,
      headers: ['id', 'amount'],
    });
    h.importOps.profileFile.mockResolvedValue(profile('sales'));
    vi.spyOn(dataOps, 'describeProfile').mockImplementation((p, o) => `profile of ${p.sourceName} ${o?.integrationId ?? ''}`);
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
