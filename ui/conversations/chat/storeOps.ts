// Reading a stored conversation back as chat messages. Interim until the conversation store is
// merged: the same request and record rules, kept small.
import { API_URL, getAuthHeader } from '../../services/api';
import { serviceFetch } from '../../services/serviceFetch';
import type { ChatMessage } from './chatTypes';
import { normaliseSources } from './chatTypes';

function decoded(value: unknown): Record<string, unknown> | null {
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export async function loadConversationMessages(conversationId: string): Promise<ChatMessage[]> {
  const headers = { 'Content-Type': 'application/json', ...(await getAuthHeader()) };
  const response = await serviceFetch(`${API_URL}/ai/chat/messages?conversationId=${encodeURIComponent(conversationId)}`, {
    method: 'GET',
    headers,
    credentials: 'include',
  });
  if (!response.ok) throw new Error(`Failed to load messages (${response.status})`);
  let body: Record<string, unknown> = {};
  try {
    body = decoded(await response.text()) ?? {};
  } catch {
    body = {};
  }
  const records = Array.isArray(body.data) ? body.data : Array.isArray(body.messages) ? body.messages : [];
  const messages: ChatMessage[] = [];
  for (const record of records as Record<string, unknown>[]) {
    if (typeof record.query === 'string' && record.query) messages.push({ role: 'user', content: record.query });
    if (typeof record.answer === 'string' && record.answer) {
      const richResponse = decoded(record.richResponse);
      const usage = decoded(record.usage);
      messages.push({
        role: 'assistant',
        content: record.answer,
        sources: normaliseSources(record.sources),
        richResponse,
        interaction: (richResponse?.interaction as ChatMessage['interaction']) ?? null,
        usage,
        elapsedMs: typeof usage?.elapsedMs === 'number' ? usage.elapsedMs : null,
      });
    }
  }
  return messages;
}
