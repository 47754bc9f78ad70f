// Reader of the agent's event lines ("event:" / "data:" lines in the manner of Server-Sent
// Events) turned into callback calls. Driven by any source of byte chunks, so it runs the same
// over a fetch body, a test's chunks or the benchmark. Borrows the callbacks for one read;
// page-thread only, one read at a time per call, no state kept between reads.

export const CANCELLED_MESSAGE = 'Request cancelled';
export const STREAM_MESSAGE = 'Stream interrupted';
export const AGENT_ERROR_MESSAGE = 'The agent returned an error';

/** Agent events that reach `onEvent` with their whole payload. */
export const AGENT_EVENTS = [
  'session.started',
  'plan.created',
  'tool.progress',
  'finding.created',
  'interaction.required',
  'session.completed',
] as const;
export type AgentEventType = (typeof AGENT_EVENTS)[number];
const agentEvents = new Set<string>(AGENT_EVENTS);

export type Payload = Record<string, unknown>;

export type ChatSource = string | { name?: string; url?: string; [member: string]: unknown };

export interface ChatCompletion {
  conversationId: string;
  sources?: ChatSource[];
  toolResults?: unknown;
  usage?: ({ totalTokens?: number; elapsedMs?: number } & Record<string, unknown>) | null;
  elapsedMs?: number | null;
  agents?: unknown[];
  richResponse?: Record<string, unknown> | null;
  interaction?: Record<string, unknown> | null;
}

export interface AgentStreamCallbacks {
  onThinking?: () => void;
  onToolStart?: (tool: string) => void;
  onToolComplete?: (tool: string, success: boolean) => void;
  onEvent?: (type: AgentEventType, payload: Payload) => void;
  onPlan?: (tools: unknown[], maxIterations: number | undefined) => void;
  onProgress?: (
    tool: string | undefined,
    status: string | undefined,
    ok: boolean | undefined,
    elapsedMs: number | undefined,
    error: string | undefined,
  ) => void;
  onFinding?: (title: string | undefined, severity: string | undefined, status: string | undefined, tool: string | undefined) => void;
  onToken?: (text: string) => void;
  onComplete?: (completion: ChatCompletion) => void;
  onError?: (message: string, code?: string) => void;
}

