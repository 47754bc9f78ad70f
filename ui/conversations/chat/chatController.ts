// The chat screen's controller: opening, loading a stored conversation, the hand-over from other
// screens, the composer and attachments, the send pipeline, stop, regenerate and new chat. It joins
// three parts that share its store: the answer stream (`answerStream.ts`), the decision gate
// (`decisionFlow.ts`) and the import card (`importFlow.ts`, over the data room's import). One
// controller per open screen; it lives on the page thread, borrows its dependencies for its whole
// life, and drops every result that arrives after `dispose`.
import type { FileImports, ImportIntent, ImportedItem, PendingImport } from '../../data';
import type { LocalFile } from '../../services/files';
import { failureText } from '../conversationStore';
import type { ConversationState, EvaluationRequest, EvaluationResponse } from '../decisions/decisionTypes';
import type { AttachmentDescriptor } from '../decisions/decisionTypes';
import { readDecisionState, removeDecisionState, writeDecisionState, type StoredDecision } from '../decisions/decisionStore';
import { gateApplies, hasUnresolvedQuestions } from '../decisions/gate';
import { interactionOf } from '../decisions/interaction';
import { AnswerStream, totalTokensOf, type StreamDeps } from './answerStream';
import { buildFileContext, importedItemsContext, wantsToSave } from './attachments';
import { ChatStore, userMessageText, type ChatState, type SendOptions } from './chatStore';
import {
  HELP_PROMPT,
  INSPECT_FILES_PROMPT,
  LOAD_FAILED,
  MAX_FILE_BYTES,
  VERIFIED_KEY,
  integrationSavedPrompt,
  tooLargeNotice,
  type ChatMessage,
  type ChatMode,
} from './chatTypes';
import type { DataSourceSummary } from './dataOps';
import { DecisionFlow } from './decisionFlow';
import { ImportFlow } from './importFlow';

export { initialChatState, type ChatState, type SendOptions } from './chatStore';

export interface ChatDeps extends StreamDeps {
  loadConversationMessages: (id: string) => Promise<ChatMessage[]>;
  evaluateConversation: (request: EvaluationRequest) => Promise<EvaluationResponse | null>;
  loadConversationState: (id: string) => Promise<ConversationState | null>;
  currentUserId: () => Promise<string>;
  organisationIdFor: (userId?: string) => Promise<string | undefined>;
  getSetting: <T>(key: string, scope: { userId?: string; organisationId?: string }, fallback?: T) => Promise<T>;
  setSetting: (key: string, value: unknown, scope: { userId?: string; organisationId?: string }) => Promise<void>;
  listDataSources: () => Promise<DataSourceSummary[]>;
  /** Files another screen handed to the chat, taken once. */
  takeHandedFiles: () => LocalFile[];
  describeAttachment: (file: LocalFile) => Promise<AttachmentDescriptor>;
  /** The data room's import, for the import card. */
  imports: FileImports;
  verificationApplies: () => boolean;
  session: { get(key: string): string | null; set(key: string, value: string): void };
  navigate: (path: string, options: { replace: boolean }) => void;
}

/** Suggestions from the workspace's first source names, else its description; none keeps the defaults. */
export function suggestionsFor(sourceNames: string[], description: unknown): string[] | null {
  const names = sourceNames.slice(0, 3).filter((name) => name.trim());
  if (names.length) {
    const first = names[0];
    const compared = names.slice(0, 2).join(' and ');
    return [
      `Summarise ${first} and highlight what needs attention`,
      `What has changed recently in ${first}?`,
      `Compare performance across ${compared}`,
      `Create a concise report from my ${first} data`,
    ];
  }
  if (typeof description === 'string' && description.trim()) {
    const text = description
      .trim()
      .replace(/[.!?]+$/, '')
      .slice(0, 90);
    return [
      'What should a business like mine monitor first?',
      `Help me connect the data systems that matter for ${text}`,
      'What can you tell me about the data I upload?',
      'Create a first business performance briefing',
    ];
  }
  return null;
}

