// The decision gate in the chat: before a question that may change something goes to the agent,
// the decision service is asked; it answers with a decision for the user (a question with choices),
// an execution request (what to send and whether files may be kept), or nothing (the plain flow
// goes on). The choices of the decision card come back here. Writes the decision part of the
// chat's store and the local decision state; sending and importing are the controller's, reached
// through `DecisionHost`. Page thread.
import type {
  AttachmentDescriptor,
  ConversationState,
  EvaluationRequest,
  EvaluationResponse,
  ExecutionRequest,
  HistoryEntry,
} from '../decisions/decisionTypes';
import { writeDecisionState } from '../decisions/decisionStore';
import {
  CANCELLED_TEXT,
  DECISION_UNAVAILABLE,
  choiceFiles,
  filesByName,
  isDenied,
  reattachNotice,
  sendFilesFor,
  uploadFlagFor,
} from '../decisions/gate';
import { HISTORY_LENGTH } from '../decisions/decisionService';
import type { LocalFile } from '../../services/files';
import { userMessageText, type ChatStore, type Send, type SendOptions } from './chatStore';

export interface DecisionDeps {
  evaluateConversation: (request: EvaluationRequest) => Promise<EvaluationResponse | null>;
  describeAttachment: (file: LocalFile) => Promise<AttachmentDescriptor>;
  now: () => number;
}

export interface DecisionHost {
  /** The conversation the route shows, or none for a new chat. */
  routeId(): string | null;
  send: Send;
  /** Files the user chose to keep: stored first, then the request's question is asked. */
  importChosen(files: LocalFile[], request: ExecutionRequest, state: ConversationState | null, label: string): Promise<void>;
}

/** What the gate decided for one question: 'ended' when a decision was asked, null when the service did not answer. */
export type GateOutcome = 'ended' | null | { message: string; sendFiles: LocalFile[]; upload: boolean; denied: boolean };

export class DecisionFlow {
  constructor(
    private readonly store: ChatStore,
    private readonly deps: DecisionDeps,
    private readonly host: DecisionHost,
  ) {}

  /** The last messages, as the decision service reads the conversation. */
  history(): HistoryEntry[] {
    return this.store.state.messages.slice(-HISTORY_LENGTH).map(({ role, content }) => ({ role, content }));
  }

  async gate(typed: string, files: readonly LocalFile[], options: SendOptions): Promise<GateOutcome> {
    const store = this.store;
    const routeId = this.host.routeId();
    store.set({ evaluating: true });
    let descriptors: AttachmentDescriptor[];
    try {
      descriptors = files.length
        ? await Promise.all(files.map((file) => this.deps.describeAttachment(file)))
        : store.state.pendingDescriptors;
    } catch {
      descriptors = [];
    }
    const s = store.state;
    const response = await this.deps.evaluateConversation({
      message: typed,
      conversationId: routeId ?? undefined,
      mode: s.mode,
      attachments: descriptors,
      sources: s.sources,
      state: s.decisionState,
      history: this.history(),
    });
    store.set({ evaluating: false });
    if (store.disposed) return 'ended';
    if (!response) return null;

    const state = response.state ?? null;
    const decision = response.decision ?? null;
    store.set({ decisionState: state, latestState: state });
    writeDecisionState(routeId, state, decision, options.skipUserMessage ? undefined : userMessageText(options, typed, files));
    const pendingFiles = files.length ? filesByName(files) : store.state.pendingFiles;
    const pendingDescriptors = descriptors.length ? descriptors : store.state.pendingDescriptors;

    if (decision) {
      const messages = options.skipUserMessage
        ? store.state.messages
        : [
            ...store.state.messages,
            { role: 'user' as const, content: userMessageText(options, typed, files) },
            { role: 'assistant' as const, content: decision.question },
          ];
      store.set({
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
    store.set({ decision: null, pendingFiles, pendingDescriptors });
    return {
      message: request?.message ?? '',
      sendFiles: sendFilesFor(request, pendingFiles, files),
      upload: uploadFlagFor(state, request),
      denied: isDenied(state),
    };
  }

  dismiss(): void {
    this.store.set({ decision: null });
  }

  /** A choice on the decision card (an option's id, or free text as the option) with its label. */
  async choose(id: string, label: string): Promise<void> {
    const store = this.store;
    const s = store.state;
    if (s.evaluating || s.sending || store.disposed) return;
    const routeId = this.host.routeId();
    const pending = s.pendingFiles;
    store.set({ evaluating: true, answerStart: this.deps.now() });
    const response = await this.deps.evaluateConversation({
      message: '',
      option: id,
      conversationId: routeId ?? undefined,
      mode: s.mode,
      attachments: s.pendingDescriptors,
      sources: s.sources,
      state: s.decisionState,
      history: this.history(),
    });
    store.set({ evaluating: false });
    if (store.disposed) return;
    if (!response) {
      store.set({ answerStart: null, notice: DECISION_UNAVAILABLE });
      return;
    }
    const state = response.state ?? null;
    const decision = response.decision ?? null;
    store.set({ decisionState: state, latestState: state });
    writeDecisionState(routeId, state, decision, label);
    if (decision) {
      store.set({
        messages: [...store.state.messages, { role: 'user', content: label }, { role: 'assistant', content: decision.question }],
        decision,
        answerStart: null,
      });
      return;
    }
    store.set({ decision: null });
    const request = response.execution_request;
    if (!request || isDenied(state)) {
      store.set({
        messages: [...store.state.messages, { role: 'user', content: label }, { role: 'assistant', content: CANCELLED_TEXT }],
        pendingFiles: new Map(),
        pendingDescriptors: [],
        attachments: [],
        answerStart: null,
      });
      return;
    }
    const { files, missing } = choiceFiles(request, pending);
    if (missing) {
      store.set({ answerStart: null, notice: reattachNotice(missing) });
      return;
    }
    const upload = uploadFlagFor(state, request);
    if (upload && files.length) {
      await this.host.importChosen(files, request, state, label);
      return;
    }
    await this.host.send(request.message ?? '', { filesOverride: files, skipGate: true, userMessage: label, allowUpload: upload });
  }
}
