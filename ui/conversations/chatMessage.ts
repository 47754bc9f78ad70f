// The message list's entry type, shared by the chat screen, the conversation store (which turns
// stored exchanges into messages) and the answer views. Types only; no state.
import type { RichResponse } from './richResponse';

export interface MessageSource {
  name: string;
  url?: string;
}

export interface MessageUsage {
  totalTokens?: number;
  elapsedMs?: number;
  [member: string]: unknown;
}

/** A request for a decision that came with an answer; its shape belongs to the decision cards. */
export type MessageInteraction = Record<string, unknown>;

export interface ChatMessage {
  role: 'user' | 'assistant';
  /** Plain text for the user, Markdown for the assistant. */
  content: string;
  sources?: MessageSource[];
  richResponse?: RichResponse | null;
  interaction?: MessageInteraction | null;
  usage?: MessageUsage | null;
  elapsedMs?: number | null;
  /** The message reports a failure or a stop. */
  error?: boolean;
  /** An imported item shown under an import message. */
  datasetCard?: unknown;
}
