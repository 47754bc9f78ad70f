// The chat screen's state and its one writer: every part of the chat (the answer stream, the
// decision gate, the import flow and the controller that joins them) reads and patches the same
// store, and the screen subscribes to it. Page thread; after `dispose` every patch is dropped, so a
// result that arrives after the screen closed changes nothing.
import type { ConversationState, Decision, Interaction, SourceSummary } from '../decisions/decisionTypes';
import type { AttachmentDescriptor } from '../decisions/decisionTypes';
import type { ImportedItem, PendingImport } from '../../data';
import type { LocalFile } from '../../services/files';
import { DEFAULT_SUGGESTIONS, type ChatMessage, type ChatMode, type Finding, type Plan, type ToolProgress } from './chatTypes';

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

/** How one question is sent; each part of the chat passes these on to the controller's `send`. */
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

/** Sends a question through the whole pipeline (gate, import card, stream); the controller's. */
export type Send = (text?: string, options?: SendOptions) => Promise<void>;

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

/** The user's line for a question: the label of a choice, the typed text, else the files' names. */
export function userMessageText(options: SendOptions, typed: string, files: readonly LocalFile[]): string {
  return options.userMessage || typed || `Attached: ${files.map((file) => file.name).join(', ')}`;
}

function lastUserContent(messages: readonly ChatMessage[]): string {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i].content;
  return '';
}

type Listener = () => void;

export class ChatStore {
  private current: ChatState = initialChatState();
  private readonly listeners = new Set<Listener>();
  private closed = false;

  get state(): ChatState {
    return this.current;
  }

  get disposed(): boolean {
    return this.closed;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChatState => this.current;

  set(patch: Partial<ChatState>): void {
    if (this.closed) return;
    const next = { ...this.current, ...patch };
    // Regenerate works on a reloaded conversation: its last question is the last user message.
    if (patch.messages && !next.lastQuestion) next.lastQuestion = lastUserContent(next.messages);
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }

  dispose(): void {
    this.closed = true;
    this.listeners.clear();
  }
}
