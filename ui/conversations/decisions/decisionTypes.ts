// The shapes exchanged with the decision service and the agent's requests for input. The service
// owns the conversation state: the page reads three of its members and passes the rest back
// unchanged.
import type { AttachmentDescriptor } from '../../data';

export interface ConversationState {
  unresolved_questions?: unknown[];
  approval_state?: string;
  selected_options?: { usage?: string; [member: string]: unknown };
  [member: string]: unknown;
}

export interface DecisionOption {
  id: string;
  label: string;
  description?: string;
}

export interface Decision {
  question: string;
  detail?: string;
  options: DecisionOption[];
  allowFreeText?: boolean;
}

export interface ExecutionRequest {
  message?: string;
  files_required?: string[];
  contexts?: string[];
}

/** One attached file as the decision service sees it (described by the data room). */
export type { AttachmentDescriptor };

export interface SourceSummary {
  name: string;
  structured: boolean;
}

export interface HistoryEntry {
  role: 'user' | 'assistant';
  content: string;
}

export interface EvaluationRequest {
  message: string;
  option?: string;
  conversationId?: string;
  mode?: string;
  attachments: AttachmentDescriptor[];
  sources: SourceSummary[];
  state?: ConversationState | null;
  history: HistoryEntry[];
}

export interface EvaluationResponse {
  state?: ConversationState | null;
  decision?: Decision | null;
  execution_request?: ExecutionRequest | null;
}

export type InteractionKind = 'integration_setup' | 'approval' | 'text' | 'choice';

/** A request of the agent for input while it answers. */
export interface Interaction {
  kind: InteractionKind | string;
  question: string;
  options?: string[];
  integration?: Record<string, unknown> | null;
  [member: string]: unknown;
}

/** The option id that marks the cancelling choice of a decision. */
export const CANCEL_OPTION_ID = 'confirm:cancel';
