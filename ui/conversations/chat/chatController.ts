// The chat screen's state and everything that changes it: opening, loading a stored conversation,
// the hand-over from other screens, attachments, the send pipeline with its decision gate, the
// live answer, completion, errors, stop, regenerate and new chat, the decision card's choices and
// the import card. One controller per open screen; it lives on the page thread, borrows its
// dependencies for its whole life, and drops every result that arrives after `dispose`.
import type { AgentChatRequest, AgentStreamCallbacks, AttachedTable, ChatCompletion, LocalFile } from '../agentStream';
import { stripReasoning } from '../agentStream';
import { failureText } from '../conversationStore';
import type {
  AttachmentDescriptor,
  ConversationState,
  Decision,
  EvaluationRequest,
  EvaluationResponse,
  ExecutionRequest,
  HistoryEntry,
  Interaction,
  SourceSummary,
} from '../decisions/decisionTypes';
import { readDecisionState, removeDecisionState, writeDecisionState, type StoredDecision } from '../decisions/decisionStore';
import {
  CANCELLED_TEXT,
  DECISION_UNAVAILABLE,
  choiceFiles,
  filesByName,
  gateApplies,
  hasUnresolvedQuestions,
  isDenied,
  reattachNotice,
  sendFilesFor,
  uploadFlagFor,
} from '../decisions/gate';
import { interactionFromEvent, interactionOf } from '../decisions/interaction';
import { HISTORY_LENGTH } from '../decisions/decisionService';
import { buildFileContext, importedItemsContext, itemMessage, wantsToSave, type ImportedItem } from './attachments';
import {
  DEFAULT_SUGGESTIONS,
  HELP_PROMPT,
  INCOMPLETE_ANSWER,
  INSPECT_FILES_PROMPT,
  LOAD_FAILED,
  MAX_FILE_BYTES,
  MAX_FINDINGS,
  STOPPED,
  VERIFIED_KEY,
  integrationSavedPrompt,
  normaliseSources,
  tooLargeNotice,
  type ChatMessage,
  type ChatMode,
  type Finding,
  type Plan,
  type ToolProgress,
} from './chatTypes';
import type { DataSourceSummary } from './dataOps';
import { errorAnswer } from './errorText';
import {
  ASK_ONLY_QUESTION,
  CHOOSE_USE,
  NOTHING_IMPORTED,
  failureMessage,
  openCard,
  profileCardFiles,
  existingFileSources,
  withExisting,
  withReplace,
  runImport,
  withProfiles,
  withoutFile,
  type ImportIntent,
  type PendingImport,
} from './importCard';

export interface ChatDeps {
  streamAgentChat: (request: AgentChatRequest, callbacks: AgentStreamCallbacks) => Promise<void>;
  loadConversationMessages: (id: string) => Promise<ChatMessage[]>;
  evaluateConversation: (request: EvaluationRequest) => Promise<EvaluationResponse | null>;
  loadConversationState: (id: string) => Promise<ConversationState | null>;
  reportExecutionStatus: (id: string, status: 'completed' | 'failed') => Promise<void>;
  currentUserId: () => Promise<string>;
  organisationIdFor: (userId?: string) => Promise<string | undefined>;
  getSetting: <T>(key: string, scope: { userId?: string; organisationId?: string }, fallback?: T) => Promise<T>;
  setSetting: (key: string, value: unknown, scope: { userId?: string; organisationId?: string }) => Promise<void>;
  listDataSources: () => Promise<DataSourceSummary[]>;
  takeStagedFiles: () => LocalFile[];
  describeAttachment: (file: LocalFile) => Promise<AttachmentDescriptor>;
  uploadKnowledgeFile: (file: LocalFile) => Promise<unknown>;
  verificationApplies: () => boolean;
  session: { get(key: string): string | null; set(key: string, value: string): void };
  navigate: (path: string, options: { replace: boolean }) => void;
  scheduleFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  now: () => number;
  /** An answer finished; the screen decides whether the user was away long enough to be told. */
  answerFinished?: (conversationId: string, tookMs: number) => void;
}

