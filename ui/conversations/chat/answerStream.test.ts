import { describe, expect, it } from 'vitest';
import type { AgentChatRequest, AgentStreamCallbacks } from '../agentStream';
import { AnswerStream, type AnswerRequest } from './answerStream';
import type { ChatMessage } from './chatTypes';
import { ChatStore } from './chatStore';

type Script = (callbacks: AgentStreamCallbacks, request: AgentChatRequest) => void | Promise<void>;

/** The answer stream alone: its own store, a scripted agent, frames the test runs by hand. */
function stream(script: Script, stored: ChatMessage[] = []) {
  const store = new ChatStore();
  const frames: (() => void)[] = [];
  const reached: [string, string | null][] = [];
  const statuses: string[] = [];
  const drawn: string[] = [];
  store.subscribe(() => {
    if (drawn.at(-1) !== store.state.streamingText) drawn.push(store.state.streamingText);
  });
  const answers = new AnswerStream(
    store,
    {
      streamAgentChat: async (request, callbacks) => script(callbacks, request),
      loadConversationMessages: async () => stored,
      reportExecutionStatus: async (id, status) => void statuses.push(`${id} ${status}`),
      scheduleFrame: (callback) => frames.push(callback),
      cancelFrame: (handle) => {
        frames[handle - 1] = () => {};
      },
      now: () => 0,
    },
    (id, routeId) => reached.push([id, routeId]),
  );
  return { store, answers, frames, reached, statuses, drawn };
}

const ask = (prompt: string, routeId: string | null = null): AnswerRequest => ({
  prompt,
  context: '',
  inline: [],
  temporary: false,
  tables: [],
  routeId,
  mode: 'agent',
});

describe('the answer stream alone', () => {
  it('pieces between two frames are drawn once; the completion ends with one message and tells where it is stored', async () => {
    let frameRuns: () => void = () => {};
    const t = stream((callbacks) => {
      callbacks.onToken?.('Re');
      callbacks.onToken?.('ve');
      callbacks.onToken?.('nue');
      frameRuns();
      callbacks.onToken?.(' rose');
      callbacks.onComplete?.({ conversationId: 'c9', usage: { totalTokens: 12 } });
    });
    frameRuns = () => t.frames.splice(0).forEach((run) => run());
    await t.answers.run(ask('How did revenue do?'));
    expect(t.drawn.filter(Boolean)).toEqual(['Revenue']);
    expect(t.store.state.messages).toMatchObject([{ role: 'assistant', content: 'Revenue rose' }]);
    expect(t.store.state).toMatchObject({ sending: false, streamingText: '', sessionTokens: 12 });
    expect(t.reached).toEqual([['c9', null]]);
  });

  it('a stream that broke after the service named the conversation shows the stored answer to this question', async () => {
    const stored: ChatMessage[] = [
      { role: 'user', content: 'Why?' },
      { role: 'assistant', content: 'Because of the season.' },
    ];
    const t = stream((callbacks) => {
      callbacks.onEvent?.('session.started', { conversationId: 'c5' });
      callbacks.onError?.('Stream interrupted', 'STREAM');
    }, stored);
    await t.answers.run(ask('Why?'));
    await new Promise((settle) => setTimeout(settle, 0));
    expect(t.store.state.messages).toEqual([{ role: 'assistant', content: 'Because of the season.' }]);
    expect(t.reached).toEqual([['c5', null]]);
  });

  it('after detach nothing the old request reports reaches the store', async () => {
    let later: AgentStreamCallbacks = {};
    const t = stream((callbacks) => {
      later = callbacks;
    });
    await t.answers.run(ask('First', 'c1'));
    const before = t.store.state.messages.length;
    t.answers.detach();
    later.onToken?.('late');
    later.onComplete?.({ conversationId: 'c1' });
    expect(t.store.state.messages).toHaveLength(before);
    expect(t.reached).toEqual([]);
  });

  it('a stop after some text keeps the text; with none it says Stopped.', async () => {
    for (const [pieces, shown] of [
      [['Half an ans', 'wer'], 'Half an answer'],
      [[], 'Stopped.'],
    ] as const) {
      const t = stream(async (callbacks, request) => {
        for (const piece of pieces) callbacks.onToken?.(piece);
        await new Promise<void>((settle) => request.signal?.addEventListener('abort', () => settle()));
        callbacks.onError?.('Request cancelled', 'ABORTED');
      });
      const running = t.answers.run(ask('Tell me', 'c2'));
      t.answers.stop();
      await running;
      expect(t.store.state.messages.map((message) => message.content)).toEqual([shown]);
      expect(t.statuses).toEqual(['c2 failed']);
    }
  });
});