export function isRecord(value: unknown): value is Payload {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
export type ByteSource = ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

export function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The code member of an error payload, as text (the reader depends on nothing outside this folder). */
function codeOf(payload: Payload): string | undefined {
  const code = payload.code;
  if (typeof code === 'string') return code;
  return typeof code === 'number' ? String(code) : undefined;
}

/** Conversation id of a completion: the payload's own, else the request's, else empty. */
export function completionConversationId(payload: Payload, requested: string | undefined): string {
  return nonEmptyText(payload.conversationId) ?? nonEmptyText(payload.conversation_id) ?? requested ?? '';
}

/** Cancellation shows up as the signal, the web view's AbortError or the shell's own text. */
export function isCancellation(err: unknown, signal?: AbortSignal): boolean {
  if (signal?.aborted) return true;
  if (!(err instanceof Error) && !(typeof DOMException !== 'undefined' && err instanceof DOMException)) return false;
  const failure = err as Error;
  return failure.name === 'AbortError' || failure.message === CANCELLED_MESSAGE;
}

/** The message and code of a failure while sending was done: cancellation, else a broken stream. */
export function readFailure(err: unknown, signal?: AbortSignal): [string, string] {
  if (isCancellation(err, signal)) return [CANCELLED_MESSAGE, 'ABORTED'];
  return [nonEmptyText((err as Error | undefined)?.message) ?? STREAM_MESSAGE, 'STREAM'];
}

/**
 * Calls a caller's callback so that a fault in screen code cannot break the one-ending promise of
 * the reader; the fault goes to the console instead.
 */
export function safely<A extends unknown[]>(fn: ((...args: A) => void) | undefined, ...args: A): void {
  if (!fn) return;
  try {
    fn(...args);
  } catch (err) {
    console.error('agent stream callback failed', err);
  }
}

/**
 * The state of one read: which event name is in force, whether the answer has completed or
 * failed, and how long the answer text is so far (snapshots are compared by length only, so
 * the text itself need not be kept). Exactly one of complete/fail ends a read;
 * an "error" event after a completion still fails it, and nothing is reported after a failure.
 */
export class EventLineReader {
  private buffer = '';
  private eventName = '';
  private completed = false;
  private failed = false;
  private answerLength = 0;
  private readonly decoder = new TextDecoder('utf-8');

  constructor(
    private readonly callbacks: AgentStreamCallbacks,
    private readonly conversationId: string | undefined,
    private readonly signal?: AbortSignal,
  ) {}

  /** True once a completion or a failure has been reported. */
  get ended(): boolean {
    return this.completed || this.failed;
  }

  /**
   * Decodes one block (characters split across blocks are joined) and handles its complete lines.
   * Throws "Request cancelled" once the signal has fired; the rest of the block is not handled.
   */
  push(chunk: Uint8Array): void {
    const text = this.decoder.decode(chunk, { stream: true });
    let newline = text.indexOf('\n');
    if (newline < 0) {
      this.buffer += text;
      return;
    }
    // Only the new text is scanned, so a huge line arriving in many blocks costs linear time.
    this.line(this.buffer + text.slice(0, newline));
    this.buffer = '';
    let start = newline + 1;
    while ((newline = text.indexOf('\n', start)) >= 0) {
      this.line(text.slice(start, newline));
      start = newline + 1;
    }
    this.buffer = text.slice(start);
  }

  /** The source has ended: an unfinished last line is dropped; a read without completion completes. */
  end(): void {
    this.buffer = '';
    if (!this.ended) {
      this.completed = true;
      safely(this.callbacks.onComplete, { conversationId: this.conversationId ?? '' });
    }
  }

  /** Reading failed; reported unless the read has already ended. */
  fail(message: string, code?: string): void {
    if (this.failed) return;
    this.failed = true;
    safely(this.callbacks.onError, message, code);
  }

  private line(raw: string): void {
    // A caller that cancels from inside a callback hears nothing more of this answer.
    if (this.signal?.aborted) throw new Error(CANCELLED_MESSAGE);
    const line = raw.charCodeAt(raw.length - 1) === 13 ? raw.slice(0, -1) : raw;
    if (line.startsWith('data:')) this.data(line.slice(5));
    else if (line.startsWith('event:')) this.eventName = line.slice(6).trim();
  }

  /** The rest of a data line after "data:", not yet trimmed. */
  private data(rest: string): void {
    let parsed: unknown;
    try {
      // JSON allows the usual padding around a value, so trimming first is needed only for the
      // rare line that fails; the common line is parsed without a copy.
      parsed = JSON.parse(rest);
    } catch {
      const text = rest.trim();
      if (!text || text.length === rest.length) return;
      try {
        parsed = JSON.parse(text);
      } catch {
        return;
      }
    }
    // A JSON value that is not an object carries no members, like a payload without any.
    const payload: Payload = isRecord(parsed) ? parsed : {};
    const type = nonEmptyText(payload.type) ?? nonEmptyText(payload.event) ?? this.eventName;
    this.dispatch(type, payload);
  }

  private dispatch(type: string, payload: Payload): void {
    const cb = this.callbacks;
    switch (type) {
      case 'message':
      case 'token':
      case 'delta': {
        // Text pieces still count after a completion: the service may trail text behind "done".
        const content = nonEmptyText(payload.content);
        if (content) {
          this.answerLength += content.length;
          safely(cb.onToken, content);
        }
        return;
      }
      case 'thinking':
        safely(cb.onThinking);
        return;
      case 'tool_start':
        safely(cb.onToolStart, payload.tool as string);
        return;
      case 'tool_complete': {
        const success = payload.success;
        const ok = success !== undefined && success !== false && success !== 0 && success !== null && success !== '';
        safely(cb.onToolComplete, payload.tool as string, ok);
        return;
      }
      case 'complete':
      case 'done':
        if (this.ended) return;
        this.completed = true;
        safely(cb.onComplete, completionOf(payload, this.conversationId, true));
        return;
      case 'error':
        this.completed = true;
        this.fail(nonEmptyText(payload.error) ?? AGENT_ERROR_MESSAGE, codeOf(payload));
        return;
    }
    if (agentEvents.has(type)) {
      safely(cb.onEvent, type as AgentEventType, payload);
      if (type === 'plan.created') {
        safely(cb.onPlan, Array.isArray(payload.tools) ? payload.tools : [], payload.maxIterations as number | undefined);
      } else if (type === 'tool.progress') {
        safely(
          cb.onProgress,
          payload.tool as string | undefined,
          payload.status as string | undefined,
          payload.ok as boolean | undefined,
          payload.elapsedMs as number | undefined,
          payload.error as string | undefined,
        );
      } else if (type === 'finding.created') {
        safely(
          cb.onFinding,
          payload.title as string | undefined,
          payload.severity as string | undefined,
          payload.status as string | undefined,
          payload.tool as string | undefined,
        );
      }
      return;
    }
    // Anything else carrying an answer is a snapshot of the whole answer so far.
    const snapshot = nonEmptyText(payload.answer);
    if (snapshot && !this.ended && snapshot.length > this.answerLength) {
      safely(cb.onToken, snapshot.slice(this.answerLength));
      this.answerLength = snapshot.length;
    }
  }
}

/**
 * The completion a payload describes. The JSON answer carries the shared members only; a stream
 * completion adds the tool results and agents.
 */
export function completionOf(payload: Payload, requested: string | undefined, streamed: boolean): ChatCompletion {
  const completion: ChatCompletion = { conversationId: completionConversationId(payload, requested) };
  if (payload.sources !== undefined && payload.sources !== null) completion.sources = payload.sources as ChatCompletion['sources'];
  if (streamed) completion.toolResults = payload.toolResults;
  completion.usage = (payload.usage as ChatCompletion['usage']) ?? null;
  completion.elapsedMs = (payload.elapsedMs as number) ?? null;
  if (streamed) completion.agents = Array.isArray(payload.agents) ? payload.agents : [];
  completion.richResponse = (payload.richResponse as ChatCompletion['richResponse']) ?? null;
  completion.interaction = (payload.interaction as ChatCompletion['interaction']) ?? null;
  return completion;
}

type ChunkPuller = { next(): Promise<IteratorResult<Uint8Array>>; close(): void };

/** One way to pull chunks from either kind of source (not every web view iterates its streams). */
function puller(source: ByteSource): ChunkPuller {
  if (typeof (source as ReadableStream<Uint8Array>).getReader === 'function') {
    const reader = (source as ReadableStream<Uint8Array>).getReader();
    return {
      next: () => reader.read() as Promise<IteratorResult<Uint8Array>>,
      close: () => void reader.cancel().catch(() => undefined),
    };
  }
  const iterator = (source as AsyncIterable<Uint8Array>)[Symbol.asyncIterator]();
  return {
    next: () => iterator.next(),
    close: () => void iterator.return?.()?.catch?.(() => undefined),
  };
}

/**
 * Reads a byte source to its end and reports through the callbacks. Never throws: it resolves
 * once exactly one completion or failure has been reported (plus a trailing "error" event).
 * The cancel signal is watched here as well as by the source: a fetch body need not notice its
 * own cancellation (data already buffered keeps coming, or a pending read never settles).
 */
export async function readEventStream(
  source: ByteSource,
  callbacks: AgentStreamCallbacks,
  conversationId: string | undefined,
  signal?: AbortSignal,
): Promise<void> {
  const reader = new EventLineReader(callbacks, conversationId, signal);
  const chunks = puller(source);
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => reject(new Error(CANCELLED_MESSAGE));
    if (signal?.aborted) onAbort();
    else signal?.addEventListener('abort', onAbort, { once: true });
  });
  aborted.catch(() => undefined);
  try {
    for (;;) {
      const { done, value } = await (signal ? Promise.race([chunks.next(), aborted]) : chunks.next());
      if (done) break;
      reader.push(value);
    }
    if (signal?.aborted) throw new Error(CANCELLED_MESSAGE);
  } catch (err) {
    chunks.close();
    // After a completion the answer stands; a late break of the connection is not an error.
    if (!reader.ended) reader.fail(...readFailure(err, signal));
    return;
  } finally {
    if (onAbort) signal?.removeEventListener('abort', onAbort);
  }
  reader.end();
}
