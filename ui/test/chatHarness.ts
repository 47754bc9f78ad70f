// A chat controller with scripted dependencies for the chat's unit tests: the agent stream is a
// script the test writes, everything else a recording fake. The import card runs the data room's
// import over `importOps`, which the test may script (the real file profiler by default).
import { vi } from 'vitest';
import { fileImports, profileFile, type ImportOperations } from '../data';
import type { AgentChatRequest, AgentStreamCallbacks } from '../conversations/agentStream';
import { ChatController, type ChatDeps } from '../conversations/chat/chatController';
import type { ChatMessage } from '../conversations/chat/chatTypes';
import type { EvaluationRequest, EvaluationResponse } from '../conversations/decisions/decisionTypes';
import type { LocalFile } from '../services/files';

export type StreamScript = (request: AgentChatRequest, callbacks: AgentStreamCallbacks) => void | Promise<void>;

export interface Harness {
  chat: ChatController;
  deps: ChatDeps;
  importOps: { [K in keyof ImportOperations]: ReturnType<typeof vi.fn<ImportOperations[K]>> };
  requests: AgentChatRequest[];
  evaluations: EvaluationRequest[];
  navigations: { path: string; replace: boolean }[];
  statuses: [string, string][];
  settingsWritten: [string, unknown, unknown][];
  /** Display refreshes waiting to run. */
  frames: (() => void)[];
  /** Sets how the next agent requests are answered. */
  script(stream: StreamScript): void;
  evaluate(answer: (request: EvaluationRequest) => EvaluationResponse | null): void;
}

export function file(name: string, size = 10, type = ''): LocalFile {
  const blob = new Blob(['x'.repeat(Math.min(size, 64))], { type });
  Object.defineProperty(blob, 'size', { value: size });
  return Object.assign(blob, { name }) as LocalFile;
}

export const flush = () => new Promise((settle) => setTimeout(settle, 0));

export function harness(overrides: Partial<ChatDeps> = {}, opts: { routeId?: string | null; verified?: boolean } = {}): Harness {
  const requests: AgentChatRequest[] = [];
  const evaluations: EvaluationRequest[] = [];
  const navigations: { path: string; replace: boolean }[] = [];
  const statuses: [string, string][] = [];
  const settingsWritten: [string, unknown, unknown][] = [];
  let stream: StreamScript = (_request, callbacks) => {
    callbacks.onToken?.('Answer');
    callbacks.onComplete?.({ conversationId: 'conv-1' });
  };
  let evaluateAnswer: (request: EvaluationRequest) => EvaluationResponse | null = () => null;
  const session = new Map<string, string>();
  const frames: (() => void)[] = [];
  const importOps: Harness['importOps'] = {
    profileFile: vi.fn<ImportOperations['profileFile']>(profileFile),
    listDataSources: vi.fn<ImportOperations['listDataSources']>(async () => []),
    importFileAsDataSource: vi.fn<ImportOperations['importFileAsDataSource']>(async () => {
      throw new Error('No import was scripted.');
    }),
    uploadKnowledgeFile: vi.fn<ImportOperations['uploadKnowledgeFile']>(async () => ({})),
  };
  const deps: ChatDeps = {
    streamAgentChat: async (request, callbacks) => {
      requests.push(request);
      await stream(request, callbacks);
    },
    loadConversationMessages: vi.fn(async (): Promise<ChatMessage[]> => []),
    evaluateConversation: async (request) => {
      evaluations.push(request);
      return evaluateAnswer(request);
    },
    loadConversationState: vi.fn(async () => null),
    reportExecutionStatus: async (id, status) => {
      statuses.push([id, status]);
    },
    currentUserId: async () => 'user-1',
    organisationIdFor: async () => 'org-1',
    getSetting: vi.fn(async (_key, _scope, fallback) => fallback) as ChatDeps['getSetting'],
    setSetting: async (key, value, scope) => {
      settingsWritten.push([key, value, scope]);
    },
    listDataSources: async () => [],
    takeHandedFiles: () => [],
    describeAttachment: async (f) => ({
      name: f.name,
      kind: 'other',
      mimeType: f.type || 'application/octet-stream',
      size: f.size,
      contexts: [],
    }),
    imports: fileImports({
      profileFile: (f) => importOps.profileFile(f),
      listDataSources: () => importOps.listDataSources(),
      importFileAsDataSource: (...args) => importOps.importFileAsDataSource(...args),
      uploadKnowledgeFile: (f) => importOps.uploadKnowledgeFile(f),
    }),
    verificationApplies: () => opts.verified === false,
    session: { get: (key) => session.get(key) ?? null, set: (key, value) => void session.set(key, value) },
    navigate: (path, { replace }) => {
      navigations.push({ path, replace });
    },
    // Display refreshes run at the end of the current task, like a frame after a burst of pieces.
    scheduleFrame: (callback) => {
      frames.push(callback);
      queueMicrotask(() => frames.splice(0).forEach((run) => run()));
      return frames.length;
    },
    cancelFrame: () => {},
    now: () => Date.now(),
    ...overrides,
  };
  const chat = new ChatController(deps);
  chat.open(opts.routeId ?? null);
  return {
    chat,
    deps,
    importOps,
    requests,
    evaluations,
    navigations,
    statuses,
    settingsWritten,
    frames,
    script: (next) => {
      stream = next;
    },
    evaluate: (answer) => {
      evaluateAnswer = answer;
    },
  };
}

export function contents(chat: ChatController): string[] {
  return chat.state.messages.map((message) => `${message.role}: ${message.content}`);
}
