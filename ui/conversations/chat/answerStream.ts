// The live answer: one agent request at a time, its thinking, tools, plan, progress and findings
// shown as they arrive, the text redrawn at most once per display frame, then the completion, an
// error, a stop, or the recovery of an answer the service stored before the stream broke. Writes
// only the live-answer part of the chat's store; what a stored answer means for the conversation
// (its address, the decision state) is the controller's, told through `reached`. Page thread.
import type { AgentChatRequest, AgentStreamCallbacks, AttachedTable, ChatCompletion } from '../agentStream';
import { stripReasoning } from '../agentStream';
import { interactionFromEvent, interactionOf } from '../decisions/interaction';
import type { LocalFile } from '../../services/files';
import type { ChatStore } from './chatStore';
import { INCOMPLETE_ANSWER, MAX_FINDINGS, STOPPED, normaliseSources, type ChatMessage, type ChatMode } from './chatTypes';
import { errorAnswer } from './errorText';

export interface StreamDeps {
  streamAgentChat: (request: AgentChatRequest, callbacks: AgentStreamCallbacks) => Promise<void>;
  loadConversationMessages: (id: string) => Promise<ChatMessage[]>;
  reportExecutionStatus: (id: string, status: 'completed' | 'failed') => Promise<void>;
  scheduleFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  now: () => number;
  /** An answer finished; the screen decides whether the user was away long enough to be told. */
  answerFinished?: (conversationId: string, tookMs: number) => void;
}

/** One question for the agent, with what goes with it. */
export interface AnswerRequest {
  prompt: string;
  context: string;
  inline: LocalFile[];
  /** The files are for this answer only. */
  temporary: boolean;
  tables: AttachedTable[];
  /** The conversation the route shows, or none for a new chat. */
  routeId: string | null;
  mode: ChatMode;
}

/** The service stored an answer in conversation `id` (asked from `routeId`). */
export type Reached = (id: string, routeId: string | null) => void;

export function totalTokensOf(usage: unknown): number {
  const total = (usage as { totalTokens?: unknown } | null | undefined)?.totalTokens;
  return typeof total === 'number' && Number.isFinite(total) ? total : 0;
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

export class AnswerStream {
  private abort: AbortController | null = null;
  private request: RunningRequest | null = null;

  constructor(
    private readonly store: ChatStore,
    private readonly deps: StreamDeps,
    private readonly reached: Reached,
  ) {}

  stop(): void {
    this.abort?.abort();
  }

  /** Leaves the running request without a word: nothing it still reports reaches the screen. */
  detach(): void {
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

  async run(ask: AnswerRequest): Promise<void> {
    const store = this.store;
    store.set({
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
    const routeId = ask.routeId;
    const request: RunningRequest = {
      finished: false,
      detached: false,
      text: '',
      frame: null,
      prompt: ask.prompt,
      startedAt: this.deps.now(),
      knownId: routeId ?? '',
      recovering: false,
    };
    this.request = request;
    const live = () => !request.finished && !store.disposed;

    const finish = (message?: ChatMessage) => {
      if (request.finished || store.disposed) return;
      request.finished = true;
      if (request.frame !== null) this.deps.cancelFrame(request.frame);
      request.frame = null;
      store.set({
        messages: message ? [...store.state.messages, message] : store.state.messages,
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
      onThinking: () => live() && store.set({ thinking: true }),
      onToolStart: (tool) => {
        if (!live()) return;
        const active = store.state.activeTools;
        store.set({ thinking: false, activeTools: active.includes(tool) ? active : [...active, tool] });
      },
      onToolComplete: (tool) => live() && store.set({ activeTools: store.state.activeTools.filter((name) => name !== tool) }),
      onPlan: (tools, maxIterations) => live() && store.set({ plan: { tools, maxIterations } }),
      onProgress: (tool, status, ok, elapsedMs) => {
        if (!live() || !tool) return;
        store.set({ progress: { ...store.state.progress, [tool]: { status, ok, elapsedMs } } });
      },
      onFinding: (title, severity, status, tool) => {
        if (!live() || !title) return;
        if (store.state.findings.some((finding) => finding.title === title)) return;
        store.set({ findings: [...store.state.findings, { title, severity, status, tool }].slice(0, MAX_FINDINGS) });
      },
      onToken: (piece) => {
        if (!live()) return;
        const first = request.text === '';
        request.text += piece;
        if (first) store.set({ thinking: false });
        if (request.frame === null) {
          request.frame = this.deps.scheduleFrame(() => {
            request.frame = null;
            if (live()) store.set({ streamingText: request.text });
          });
        }
      },
      onEvent: (type, payload) => {
        if (!live()) return;
        if (type === 'session.started' && typeof payload.conversationId === 'string' && payload.conversationId) {
          request.knownId = payload.conversationId;
        }
        if (type === 'interaction.required') store.set({ interaction: interactionFromEvent(payload) });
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
        message: ask.prompt,
        context: ask.context,
        temporary: ask.temporary,
        conversationId: routeId ?? undefined,
        files: ask.inline,
        tables: ask.tables,
        signal: abort.signal,
        source: 'velmora-agent',
        workspaceId: 'all',
        mode: ask.mode,
      },
      callbacks,
    );
    if (!request.finished && !request.recovering && !store.disposed) {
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
    this.store.set({
      sessionTokens: this.store.state.sessionTokens + (tokens > 0 ? tokens : 0),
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
    this.reached(completion.conversationId, routeId);
    this.deps.answerFinished?.(completion.conversationId || routeId || '', this.deps.now() - request.startedAt);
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
      if (
        last >= 1 &&
        stored[last].role === 'assistant' &&
        stored[last - 1].role === 'user' &&
        stored[last - 1].content === request.prompt
      ) {
        answer = stored[last];
      }
    } catch {
      answer = undefined;
    }
    if (request.detached || this.store.disposed) return;
    if (!answer) {
      finish({ role: 'assistant', content: errorAnswer(message, code), error: true });
      return;
    }
    this.store.set({ sessionTokens: this.store.state.sessionTokens + Math.max(0, totalTokensOf(answer.usage)) });
    finish(answer);
    this.reached(id, routeId);
  }
}