export interface ChatState {
  messages: ChatMessage[];
  composer: string;
  attachments: LocalFile[];
  sending: boolean;
  thinking: boolean;
  evaluating: boolean;
  activeTools: string[];
  plan: Plan | null;
  progress: Record<string, ToolProgress>;
  findings: Finding[];
  streamingText: string;
  notice: string;
  lastQuestion: string;
  lastFiles: LocalFile[];
  lastUpload: boolean;
  lastContext: string;
  mode: ChatMode;
  interaction: Interaction | null;
  sessionTokens: number;
  suggestions: string[];
  companyName: string;
  verified: boolean;
  answerStart: number | null;
  decisionState: ConversationState | null;
  decision: Decision | null;
  pendingFiles: ReadonlyMap<string, LocalFile>;
  pendingDescriptors: AttachmentDescriptor[];
  latestState: ConversationState | null;
  importCard: PendingImport | null;
  importedItems: ImportedItem[];
  sources: SourceSummary[];
  /** The conversation is being loaded. */
  loading: boolean;
}

export interface SendOptions {
  regenerate?: boolean;
  filesOverride?: LocalFile[];
  allowUpload?: boolean;
  askOnly?: boolean;
  skipGate?: boolean;
  skipUserMessage?: boolean;
  userMessage?: string;
  context?: string;
}

export function initialChatState(): ChatState {
  return {
    messages: [],
    composer: '',
    attachments: [],
    sending: false,
    thinking: false,
    evaluating: false,
    activeTools: [],
    plan: null,
    progress: {},
    findings: [],
    streamingText: '',
    notice: '',
    lastQuestion: '',
    lastFiles: [],
    lastUpload: false,
    lastContext: '',
    mode: 'agent',
    interaction: null,
    sessionTokens: 0,
    suggestions: DEFAULT_SUGGESTIONS,
    companyName: '',
    verified: false,
    answerStart: null,
    decisionState: null,
    decision: null,
    pendingFiles: new Map(),
    pendingDescriptors: [],
    latestState: null,
    importCard: null,
    importedItems: [],
    sources: [],
    loading: false,
  };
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
    const text = description.trim().replace(/[.!?]+$/, '').slice(0, 90);
    return [
      'What should a business like mine monitor first?',
      `Help me connect the data systems that matter for ${text}`,
      'What can you tell me about the data I upload?',
      'Create a first business performance briefing',
    ];
  }
  return null;
}

function totalTokensOf(usage: unknown): number {
  const total = (usage as { totalTokens?: unknown } | null | undefined)?.totalTokens;
  return typeof total === 'number' && Number.isFinite(total) ? total : 0;
}

function lastUserContent(messages: readonly ChatMessage[]): string {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i].content;
  return '';
}

interface RunningRequest {
  finished: boolean;
  detached: boolean;
  text: string;
  frame: number | null;
  prompt: string;
  startedAt: number;
  /** The conversation the service named while streaming (session.started), or the route's. */
  knownId: string;
  recovering: boolean;
}

