// The import card in the chat: files the user attached, dropped or handed over from another screen
// are offered for the workspace (Analytics, AI Knowledge, the AI Feed), and once the user imports
// them the data room's import runs and its result comes back as messages with dataset cards, then
// the card's question is asked with the imported context. The card's rules and the import itself
// are the data room's (`FileImports`); this holds the open card in the chat's store and drops
// results meant for a card that has since closed. Page thread.
import {
  ASK_ONLY_QUESTION,
  CHOOSE_USE,
  NOTHING_IMPORTED,
  failureMessage,
  openCard,
  withExisting,
  withProfiles,
  withReplace,
  withoutFile,
  type FileImports,
  type ImportIntent,
  type ImportedItem,
  type PendingImport,
} from '../../data';
import type { ConversationState, ExecutionRequest } from '../decisions/decisionTypes';
import type { LocalFile } from '../../services/files';
import { importedItemsContext, itemMessage } from './attachments';
import type { ChatStore, Send } from './chatStore';
import type { ChatMessage } from './chatTypes';

export interface ImportHost {
  send: Send;
  /** Imported sources whose context went to the agent with the card's question. */
  contextGiven(items: readonly ImportedItem[]): void;
}

export class ImportFlow {
  /** Counts opened and closed cards; a result for an older card is dropped. */
  private token = 0;

  constructor(
    private readonly store: ChatStore,
    private readonly imports: FileImports,
    private readonly host: ImportHost,
  ) {}

  /** Forgets the open card and everything still working for it. */
  reset(): void {
    this.token++;
  }

  open(files: readonly LocalFile[], question = '', intent: ImportIntent = 'data'): void {
    const token = ++this.token;
    const card = openCard(files, question, intent);
    this.store.set({ importCard: card });
    void this.imports.profiles(card).then((profiled) => {
      const open = this.store.state.importCard;
      if (token !== this.token || !open) return;
      this.store.set({ importCard: withProfiles(open, profiled) });
    });
    void this.imports.existingSources().then((sources) => {
      const open = this.store.state.importCard;
      if (token !== this.token || !open || open.busy || !sources.size) return;
      this.store.set({ importCard: withExisting(open, sources) });
    });
  }

  update(patch: Partial<Pick<PendingImport, 'analytics' | 'knowledge' | 'feed'>>): void {
    const card = this.store.state.importCard;
    if (card && !card.busy) this.store.set({ importCard: { ...card, ...patch, error: '' } });
  }

  setReplace(file: LocalFile, replace: boolean): void {
    const card = this.store.state.importCard;
    if (card && !card.busy) this.store.set({ importCard: withReplace(card, file, replace) });
  }

  remove(file: LocalFile): void {
    const card = this.store.state.importCard;
    if (!card || card.busy) return;
    const next = withoutFile(card, file);
    if (!next) this.token++;
    this.store.set({ importCard: next });
  }

  /**
   * Files the user chose to keep on the decision card are stored as the import card would, with
   * the uses the choice named; the request's question follows once they are stored.
   */
  async importChosen(files: LocalFile[], request: ExecutionRequest, state: ConversationState | null, label: string): Promise<void> {
    const contexts = request.contexts ?? [];
    const usage = state?.selected_options?.usage;
    let analytics = contexts.includes('organisational') || usage === 'analytics' || usage === 'both';
    const knowledge = contexts.includes('knowledge') || usage === 'knowledge' || usage === 'both';
    if (!analytics && !knowledge) analytics = true;
    const token = ++this.token;
    const card = { ...openCard(files, request.message ?? ''), analytics, knowledge };
    this.store.set({
      messages: [...this.store.state.messages, { role: 'user', content: label }],
      importCard: { ...card, busy: true },
      answerStart: null,
      pendingFiles: new Map(),
      pendingDescriptors: [],
    });
    // The user's own choice of uses stands: a file that can't be read is not sent elsewhere instead.
    const profiled = { ...withProfiles(card, await this.imports.profiles(card)), knowledge };
    if (token !== this.token || this.store.disposed) return;
    this.store.set({ importCard: profiled });
    await this.importFiles({ questionShown: true });
  }

  /** `questionShown`: the question is on screen already (a decision led here), so it is not repeated. */
  async importFiles(opts: { questionShown?: boolean } = {}): Promise<void> {
    const store = this.store;
    const card = store.state.importCard;
    if (!card || card.busy) return;
    if (!card.analytics && !card.knowledge) {
      store.set({ importCard: { ...card, error: CHOOSE_USE } });
      return;
    }
    const token = this.token;
    store.set({ importCard: { ...card, busy: true, error: '', progress: null } });
    const outcome = await this.imports.run(card, (progress) => {
      const open = store.state.importCard;
      if (token === this.token && open) store.set({ importCard: { ...open, progress } });
    });
    if (store.disposed || token !== this.token) return;
    const open = store.state.importCard ?? card;
    if (!outcome.items.length) {
      store.set({ importCard: { ...open, busy: false, progress: null, error: outcome.failures.join(' ') || NOTHING_IMPORTED } });
      return;
    }
    this.token++;
    // A document has no rows or fields: its message says it was added, and no dataset card follows.
    const messages: ChatMessage[] = outcome.items.map((item) =>
      item.headers.length
        ? { role: 'assistant', content: itemMessage(item), datasetCard: item }
        : { role: 'assistant', content: itemMessage(item) },
    );
    if (outcome.failures.length) messages.push({ role: 'assistant', content: failureMessage(outcome.failures), error: true });
    store.set({
      importedItems: [...store.state.importedItems, ...outcome.items],
      lastFiles: [],
      messages: [...store.state.messages, ...messages],
      importCard: null,
    });
    if (card.question) {
      const context = importedItemsContext(outcome.items, new Set());
      this.host.contextGiven(outcome.items);
      await this.host.send(card.question, { context, filesOverride: [], skipGate: true, skipUserMessage: opts.questionShown });
    }
  }

  /** The card's files go to the agent for this answer only, with no gate and nothing kept. */
  async askWithoutSaving(): Promise<void> {
    const card = this.store.state.importCard;
    if (!card || card.busy) return;
    const question = card.question || ASK_ONLY_QUESTION;
    const files = card.files.map((entry) => entry.file);
    this.token++;
    this.store.set({ importCard: null, lastFiles: files });
    await this.host.send(question, { filesOverride: files, askOnly: true });
  }
}