/**
 * The messages with the exchange a pending decision came from put back at their end: what the
 * user said and the decision's question, unless the stored messages already end with them.
 */
function pendingExchange(messages: ChatMessage[], stored: StoredDecision): ChatMessage[] {
  const decision = stored.decision;
  if (!decision?.question) return messages;
  const last = messages.at(-1);
  if (last?.role === 'assistant' && last.content === decision.question) return messages;
  const exchange: ChatMessage[] = stored.asked ? [{ role: 'user', content: stored.asked }] : [];
  return [...messages, ...exchange, { role: 'assistant', content: decision.question }];
}

export class ChatController {
  private readonly store = new ChatStore();
  private readonly answers: AnswerStream;
  private readonly decisions: DecisionFlow;
  private readonly importer: ImportFlow;
  private routeId: string | null = null;
  private createdId: string | null = null;
  private modeChosen = false;
  private handedOver = false;
  /** A handed-over question that waits for the tab's human check, then is sent once. */
  private waitingQuestion: string | null = null;
  private contextGiven = new Set<string>();
  private loadToken = 0;

  constructor(private readonly deps: ChatDeps) {
    const send = (text?: string, options?: SendOptions) => this.send(text, options);
    this.answers = new AnswerStream(this.store, deps, (id, routeId) => this.conversationReached(id, routeId));
    this.importer = new ImportFlow(this.store, deps.imports, {
      send,
      contextGiven: (items: readonly ImportedItem[]) => items.forEach((item) => this.contextGiven.add(item.sourceName)),
    });
    this.decisions = new DecisionFlow(this.store, deps, {
      routeId: () => this.routeId,
      send,
      importChosen: (files, request, state, label) => this.importer.importChosen(files, request, state, label),
    });
    // Known before the first paint, so the check never flashes up where it does not apply (the shell).
    this.set({ verified: this.alreadyVerified() });
  }

  private alreadyVerified(): boolean {
    if (!this.deps.verificationApplies()) return true;
    try {
      return this.deps.session.get(VERIFIED_KEY) === '1';
    } catch {
      return false;
    }
  }

  // --- store -----------------------------------------------------------------------------------