type Listener = () => void;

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
  private current: ChatState = initialChatState();
  private readonly listeners = new Set<Listener>();
  private disposed = false;
  private routeId: string | null = null;
  private createdId: string | null = null;
  private modeChosen = false;
  private handedOver = false;
  /** A handed-over question that waits for the tab's human check, then is sent once. */
  private waitingQuestion: string | null = null;
  private contextGiven = new Set<string>();
  private abort: AbortController | null = null;
  private request: RunningRequest | null = null;
  private loadToken = 0;
  private cardToken = 0;

  constructor(private readonly deps: ChatDeps) {
    // Known before the first paint, so the check never flashes up where it does not apply (the shell).
    this.current = { ...this.current, verified: this.alreadyVerified() };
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
    return this.current;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChatState => this.current;

  private set(patch: Partial<ChatState>): void {
    if (this.disposed) return;
    const next = { ...this.current, ...patch };
    // Regenerate works on a reloaded conversation: its last question is the last user message.
    if (patch.messages && !next.lastQuestion) next.lastQuestion = lastUserContent(next.messages);
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }

  dispose(): void {
    this.detachRequest();
    this.disposed = true;
    this.listeners.clear();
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

  /** The hand-over of other screens, on each new query until it has acted once. */
  handOver(search: string): void {
    if (this.handedOver || this.disposed) return;
    const query = new URLSearchParams(search);
    const question = (query.get('q') ?? '').trim();
    const intent: ImportIntent = query.get('intent') === 'knowledge' ? 'knowledge' : 'data';
    const staged = this.deps.takeStagedFiles();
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
      if (this.current.verified) {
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

  private history(): HistoryEntry[] {
    return this.current.messages.slice(-HISTORY_LENGTH).map(({ role, content }) => ({ role, content }));
  }

  private userMessageText(options: SendOptions, typed: string, files: readonly LocalFile[]): string {
    return options.userMessage || typed || `Attached: ${files.map((file) => file.name).join(', ')}`;
  }

  async send(text?: string, options: SendOptions = {}): Promise<void> {
    const s = this.current;
    const typed = (text ?? s.composer).trim();
    if (s.sending || s.evaluating || !s.verified || this.disposed) return;
    const { regenerate } = options;
    const files = regenerate ? s.lastFiles : options.filesOverride ?? s.attachments;
    if (!regenerate && !typed && !files.length) return;

    this.set({ answerStart: this.deps.now() });
    let sendFiles = [...files];
    let upload = regenerate ? s.lastUpload : options.allowUpload ?? wantsToSave(typed);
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
      const outcome = await this.gate(typed, files, options);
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

    const context = regenerate ? '' : options.context ?? importedItemsContext(this.current.importedItems, this.contextGiven);
    const prompt = regenerate
      ? this.current.lastQuestion
      : agentQuestion || (sendFiles.length ? INSPECT_FILES_PROMPT : HELP_PROMPT);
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
        : [...this.current.messages, { role: 'user' as const, content: this.userMessageText(options, typed, sendFiles) }];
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

    await this.stream(prompt, fullContext, fileContext.inline, sendFiles.length > 0 && !upload, fileContext.tables);
  }

  /** The decision gate: 'ended' when a decision was asked, null when the service did not answer. */
  private async gate(
    typed: string,
    files: readonly LocalFile[],
    options: SendOptions,
  ): Promise<'ended' | null | { message: string; sendFiles: LocalFile[]; upload: boolean; denied: boolean }> {
    this.set({ evaluating: true });
    let descriptors: AttachmentDescriptor[];
    try {
      descriptors = files.length
        ? await Promise.all(files.map((file) => this.deps.describeAttachment(file)))
        : this.current.pendingDescriptors;
    } catch {
      descriptors = [];
    }
    const response = await this.deps.evaluateConversation({
      message: typed,
      conversationId: this.routeId ?? undefined,
      mode: this.current.mode,
      attachments: descriptors,
      sources: this.current.sources,
      state: this.current.decisionState,
      history: this.history(),
    });
    this.set({ evaluating: false });
    if (this.disposed) return 'ended';
    if (!response) return null;

    const state = response.state ?? null;
    const decision = response.decision ?? null;
    this.set({ decisionState: state, latestState: state });
    writeDecisionState(this.routeId, state, decision, options.skipUserMessage ? undefined : this.userMessageText(options, typed, files));
    const pendingFiles = files.length ? filesByName(files) : this.current.pendingFiles;
    const pendingDescriptors = descriptors.length ? descriptors : this.current.pendingDescriptors;

    if (decision) {
      const messages = options.skipUserMessage
        ? this.current.messages
        : [
            ...this.current.messages,
            { role: 'user' as const, content: this.userMessageText(options, typed, files) },
            { role: 'assistant' as const, content: decision.question },
          ];
      this.set({
        messages,
        decision,
        pendingFiles,
        pendingDescriptors,
        lastFiles: [...files],
        attachments: [],
        composer: '',
        lastQuestion: typed,
        answerStart: null,
      });
      return 'ended';
    }

    const request = response.execution_request ?? null;
    this.set({ decision: null, pendingFiles, pendingDescriptors });
    return {
      message: request?.message ?? '',
      sendFiles: sendFilesFor(request, pendingFiles, files),
      upload: uploadFlagFor(state, request),
      denied: isDenied(state),
    };
  }

  // --- the agent request -------------------------------------------------------------------------

  private detachRequest(): void {
    const request = this.request;
    if (request) {
      request.detached = true;
      request.finished = true;
      if (request.frame !== null) this.deps.cancelFrame(request.frame);
    }
    this.abort?.abort();
    this.abort = null;
    this.request = null;
  }

  private async stream(
    prompt: string,
    context: string,
    inline: LocalFile[],
    temporary: boolean,
    tables: AttachedTable[] = [],
  ): Promise<void> {
    this.set({
      sending: true,
      thinking: true,
      activeTools: [],
      streamingText: '',
      notice: '',
      plan: null,
      progress: {},
      findings: [],
      interaction: null,
    });
    const abort = new AbortController();
    this.abort = abort;
    const routeId = this.routeId;
    const request: RunningRequest = {
      finished: false,
      detached: false,
      text: '',
      frame: null,
      prompt,
      startedAt: this.deps.now(),
      knownId: routeId ?? '',
      recovering: false,
    };
    this.request = request;
    const live = () => !request.finished && !this.disposed;

    const finish = (message?: ChatMessage) => {
      if (request.finished || this.disposed) return;
      request.finished = true;
      if (request.frame !== null) this.deps.cancelFrame(request.frame);
      request.frame = null;
      this.set({
        messages: message ? [...this.current.messages, message] : this.current.messages,
        streamingText: '',
        thinking: false,
        activeTools: [],
        sending: false,
        answerStart: null,
      });
      if (this.abort === abort) this.abort = null;
      if (this.request === request) this.request = null;
    };

    const callbacks: AgentStreamCallbacks = {
      onThinking: () => live() && this.set({ thinking: true }),
      onToolStart: (tool) => {
        if (!live()) return;
        const activeTools = this.current.activeTools.includes(tool) ? this.current.activeTools : [...this.current.activeTools, tool];
        this.set({ thinking: false, activeTools });
      },
      onToolComplete: (tool) => live() && this.set({ activeTools: this.current.activeTools.filter((name) => name !== tool) }),
      onPlan: (tools, maxIterations) => live() && this.set({ plan: { tools, maxIterations } }),
      onProgress: (tool, status, ok, elapsedMs) => {
        if (!live() || !tool) return;
        this.set({ progress: { ...this.current.progress, [tool]: { status, ok, elapsedMs } } });
      },
      onFinding: (title, severity, status, tool) => {
        if (!live() || !title) return;
        if (this.current.findings.some((finding) => finding.title === title)) return;
        this.set({ findings: [...this.current.findings, { title, severity, status, tool }].slice(0, MAX_FINDINGS) });
      },
      onToken: (piece) => {
        if (!live()) return;
        const first = request.text === '';
        request.text += piece;
        if (first) this.set({ thinking: false });
        if (request.frame === null) {
          request.frame = this.deps.scheduleFrame(() => {
            request.frame = null;
            if (live()) this.set({ streamingText: request.text });
          });
        }
      },
      onEvent: (type, payload) => {
        if (!live()) return;
        if (type === 'session.started' && typeof payload.conversationId === 'string' && payload.conversationId) {
          request.knownId = payload.conversationId;
        }
        if (type === 'interaction.required') this.set({ interaction: interactionFromEvent(payload) });
      },
      onComplete: (completion) => {
        if (!live()) return;
        this.complete(completion, request, routeId, finish);
      },
      onError: (message, code) => {
        if (!live()) return;
        if (routeId) void this.deps.reportExecutionStatus(routeId, 'failed');
        if (code === 'ABORTED' && request.text.trim()) {
          const stripped = stripReasoning(request.text);
          finish(stripped ? { role: 'assistant', content: stripped } : { role: 'assistant', content: STOPPED, error: true });
          return;
        }
        if (code === 'STREAM' && request.knownId) {
          void this.recover(request, routeId, message, code, finish);
          return;
        }
        finish({ role: 'assistant', content: errorAnswer(message, code), error: true });
      },
    };

    await this.deps.streamAgentChat(
      {
        message: prompt,
        context,
        temporary,
        conversationId: routeId ?? undefined,
        files: inline,
        tables,
        signal: abort.signal,
        source: 'velmora-agent',
        workspaceId: 'all',
        mode: this.current.mode,
      },
      callbacks,
    );
    if (!request.finished && !request.recovering && !this.disposed) {
      const stripped = stripReasoning(request.text);
      finish({ role: 'assistant', content: stripped || INCOMPLETE_ANSWER });
    }
  }

  private complete(
    completion: ChatCompletion,
    request: RunningRequest,
    routeId: string | null,
    finish: (message?: ChatMessage) => void,
  ): void {
    const text = stripReasoning(request.text).trim() || INCOMPLETE_ANSWER;
    const tokens = totalTokensOf(completion.usage);
    const interaction = interactionOf(completion.interaction);
    this.set({
      sessionTokens: this.current.sessionTokens + (tokens > 0 ? tokens : 0),
      ...(interaction ? { interaction } : {}),
    });
    finish({
      role: 'assistant',
      content: text,
      sources: normaliseSources(completion.sources),
      richResponse: completion.richResponse ?? null,
      interaction,
      usage: completion.usage ?? null,
      elapsedMs: completion.elapsedMs ?? null,
    });
    this.conversationReached(completion.conversationId, routeId);
    this.deps.answerFinished?.(completion.conversationId || routeId || '', this.deps.now() - request.startedAt);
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

  /**
   * A stream that broke after the service knew the conversation: the answer may be stored. Show
   * the stored answer to this question when there is one, else the error.
   */
  private async recover(
    request: RunningRequest,
    routeId: string | null,
    message: string,
    code: string,
    finish: (message?: ChatMessage) => void,
  ): Promise<void> {
    request.recovering = true;
    const id = request.knownId;
    let answer: ChatMessage | undefined;
    try {
      const stored = await this.deps.loadConversationMessages(id);
      const last = stored.length - 1;
      if (last >= 1 && stored[last].role === 'assistant' && stored[last - 1].role === 'user' && stored[last - 1].content === request.prompt) {
        answer = stored[last];
      }
    } catch {
      answer = undefined;
    }
    if (request.detached || this.disposed) return;
    if (!answer) {
      finish({ role: 'assistant', content: errorAnswer(message, code), error: true });
      return;
    }
    this.set({ sessionTokens: this.current.sessionTokens + Math.max(0, totalTokensOf(answer.usage)) });
    finish(answer);
    this.conversationReached(id, routeId);
  }

  stop(): void {
    this.abort?.abort();
  }

  regenerate(): Promise<void> {
    return this.send(undefined, { regenerate: true });
  }

  newChat(): void {
    this.detachRequest();
    const routeId = this.routeId;
    this.contextGiven = new Set();
    this.cardToken++;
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
    this.set({ decision: null });
  }

  async choose(id: string, label: string): Promise<void> {
    const s = this.current;
    if (s.evaluating || s.sending || this.disposed) return;
    const pending = s.pendingFiles;
    this.set({ evaluating: true, answerStart: this.deps.now() });
    const response = await this.deps.evaluateConversation({
      message: '',
      option: id,
      conversationId: this.routeId ?? undefined,
      mode: s.mode,
      attachments: s.pendingDescriptors,
      sources: s.sources,
      state: s.decisionState,
      history: this.history(),
    });
    this.set({ evaluating: false });
    if (this.disposed) return;
    if (!response) {
      this.set({ answerStart: null, notice: DECISION_UNAVAILABLE });
      return;
    }
    const state = response.state ?? null;
    const decision = response.decision ?? null;
    this.set({ decisionState: state, latestState: state });
    writeDecisionState(this.routeId, state, decision, label);
    if (decision) {
      this.set({
        messages: [...this.current.messages, { role: 'user', content: label }, { role: 'assistant', content: decision.question }],
        decision,
        answerStart: null,
      });
      return;
    }
    this.set({ decision: null });
    const request = response.execution_request;
    if (!request || isDenied(state)) {
      this.set({
        messages: [...this.current.messages, { role: 'user', content: label }, { role: 'assistant', content: CANCELLED_TEXT }],
        pendingFiles: new Map(),
        pendingDescriptors: [],
        attachments: [],
        answerStart: null,
      });
      return;
    }
    const { files, missing } = choiceFiles(request, pending);
    if (missing) {
      this.set({ answerStart: null, notice: reattachNotice(missing) });
      return;
    }
    const upload = uploadFlagFor(state, request);
    if (upload && files.length) {
      await this.importChosen(files, request, state, label);
      return;
    }
    await this.send(request.message ?? '', {
      filesOverride: files,
      skipGate: true,
      userMessage: label,
      allowUpload: upload,
    });
  }

  /**
   * Files the user chose to keep are stored by the page's own import, as the import card does,
   * with the uses the choice named; the request's question follows once they are stored.
   */
  private async importChosen(files: LocalFile[], request: ExecutionRequest, state: ConversationState | null, label: string) {
    const contexts = request.contexts ?? [];
    const usage = state?.selected_options?.usage;
    let analytics = contexts.includes('organisational') || usage === 'analytics' || usage === 'both';
    const knowledge = contexts.includes('knowledge') || usage === 'knowledge' || usage === 'both';
    if (!analytics && !knowledge) analytics = true;
    const token = ++this.cardToken;
    const card = { ...openCard(files, request.message ?? ''), analytics, knowledge };
    this.set({
      messages: [...this.current.messages, { role: 'user', content: label }],
      importCard: { ...card, busy: true },
      answerStart: null,
      pendingFiles: new Map(),
      pendingDescriptors: [],
    });
    // The user's own choice of uses stands: a file that can't be read is not sent elsewhere instead.
    const profiled = { ...withProfiles(card, await profileCardFiles(card)), knowledge };
    if (token !== this.cardToken || this.disposed) return;
    this.set({ importCard: profiled });
    await this.importFiles({ questionShown: true });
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
    const token = ++this.cardToken;
    const card = openCard(files, question, intent);
    this.set({ importCard: card });
    void profileCardFiles(card).then((profiled) => {
      const open = this.current.importCard;
      if (token !== this.cardToken || !open) return;
      this.set({ importCard: withProfiles(open, profiled) });
    });
    void existingFileSources().then((sources) => {
      const open = this.current.importCard;
      if (token !== this.cardToken || !open || open.busy || !sources.size) return;
      this.set({ importCard: withExisting(open, sources) });
    });
  }

  updateImportCard(patch: Partial<Pick<PendingImport, 'analytics' | 'knowledge' | 'feed'>>): void {
    const card = this.current.importCard;
    if (card && !card.busy) this.set({ importCard: { ...card, ...patch, error: '' } });
  }

  setImportReplace(file: LocalFile, replace: boolean): void {
    const card = this.current.importCard;
    if (card && !card.busy) this.set({ importCard: withReplace(card, file, replace) });
  }

  removeImportFile(file: LocalFile): void {
    const card = this.current.importCard;
    if (!card || card.busy) return;
    const next = withoutFile(card, file);
    if (!next) this.cardToken++;
    this.set({ importCard: next });
  }

  /** `questionShown`: the question is on screen already (a decision led here), so it is not repeated. */
  async importFiles(opts: { questionShown?: boolean } = {}): Promise<void> {
    const card = this.current.importCard;
    if (!card || card.busy) return;
    if (!card.analytics && !card.knowledge) {
      this.set({ importCard: { ...card, error: CHOOSE_USE } });
      return;
    }
    const token = this.cardToken;
    this.set({ importCard: { ...card, busy: true, error: '', progress: null } });
    const outcome = await runImport(card, {
      uploadKnowledgeFile: this.deps.uploadKnowledgeFile,
      onProgress: (progress) => {
        const open = this.current.importCard;
        if (token === this.cardToken && open) this.set({ importCard: { ...open, progress } });
      },
    });
    if (this.disposed || token !== this.cardToken) return;
    const open = this.current.importCard ?? card;
    if (!outcome.items.length) {
      this.set({
        importCard: { ...open, busy: false, progress: null, error: outcome.failures.join(' ') || NOTHING_IMPORTED },
      });
      return;
    }
    this.cardToken++;
    // A document has no rows or fields: its message says it was added, and no dataset card follows.
    const messages: ChatMessage[] = outcome.items.map((item) =>
      item.headers.length ? { role: 'assistant', content: itemMessage(item), datasetCard: item } : { role: 'assistant', content: itemMessage(item) },
    );
    if (outcome.failures.length) messages.push({ role: 'assistant', content: failureMessage(outcome.failures), error: true });
    this.set({
      importedItems: [...this.current.importedItems, ...outcome.items],
      lastFiles: [],
      messages: [...this.current.messages, ...messages],
      importCard: null,
    });
    if (card.question) {
      const context = importedItemsContext(outcome.items, new Set());
      for (const item of outcome.items) this.contextGiven.add(item.sourceName);
      await this.send(card.question, { context, filesOverride: [], skipGate: true, skipUserMessage: opts.questionShown });
    }
  }

  async askWithoutSaving(): Promise<void> {
    const card = this.current.importCard;
    if (!card || card.busy) return;
    const question = card.question || ASK_ONLY_QUESTION;
    const files = card.files.map((entry) => entry.file);
    this.cardToken++;
    this.set({ importCard: null, lastFiles: files });
    await this.send(question, { filesOverride: files, askOnly: true });
  }
}
