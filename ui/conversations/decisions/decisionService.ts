// Calls of the decision service: evaluate a question or a choice, read a conversation's state,
// report how its last agent request ended. None of them fails: the chat falls back to its plain
// flow when the service cannot answer.
import { apiGet, apiPost, apiPut } from '../../services/api';
import type { ConversationState, EvaluationRequest, EvaluationResponse } from './decisionTypes';

export const EVALUATE_UNAVAILABLE_WARNING = '[conversation] evaluate unavailable, using legacy flow';
export const HISTORY_LENGTH = 8;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The request body, members in the order the service documents, absent ones left out. */
export function evaluationBody(request: EvaluationRequest): Record<string, unknown> {
  const body: Record<string, unknown> = { message: request.message };
  if (request.option !== undefined && request.option !== '') body.option = request.option;
  if (request.conversationId) body.conversationId = request.conversationId;
  body.workspaceId = 'all';
  body.mode = request.mode || 'agent';
  body.attachments = request.attachments ?? [];
  body.sources = request.sources ?? [];
  if (request.state) body.state = request.state;
  body.history = (request.history ?? []).slice(-HISTORY_LENGTH).map(({ role, content }) => ({ role, content }));
  return body;
}

export async function evaluateConversation(request: EvaluationRequest): Promise<EvaluationResponse | null> {
  try {
    const answer = await apiPost<unknown>('/conversation/evaluate', evaluationBody(request));
    if (!isRecord(answer)) throw new Error('not an object');
    return answer as EvaluationResponse;
  } catch {
    console.warn(EVALUATE_UNAVAILABLE_WARNING);
    return null;
  }
}

export async function loadConversationState(conversationId: string): Promise<ConversationState | null> {
  try {
    const answer = await apiGet<unknown>(`/conversation/state/${encodeURIComponent(conversationId)}`);
    return isRecord(answer) && isRecord(answer.state) ? (answer.state as ConversationState) : null;
  } catch {
    return null;
  }
}

export async function reportExecutionStatus(conversationId: string, status: 'completed' | 'failed'): Promise<void> {
  try {
    await apiPut(`/conversation/state/${encodeURIComponent(conversationId)}`, { execution_status: status });
  } catch {
    // The status only helps the service's bookkeeping; the answer is already on screen.
  }
}