  get state(): ChatState {
    return this.store.state;
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getSnapshot = (): ChatState => this.store.state;

  private get current(): ChatState {
    return this.store.state;
  }

  private get disposed(): boolean {
    return this.store.disposed;
  }

  private set(patch: Partial<ChatState>): void {
    this.store.set(patch);
  }

  dispose(): void {
    this.answers.detach();
    this.store.dispose();
  }

  get conversationId(): string | null {
    return this.routeId;
  }

  // --- opening -----------------------------------------------------------------------------------

  /** Runs once when the screen opens, with the route's conversation id. */
  open(routeId: string | null): void {
    this.set({ verified: this.alreadyVerified() });
    void this.readMode();
    void this.readWorkspace();
    this.routeChanged(routeId, true);
  }

  private async readMode(): Promise<void> {
    try {
      const userId = await this.deps.currentUserId();
      const value = await this.deps.getSetting<{ defaultMode?: unknown }>('agent_preferences', { userId }, { defaultMode: 'agent' });
      const mode = value?.defaultMode;
      if ((mode === 'agent' || mode === 'chat') && !this.modeChosen) this.set({ mode });
    } catch {
      // The default mode stays.
    }
  }

  private async readWorkspace(): Promise<void> {
    try {
      const userId = await this.deps.currentUserId();
      const [organisationId, sources] = await Promise.all([this.deps.organisationIdFor(userId), this.deps.listDataSources()]);
      const list = (sources ?? []).map(({ name, structured }) => ({ name, structured: Boolean(structured) }));
      this.set({ sources: list });
      const context = organisationId
        ? await this.deps.getSetting<Record<string, unknown> | null>('workspace_context', { organisationId }, null)
        : null;
      const companyName = typeof context?.companyName === 'string' ? context.companyName.trim() : '';
      const suggestions = suggestionsFor(
        list.map((source) => source.name ?? ''),
        context?.description,
      );
      this.set({ ...(companyName ? { companyName } : {}), ...(suggestions ? { suggestions } : {}) });
    } catch {
      // The defaults stay.
    }
  }

  /**
   * The hand-over of other screens, on each new query until it has acted once. Only the app's own
   * (`own`: its navigation marked the history entry) takes the handed files and asks the question;
   * an address from outside (typed or pasted, another site's link or frame) only puts its question
   * in the composer, for the user to read and send.
   */
  handOver(search: string, own: boolean): void {
    if (this.handedOver || this.disposed) return;
    const query = new URLSearchParams(search);
    const question = (query.get('q') ?? '').trim();
    const intent: ImportIntent = query.get('intent') === 'knowledge' ? 'knowledge' : 'data';
    const staged = own ? this.deps.takeHandedFiles() : [];
    const plainRoute = this.routeId ? `/c/${this.routeId}` : '/';
    if (staged.length) {
      this.handedOver = true;
      this.set({ lastFiles: staged });
      this.openImportCard(staged, question, intent);
      this.deps.navigate(plainRoute, { replace: true });
      return;
    }
    if (question) {
      this.handedOver = true;
      if (!own) {
        this.set({ composer: question });
      } else if (this.current.verified) {
        this.set({ composer: '' });
        void this.send(question);
      } else {
        // Shown in the composer meanwhile, and asked as soon as the check is passed.
        this.waitingQuestion = question;
        this.set({ composer: question });
      }
      this.deps.navigate(plainRoute, { replace: true });
    }
  }

  // --- loading -----------------------------------------------------------------------------------

  routeChanged(id: string | null, force = false): void {
    if (!force && id === this.routeId) return;
    this.routeId = id;
    const token = ++this.loadToken;
    this.set({ notice: '' });
    if (!id) {
      const stored = readDecisionState(null);
      this.set({ messages: pendingExchange([], stored), decisionState: stored.state, decision: stored.decision, loading: false });
      return;
    }
    if (id === this.createdId) {
      this.createdId = null;
      return;
    }
    const local = readDecisionState(id);
    this.set({ decisionState: local.state, decision: local.decision, loading: true });
    const baseline = this.current.messages.length;
    const stateRead = this.deps.loadConversationState(id);
    const messagesRead = this.deps.loadConversationMessages(id);
    void (async () => {
      const state = await stateRead.catch(() => null);
      if (token !== this.loadToken) return;
      if (state) this.set({ decisionState: state, decision: hasUnresolvedQuestions(state) ? this.current.decision : null });
      try {
        const loaded = await messagesRead;
        if (token !== this.loadToken) return;
        // Messages added while loading (a hand-over question) stay after the stored ones.
        const added = this.current.messages.slice(baseline);
        const withInteraction = [...loaded].reverse().find((message) => message.role === 'assistant' && message.interaction);
        // A hand-over answered while the (empty) stored conversation loaded keeps its own card.
        const running = this.current.sending || this.current.evaluating || added.length > 0;
        const pending = this.current.decision ? { ...local, decision: this.current.decision } : null;
        this.set({
          messages: [...(pending ? pendingExchange(loaded, pending) : loaded), ...added],
          ...(running ? {} : { interaction: interactionOf(withInteraction?.interaction) }),
          sessionTokens: loaded.reduce((sum, message) => sum + totalTokensOf(message.usage), 0),
          loading: false,
        });
      } catch (err) {
        if (token !== this.loadToken) return;
        this.set({ notice: failureText(err, LOAD_FAILED), loading: false });
      }
    })();
  }

  // --- composer --------------------------------------------------------------------------------

  setComposer(text: string): void {
    this.set({ composer: text });
  }

  dismissNotice(): void {
    this.set({ notice: '' });
  }

  setVerified(): void {
    try {
      this.deps.session.set(VERIFIED_KEY, '1');
    } catch {
      // The flag lasts for this screen only.
    }
    this.set({ verified: true });
    const waiting = this.waitingQuestion;
    this.waitingQuestion = null;
    if (waiting && this.current.composer.trim() === waiting) {
      this.set({ composer: '' });
      void this.send(waiting);
    }
  }

  /** Files over 20 MB are refused by name before anything reads them; repeats keep one chip. */
  attach(files: readonly LocalFile[]): void {
    const refused: string[] = [];
    const attachments = [...this.current.attachments];
    for (const file of files) {
      if (file.size > MAX_FILE_BYTES) {
        refused.push(tooLargeNotice(file.name));
        continue;
      }
      if (attachments.some((other) => other.name === file.name && other.size === file.size)) continue;
      attachments.push(file);
    }
    this.set({ attachments, ...(refused.length ? { notice: refused.join(', ') } : {}) });
  }

  removeAttachment(file: LocalFile): void {
    this.set({ attachments: this.current.attachments.filter((other) => other !== file) });
  }

  setMode(mode: ChatMode): void {
    this.modeChosen = true;
    this.set({ mode });
    void (async () => {
      try {
        const userId = await this.deps.currentUserId();
        await this.deps.setSetting('agent_preferences', { defaultMode: mode }, { userId });
      } catch {
        // The choice holds for this screen.
      }
    })();
  }

  get busy(): boolean {
    return this.current.sending || this.current.thinking;
  }

  // --- send --------------------------------------------------------------------------------------

  async send(text?: string, options: SendOptions = {}): Promise<void> {
    const s = this.current;
    const typed = (text ?? s.composer).trim();
    if (s.sending || s.evaluating || !s.verified || this.disposed) return;
    const { regenerate } = options;
    const files = regenerate ? s.lastFiles : (options.filesOverride ?? s.attachments);
    if (!regenerate && !typed && !files.length) return;

    this.set({ answerStart: this.deps.now() });
    let sendFiles = [...files];
    let upload = regenerate ? s.lastUpload : (options.allowUpload ?? wantsToSave(typed));
    if (options.askOnly) upload = false;
    let agentQuestion = typed;
    let gateAnswered = false;

    const bypass = Boolean(regenerate || options.skipGate || options.askOnly);
    const runGate = gateApplies({
      regenerate,
      skipGate: options.skipGate,
      askOnly: options.askOnly,
      question: typed,
      fileCount: files.length,
      decisionPending: Boolean(s.decision),
      pendingFileCount: s.pendingFiles.size,
      mode: s.mode,
    });
    if (runGate) {
      const outcome = await this.decisions.gate(typed, files, options);
      if (this.disposed) return;
      if (outcome === 'ended') return;
      if (outcome) {
        gateAnswered = true;
        if (outcome.message) agentQuestion = outcome.message;
        sendFiles = outcome.sendFiles;
        if (sendFiles.length) upload = outcome.upload || (upload && !outcome.denied);
      }
    }

    if (!bypass && files.length && !gateAnswered) {
      this.set({ lastFiles: [...files], attachments: [], composer: '', answerStart: null });
      this.openImportCard(files, typed, 'data');
      return;
    }

    const context = regenerate ? '' : (options.context ?? importedItemsContext(this.current.importedItems, this.contextGiven));
    const prompt = regenerate ? this.current.lastQuestion : agentQuestion || (sendFiles.length ? INSPECT_FILES_PROMPT : HELP_PROMPT);
    if (!prompt) {
      this.set({ answerStart: null });
      return;
    }

    const fileContext = await buildFileContext(sendFiles, upload);
    if (this.disposed) return;
    const fullContext = regenerate ? this.current.lastContext : [context, fileContext.text].filter(Boolean).join('\n\n');

    if (regenerate) {
      const messages = [...this.current.messages];
      if (messages.length && messages[messages.length - 1].role === 'assistant') messages.pop();
      this.set({ messages });
    } else {
      const messages = options.skipUserMessage
        ? this.current.messages
        : [...this.current.messages, { role: 'user' as const, content: userMessageText(options, typed, sendFiles) }];
      this.set({
        lastFiles: sendFiles,
        lastUpload: upload,
        lastContext: fullContext,
        messages,
        lastQuestion: prompt,
        composer: '',
        attachments: [],
      });
    }

    await this.answers.run({
      prompt,
      context: fullContext,
      inline: fileContext.inline,
      temporary: sendFiles.length > 0 && !upload,
      tables: fileContext.tables,
      routeId: this.routeId,
      mode: this.current.mode,
    });
  }

  /** The service stored an answer under `id`: move a new chat there and report the outcome. */
  private conversationReached(id: string, routeId: string | null): void {
    if (id && id !== routeId) {
      this.createdId = id;
      if (this.current.latestState) writeDecisionState(id, this.current.latestState, null);
      removeDecisionState(null);
      void this.deps.reportExecutionStatus(id, 'completed');
      this.deps.navigate(`/c/${id}`, { replace: !routeId });
    } else if (id) {
      void this.deps.reportExecutionStatus(id, 'completed');
    }
    this.set({ pendingFiles: new Map(), pendingDescriptors: [] });
  }

  stop(): void {
    this.answers.stop();
  }

  regenerate(): Promise<void> {
    return this.send(undefined, { regenerate: true });
  }

  newChat(): void {
    this.answers.detach();
    const routeId = this.routeId;
    this.contextGiven = new Set();
    this.importer.reset();
    this.set({
      messages: [],
      streamingText: '',
      attachments: [],
      composer: '',
      notice: '',
      thinking: false,
      sending: false,
      evaluating: false,
      activeTools: [],
      lastQuestion: '',
      lastFiles: [],
      importCard: null,
      importedItems: [],
      sessionTokens: 0,
      decision: null,
      decisionState: null,
      pendingFiles: new Map(),
      pendingDescriptors: [],
      latestState: null,
      interaction: null,
      answerStart: null,
      plan: null,
      progress: {},
      findings: [],
    });
    removeDecisionState(routeId);
    this.deps.navigate('/', { replace: false });
  }

  // --- decision and interaction cards ----------------------------------------------------------

  dismissDecision(): void {
    this.decisions.dismiss();
  }

  choose(id: string, label: string): Promise<void> {
    return this.decisions.choose(id, label);
  }

  answerInteraction(text: string): Promise<void> {
    return this.send(text, { skipGate: true });
  }

  integrationSaved(name: string): Promise<void> {
    this.set({ interaction: null });
    return this.send(integrationSavedPrompt(name), { skipGate: true });
  }

  // --- import card -------------------------------------------------------------------------------

  openImportCard(files: readonly LocalFile[], question = '', intent: ImportIntent = 'data'): void {
    this.importer.open(files, question, intent);
  }

  updateImportCard(patch: Partial<Pick<PendingImport, 'analytics' | 'knowledge' | 'feed'>>): void {
    this.importer.update(patch);
  }

  setImportReplace(file: LocalFile, replace: boolean): void {
    this.importer.setReplace(file, replace);
  }

  removeImportFile(file: LocalFile): void {
    this.importer.remove(file);
  }

  /** `questionShown`: the question is on screen already (a decision led here), so it is not repeated. */
  importFiles(opts: { questionShown?: boolean } = {}): Promise<void> {
    return this.importer.importFiles(opts);
  }

  askWithoutSaving(): Promise<void> {
    return this.importer.askWithoutSaving();
  }
}
