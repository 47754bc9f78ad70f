// The agent stream client: one question is one POST to /ai/chat, answered by a JSON object or,
// normally, by event lines that are read as they arrive and turned into callback calls. Never
// throws; every call ends in exactly one onComplete or onError (an "error" event after a
// completion still calls onError). Also strips the model's reasoning blocks from answer text.
import { API_URL, errorBody, errorCode, getAuthHeader } from '../services/api';
import { bytesOf, bytesToBase64, type LocalFile } from '../services/files';
import { serviceFetch } from '../services/serviceFetch';
import { organisationIdFor, resolveWorkspaceIdentity } from '../services/workspace';
import {
  CANCELLED_MESSAGE,
  completionOf,
  isCancellation,
  isRecord,
  nonEmptyText,
  readEventStream,
  readFailure,
  safely,
  type AgentStreamCallbacks,
  type Payload,
} from './eventLines';

export type { AgentEventType, AgentStreamCallbacks, ChatCompletion, ChatSource } from './eventLines';
export { readEventStream } from './eventLines';

export const NETWORK_MESSAGE = 'Could not reach the Velmora API. The desktop build needs this origin allowed by the API CORS policy.';
export const NO_STREAM_MESSAGE = 'No response stream from the API';
export const FILE_READ_MESSAGE = 'Could not read the attached files';

/** A file as the page holds it (a File, or any Blob given a name). */
export type { LocalFile };

export interface FileAttachment {
  name: string;
  mimeType: string;
  /** The whole content, standard base64 alphabet, no data-URL prefix, no line breaks. */
  base64: string;
}

/** A spreadsheet read by the page, analysed in this conversation only: its header row and data rows. */
export interface AttachedTable {
  name: string;
  headers: string[];
  rows: string[][];
  /** Rows the file has; more than `rows` when only the first were sent. */
  totalRows: number;
}

export interface AgentChatRequest {
  message: string;
  context?: string;
  temporary?: boolean;
  conversationId?: string | null;
  files?: LocalFile[];
  /** Sent after the members the exchange fixes, only when there are any. */
  tables?: AttachedTable[];
  signal?: AbortSignal;
  source?: string;
  workspaceId?: string;
  mode?: 'agent' | 'chat' | string;
  userId?: string;
  organisationId?: string;
}

// --- files -----------------------------------------------------------------------------------

async function attachment(file: LocalFile): Promise<FileAttachment> {
  const bytes = new Uint8Array(await bytesOf(file));
  return { name: file.name, mimeType: file.type || 'application/octet-stream', base64: bytesToBase64(bytes) };
}

// --- request ---------------------------------------------------------------------------------

async function requestBody(request: AgentChatRequest): Promise<{ headers: Record<string, string>; body: string }> {
  const [auth, identity, files] = await Promise.all([
    getAuthHeader(),
    resolveWorkspaceIdentity(),
    Promise.all((request.files ?? []).map(attachment)),
  ]);
  const userId = request.userId || identity.userId;
  let organisationId: string | undefined;
  if (request.organisationId !== undefined && request.organisationId !== null) organisationId = request.organisationId;
  else if (request.userId && request.userId !== identity.userId) organisationId = await organisationIdFor(request.userId);
  else organisationId = identity.organisationId;

  // Member order is part of the exchange.
  const body: Payload = {
    user_id: userId,
    message: request.message,
    context: request.context || '',
    temporary: request.temporary === true,
    conversationId: request.conversationId || null,
    workspaceId: request.workspaceId || '',
    source: request.source || 'chat',
  };
  if (organisationId !== undefined) body.organisationId = organisationId;
  if (files.length) body.files = files;
  body.mode = request.mode || 'chat';
  if (request.tables?.length) body.tables = request.tables;
  return { headers: { 'Content-Type': 'application/json', ...auth }, body: JSON.stringify(body) };
}

async function readJson(response: Response): Promise<Payload> {
  const text = await response.text();
  try {
    const parsed: unknown = JSON.parse(text);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function answerText(body: Payload): string {
  const data = isRecord(body.data) ? body.data : {};
  return nonEmptyText(body.answer) ?? nonEmptyText(body.message) ?? nonEmptyText(body.content) ?? nonEmptyText(data.answer) ?? '';
}

/** Asks the agent one question and reports the answer through the callbacks; never throws. */
export async function streamAgentChat(request: AgentChatRequest, callbacks: AgentStreamCallbacks): Promise<void> {
  const { signal } = request;
  const requested = request.conversationId || undefined;
  const fail = (message: string, code?: string) => safely(callbacks.onError, message, code);

  let prepared: { headers: Record<string, string>; body: string };
  try {
    prepared = await requestBody(request);
  } catch {
    // Only reading an attached file can fail here; nothing has been sent.
    fail(FILE_READ_MESSAGE);
    return;
  }
  const { headers, body } = prepared;

  let response: Response;
  try {
    // No 401 retry here: the answer may already be under way when a token turns stale.
    response = await serviceFetch(`${API_URL}/ai/chat`, { method: 'POST', headers, body, credentials: 'include', signal });
  } catch (err) {
    if (isCancellation(err, signal)) fail(CANCELLED_MESSAGE, 'ABORTED');
    else fail(NETWORK_MESSAGE, 'NETWORK');
    return;
  }

  try {
    if (!response.ok) {
      const body = await errorBody(response);
      fail(nonEmptyText(body.error) ?? `Request failed (${response.status})`, errorCode(body));
      return;
    }
    if ((response.headers.get('content-type') ?? '').includes('application/json')) {
      const body = await readJson(response);
      const text = answerText(body);
      if (text) safely(callbacks.onToken, text);
      safely(callbacks.onComplete, completionOf(body, requested, false));
      return;
    }
  } catch (err) {
    fail(...readFailure(err, signal));
    return;
  }
  if (!response.body) {
    fail(NO_STREAM_MESSAGE, 'NO_STREAM');
    return;
  }
  await readEventStream(response.body, callbacks, requested, signal);
}

// --- reasoning -------------------------------------------------------------------------------

const REASONING_MARKER = /<!--dify-deepseek-reasoning-->[\s\S]*?-->/gi;
const CLOSED_THINK = /<think(?:ing)?>[\s\S]*?<\/think(?:ing)?>/gi;
const UNCLOSED_THINK = /<think(?:ing)?>[\s\S]*$/i;
const STRAY_THINK_TAG = /<\/?think(?:ing)?>/gi;
const HTML_COMMENT = /<!--[\s\S]*?-->/g;
const EXTRA_BLANK_LINES = /\n{3,}/g;

/** Answer text without the model's reasoning blocks and comments; empty text for none. */
export function stripReasoning(text: string | null | undefined): string {
  if (!text) return '';
  return text
    .replace(REASONING_MARKER, '')
    .replace(CLOSED_THINK, '')
    .replace(UNCLOSED_THINK, '')
    .replace(STRAY_THINK_TAG, '')
    .replace(HTML_COMMENT, '')
    .replace(EXTRA_BLANK_LINES, '\n\n')
    .trim();
}
