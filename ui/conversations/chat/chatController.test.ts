import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DRAFT_KEY, decisionKey } from '../decisions/decisionStore';
import { CANCELLED_TEXT, DECISION_UNAVAILABLE } from '../decisions/gate';
import { INCOMPLETE_ANSWER, STOPPED, integrationSavedPrompt } from './chatTypes';
import { AGENT_MODE_HELP, CREDITS_HELP, NETWORK_HELP, PLANS_URL } from './errorText';
import { contents, file, flush, harness } from '../../test/chatHarness';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

const decision = {
  question: 'What should I do with sales.csv?',
  options: [
    { id: 'usage:conversation', label: 'Analyse it here only' },
    { id: 'confirm:cancel', label: 'Cancel' },
  ],
  allowFreeText: true,
};

describe('sending', () => {
  it('in chat mode sends at once and moves a new chat to its conversation without reloading it', async () => {
    const h = harness();
    h.chat.setMode('chat');
    h.chat.setComposer('delete last month’s report');
    await h.chat.send();
    expect(h.evaluations).toHaveLength(0);
    expect(h.requests[0]).toMatchObject({
      message: 'delete last month’s report',
      conversationId: undefined,
      source: 'velmora-agent',
      workspaceId: 'all',
      mode: 'chat',
      temporary: false,
      files: [],
    });
    expect(h.navigations).toEqual([{ path: '/c/conv-1', replace: true }]);
    h.chat.routeChanged('conv-1');
    await flush();
    expect(h.deps.loadConversationMessages).not.toHaveBeenCalled();
    expect(contents(h.chat)).toEqual(['user: delete last month’s report', 'assistant: Answer']);
    expect(h.statuses).toEqual([['conv-1', 'completed']]);
    expect(h.chat.state.composer).toBe('');
  });

  it.each([
    ['agent', "delete last month's report", true],
    ['agent', "show last month's revenue", false],
    ['agent', 'what is our address?', false],
    ['chat', 'please export the data', false],
  ] as const)('in %s mode "%s" asks the decision service first: %s', async (mode, question, gated) => {
    const h = harness();
    h.chat.setMode(mode);
    await h.chat.send(question);
    expect(h.evaluations.length > 0).toBe(gated);
    expect(h.requests).toHaveLength(1); // an unavailable service falls back to the plain flow
  });

  it.each([
    ['regenerate', { regenerate: true }],
    ['skipGate', { skipGate: true }],
    ['askOnly', { askOnly: true }],
  ] as const)('%s passes no gate even with an action word', async (_name, options) => {
    const h = harness();
    await h.chat.send('delete everything');
    const before = h.evaluations.length;
    await h.chat.send('delete everything', options);
    expect(h.evaluations.length).toBe(before);
  });

  it('a decision from the gate shows the question and the decision card; nothing goes to the agent', async () => {
    const h = harness();
    h.evaluate(() => ({ state: { unresolved_questions: ['usage'] }, decision }));
    h.chat.attach([file('sales.csv')]);
    await h.chat.send('what is in here?');
    expect(h.requests).toHaveLength(0);
    expect(contents(h.chat)).toEqual(['user: what is in here?', `assistant: ${decision.question}`]);
    expect(h.chat.state.decision).toEqual(decision);
    expect(h.chat.state.attachments).toEqual([]);
    expect([...h.chat.state.pendingFiles.keys()]).toEqual(['sales.csv']);
    expect(h.evaluations[0]).toMatchObject({ message: 'what is in here?', mode: 'agent', attachments: [{ name: 'sales.csv' }] });
    expect(JSON.parse(localStorage.getItem(DRAFT_KEY)!)).toMatchObject({ decision, state: { unresolved_questions: ['usage'] } });
  });

  it('a pending decision makes the next question pass the gate in chat mode too', async () => {
    const h = harness();
    h.chat.setMode('chat');
    h.evaluate(() => ({ state: {}, decision }));
    await h.chat.send('anything', { skipGate: false, filesOverride: [file('a.pdf')] });
    h.evaluate(() => ({ state: {}, execution_request: { message: 'Rewritten question' } }));
    await h.chat.send('just a question');
    expect(h.evaluations).toHaveLength(2);
    expect(h.requests[0].message).toBe('Rewritten question');
    expect(contents(h.chat).at(-2)).toBe('user: just a question');
  });

  it('files with no answer from the gate open the import card instead of asking', async () => {
    const h = harness();
    h.chat.attach([file('sales.csv')]);
    await h.chat.send('summarise');
    expect(h.requests).toHaveLength(0);
    expect(h.chat.state.importCard).toMatchObject({ question: 'summarise', analytics: true, knowledge: false });
    expect(h.chat.state.lastFiles.map((f) => f.name)).toEqual(['sales.csv']);
  });

  it('an execution request sends only the files it names', async () => {
    const h = harness();
    h.evaluate(() => ({
      state: { selected_options: { usage: 'conversation' } },
      execution_request: { message: 'Go', files_required: ['b.pdf'] },
    }));
    h.chat.attach([file('a.pdf'), file('b.pdf')]);
    await h.chat.send('look');
    expect(h.requests[0].files?.map((f) => f.name)).toEqual(['b.pdf']);
    expect(h.requests[0].temporary).toBe(true);
  });

  it('a request that ends without completion keeps the text, or says it could not answer', async () => {
    const h = harness();
    h.script((_r, callbacks) => callbacks.onToken?.('Partial <think>x</think>answer'));
    await h.chat.send('one', { skipGate: true });
    h.script(() => {});
    await h.chat.send('two', { skipGate: true });
    const answers = h.chat.state.messages.filter((m) => m.role === 'assistant');
    expect(answers.map((m) => [m.content, m.error ?? false])).toEqual([
      ['Partial answer', false],
      [INCOMPLETE_ANSWER, false],
    ]);
  });

  it('completion: sources as text become chips, usage adds to the session, missing usage adds nothing', async () => {
    const h = harness();
    h.script((_r, c) => {
      c.onToken?.('A');
      c.onComplete?.({
        conversationId: 'c1',
        sources: ['Orders', { name: 'CRM', url: 'https://x' }],
        usage: { totalTokens: 120 },
        elapsedMs: 2500,
      });
    });
    await h.chat.send('q1', { skipGate: true });
    h.script((_r, c) => {
      c.onToken?.('B');
      c.onComplete?.({ conversationId: 'c1' });
    });
    await h.chat.send('q2', { skipGate: true });
    expect(h.chat.state.sessionTokens).toBe(120);
    expect(h.chat.state.messages[1]).toMatchObject({ sources: [{ name: 'Orders' }, { name: 'CRM', url: 'https://x' }], elapsedMs: 2500 });
  });

  it('live display: plan, progress, findings (unique, five at most) and streaming text', async () => {
    const h = harness();
    const seen: string[] = [];
    h.script(async (_r, c) => {
      c.onThinking?.();
      c.onPlan?.(['a', 'b'], 4);
      c.onToolStart?.('query');
      c.onProgress?.('query', 'completed', true, 12, undefined);
      for (const title of ['f1', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6']) c.onFinding?.(title, 'high', 'open', 'query');
      c.onToolComplete?.('query', true);
      c.onToken?.('Hel');
      c.onToken?.('lo');
      seen.push(`${h.frames.length} pending, shown "${h.chat.state.streamingText}"`);
      expect(h.chat.state).toMatchObject({ plan: { tools: ['a', 'b'], maxIterations: 4 }, activeTools: [], thinking: false });
      expect(h.chat.state.progress.query).toEqual({ status: 'completed', ok: true, elapsedMs: 12 });
      expect(h.chat.state.findings.map((f) => f.title)).toEqual(['f1', 'f2', 'f3', 'f4', 'f5']);
      await flush();
      seen.push(`shown "${h.chat.state.streamingText}"`);
      c.onComplete?.({ conversationId: 'c' });
    });
    await h.chat.send('go', { skipGate: true });
    expect(seen).toEqual(['1 pending, shown ""', 'shown "Hello"']);
    expect(h.chat.state).toMatchObject({ streamingText: '', sending: false, thinking: false });
  });

  it('an interaction event becomes the pending interaction; the next request clears it', async () => {
    const h = harness();
    h.script((_r, c) => {
      c.onEvent?.('interaction.required', { kind: 'approval', question: 'Proceed?', options: ['Yes', 'No'] });
      c.onToken?.('ok');
      c.onComplete?.({ conversationId: 'c' });
    });
    await h.chat.send('go', { skipGate: true });
    expect(h.chat.state.interaction).toEqual({ kind: 'approval', question: 'Proceed?', options: ['Yes', 'No'] });
    h.script((_r, c) => {
      expect(h.chat.state.interaction).toBeNull();
      c.onComplete?.({ conversationId: 'c' });
    });
    await h.chat.answerInteraction('Yes');
    expect(h.requests[1].message).toBe('Yes');
  });

  it('a saved secure setup clears the interaction and continues without credentials', async () => {
    const h = harness();
    await h.chat.integrationSaved('Sales API');
    expect(h.requests[0].message).toBe(integrationSavedPrompt('Sales API'));
    expect(h.evaluations).toHaveLength(0);
  });
});

describe('errors and stop', () => {
  it.each([
    ['NETWORK', 'Could not reach', NETWORK_HELP],
    ['AI_CREDITS_EXHAUSTED', 'Limit', CREDITS_HELP],
    ['AGENT_MODE_REQUIRES_UPGRADE', 'Upgrade needed', AGENT_MODE_HELP],
    ['STREAM', 'Stream interrupted', null],
    ['NO_STREAM', 'No response stream from the API', null],
    [undefined, 'Request failed (500)', null],
  ])('code %s shows its message%s', async (code, message, help) => {
    const h = harness({}, { routeId: 'c9' });
    h.script((_r, c) => c.onError?.(message, code));
    await h.chat.send('q', { skipGate: true });
    const last = h.chat.state.messages.at(-1)!;
    expect(last.error).toBe(true);
    expect(last.content).toBe(help ? `**Error:** ${message}\n\n${help}` : `**Error:** ${message}`);
    expect(h.statuses).toContainEqual(['c9', 'failed']);
  });

  it('upgrade help links to the plans page', () => {
    expect(CREDITS_HELP).toContain(`](${PLANS_URL})`);
    expect(AGENT_MODE_HELP).toContain(`](${PLANS_URL})`);
  });

  it('an error event after text still ends in the error and drops the text', async () => {
    const h = harness();
    h.script((_r, c) => {
      c.onToken?.('partial');
      c.onError?.('Broke', 'X');
    });
    await h.chat.send('q', { skipGate: true });
    expect(h.chat.state.messages.at(-1)).toMatchObject({ content: '**Error:** Broke', error: true });
  });

  it.each([
    ['with streamed text keeps it as an answer', 'Half an answer', { content: 'Half an answer', error: false }],
    ['before any text says Stopped. in red', '', { content: STOPPED, error: true }],
    ['with only reasoning text says Stopped.', '<think>hmm', { content: STOPPED, error: true }],
  ])('stop %s', async (_name, text, expected) => {
    const h = harness();
    h.script(async (request, c) => {
      if (text) c.onToken?.(text);
      await new Promise<void>((settle) => request.signal!.addEventListener('abort', () => settle()));
      c.onError?.('Request cancelled', 'ABORTED');
    });
    const running = h.chat.send('q', { skipGate: true });
    await flush();
    expect(h.chat.state.sending).toBe(true);
    h.chat.stop();
    await running;
    const last = h.chat.state.messages.at(-1)!;
    expect({ content: last.content, error: last.error ?? false }).toEqual(expected);
    expect(h.chat.state.sending).toBe(false);
  });

  it('regenerate after an error removes it and asks again in the same conversation without the gate', async () => {
    const h = harness({}, { routeId: 'c5' });
    h.script((_r, c) => c.onError?.('Down', 'NETWORK'));
    await h.chat.send('delete the old report');
    h.script((_r, c) => {
      c.onToken?.('Done');
      c.onComplete?.({ conversationId: 'c5' });
    });
    const evaluations = h.evaluations.length;
    await h.chat.regenerate();
    expect(h.evaluations.length).toBe(evaluations);
    expect(h.requests.map((r) => [r.message, r.conversationId])).toEqual([
      ['delete the old report', 'c5'],
      ['delete the old report', 'c5'],
    ]);
    expect(contents(h.chat)).toEqual(['user: delete the old report', 'assistant: Done']);
  });

  it('a stream that breaks after the conversation is known shows the stored answer', async () => {
    const stored = [
      { role: 'user' as const, content: 'How many orders?' },
      { role: 'assistant' as const, content: 'There were 42 orders.', usage: { totalTokens: 9 } },
    ];
    const h = harness({ loadConversationMessages: vi.fn(async () => stored) });
    h.script((_r, c) => {
      c.onEvent?.('session.started', { conversationId: 'c7' });
      c.onToken?.('There were');
      c.onError?.('Stream interrupted', 'STREAM');
    });
    await h.chat.send('How many orders?', { skipGate: true });
    await flush();
    expect(contents(h.chat)).toEqual(['user: How many orders?', 'assistant: There were 42 orders.']);
    expect(h.chat.state.messages.at(-1)!.error).toBeUndefined();
    expect(h.navigations).toEqual([{ path: '/c/c7', replace: true }]);
    expect(h.chat.state.sending).toBe(false);
  });

  it('a broken stream whose answer was not stored shows the error', async () => {
    const h = harness({ loadConversationMessages: vi.fn(async () => [{ role: 'user' as const, content: 'older' }]) });
    h.script((_r, c) => {
      c.onEvent?.('session.started', { conversationId: 'c7' });
      c.onError?.('Stream interrupted', 'STREAM');
    });
    await h.chat.send('How many orders?', { skipGate: true });
    await flush();
    expect(h.chat.state.messages.at(-1)).toMatchObject({ content: '**Error:** Stream interrupted', error: true });
  });

  it('new chat cancels a running answer without leaving a Stopped. message behind', async () => {
    const h = harness({}, { routeId: 'c3' });
    localStorage.setItem(decisionKey('c3'), '{}');
    localStorage.setItem(DRAFT_KEY, '{}');
    h.script(async (request, c) => {
      await new Promise<void>((settle) => request.signal!.addEventListener('abort', () => settle()));
      c.onError?.('Request cancelled', 'ABORTED');
    });
    const running = h.chat.send('q', { skipGate: true });
    await flush();
    h.chat.newChat();
    await running;
    expect(h.chat.state.messages).toEqual([]);
    expect(h.chat.state.sending).toBe(false);
    expect(localStorage.getItem(decisionKey('c3'))).toBeNull();
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    expect(h.navigations.at(-1)).toEqual({ path: '/', replace: false });
  });
});

describe('decision card choices', () => {
  async function withDecision() {
    const h = harness();
    h.evaluate(() => ({ state: { unresolved_questions: ['usage'] }, decision }));
    h.chat.attach([file('a.csv'), file('b.pdf')]);
    await h.chat.send('what do these hold?');
    return h;
  }

  it.each([
    ['a new chat (the draft)', null],
    ['a stored conversation', 'conv-7'],
  ])('in %s, leaving while a decision waits and coming back shows the question above the card again', async (_case, routeId) => {
    const first = harness({}, { routeId });
    first.evaluate(() => ({ state: { unresolved_questions: ['usage'] }, decision }));
    first.chat.attach([file('a.csv')]);
    await first.chat.send('what do these hold?');
    expect(contents(first.chat)).toEqual(['user: what do these hold?', `assistant: ${decision.question}`]);
    first.chat.dispose();
    // The screen opened again: the service has nothing stored for an exchange no agent answered.
    const again = harness(
      { loadConversationState: vi.fn(async () => ({ unresolved_questions: ['usage'] })), loadConversationMessages: vi.fn(async () => []) },
      { routeId },
    );
    await flush();
    expect(again.chat.state.decision).toEqual(decision);
    expect(contents(again.chat)).toEqual(['user: what do these hold?', `assistant: ${decision.question}`]);
  });

  it('a denial adds the label and the cancellation, and drops the pending files', async () => {
    const h = await withDecision();
    h.evaluate(() => ({ state: { approval_state: 'denied' }, execution_request: { message: 'x' } }));
    await h.chat.choose('confirm:cancel', 'Cancel');
    expect(contents(h.chat).slice(-2)).toEqual(['user: Cancel', `assistant: ${CANCELLED_TEXT}`]);
    expect(h.chat.state.pendingFiles.size).toBe(0);
    expect(h.requests).toHaveLength(0);
    expect(h.evaluations.at(-1)).toMatchObject({ message: '', option: 'confirm:cancel' });
  });

  it('no answer from the service keeps the decision and says so', async () => {
    const h = await withDecision();
    h.evaluate(() => null);
    await h.chat.choose('usage:conversation', 'Analyse it here only');
    expect(h.chat.state.notice).toBe(DECISION_UNAVAILABLE);
    expect(h.chat.state.decision).toEqual(decision);
  });

  it('a required file no longer pending asks to re-attach both names', async () => {
    const h = await withDecision();
    h.evaluate(() => ({ state: {}, execution_request: { message: 'x', files_required: ['a.csv', 'gone.csv'] } }));
    await h.chat.choose('usage:conversation', 'Analyse it here only');
    expect(h.chat.state.notice).toBe('Please re-attach a.csv, gone.csv to continue.');
  });

  it('a choice for this conversation only sends the required files as temporary', async () => {
    const h = await withDecision();
    h.evaluate(() => ({
      state: { selected_options: { usage: 'conversation' } },
      execution_request: { message: 'Analyse a.csv', files_required: ['b.pdf'], contexts: ['conversation'] },
    }));
    await h.chat.choose('usage:conversation', 'Chosen');
    expect(h.requests[0]).toMatchObject({ message: 'Analyse a.csv', temporary: true });
    expect(h.requests[0].files?.map((f) => f.name)).toEqual(['b.pdf']);
    expect(contents(h.chat).at(-2)).toBe('user: Chosen');
  });

  it('a choice to keep the files stores them first, then asks the question with their context', async () => {
    const h = await withDecision();
    h.evaluate(() => ({
      state: { selected_options: { usage: 'knowledge' } },
      execution_request: { message: 'What do they say?', files_required: ['b.pdf'], contexts: ['knowledge'] },
    }));
    await h.chat.choose('usage:knowledge', 'Add to AI Knowledge');
    await flush();
    expect(h.importOps.uploadKnowledgeFile).toHaveBeenCalledWith(expect.objectContaining({ name: 'b.pdf' }));
    // The question is on screen since the decision was asked; the service's own wording of it is
    // for the agent only and is not shown as something the user said.
    expect(contents(h.chat).slice(2)).toEqual([
      'user: Add to AI Knowledge',
      'assistant: Added **b** to AI Knowledge.',
      'assistant: Answer',
    ]);
    expect(h.requests[0]).toMatchObject({ message: 'What do they say?', files: [] });
    expect(h.requests[0].context).toContain('Imported document (already saved — do not upload it again): b.');
    expect(h.chat.state.importCard).toBeNull();
    // A document has no rows: no "0 of 0 rows · 0 fields" dataset card under its message.
    expect(h.chat.state.messages.find((m) => m.content === 'Added **b** to AI Knowledge.')?.datasetCard).toBeUndefined();
  });

  it('free text is sent as the option; a further decision is asked in turn', async () => {
    const h = await withDecision();
    const next = { question: 'Which dataset?', options: [{ id: 'a', label: 'A' }] };
    h.evaluate(() => ({ state: {}, decision: next }));
    await h.chat.choose('only the totals please', 'only the totals please');
    expect(h.evaluations.at(-1)!.option).toBe('only the totals please');
    expect(contents(h.chat).slice(-2)).toEqual(['user: only the totals please', 'assistant: Which dataset?']);
    expect(h.chat.state.decision).toEqual(next);
  });

  it('the completion of a new chat moves the draft state to the conversation', async () => {
    const h = await withDecision();
    h.evaluate(() => ({ state: { step: 2 }, execution_request: { message: 'Go' } }));
    await h.chat.choose('usage:conversation', 'Here only');
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    expect(JSON.parse(localStorage.getItem(decisionKey('conv-1'))!)).toMatchObject({ state: { step: 2 }, decision: null });
    expect(h.chat.state.pendingFiles.size).toBe(0);
  });
});

describe('opening, modes and hand-over', () => {
  it('switching the mode stores it; a stored default arriving later does not override the switch', async () => {
    let answer: (value: unknown) => void = () => {};
    const h = harness({
      getSetting: vi.fn(() => new Promise((settle) => (answer = settle))) as never,
    });
    h.chat.setMode('chat');
    await flush();
    answer({ defaultMode: 'agent' });
    await flush();
    expect(h.chat.state.mode).toBe('chat');
    expect(h.settingsWritten).toContainEqual(['agent_preferences', { defaultMode: 'chat' }, { userId: 'user-1' }]);
  });

  it('the stored default mode applies when the user has not switched', async () => {
    const h = harness({
      getSetting: vi.fn(async (key: string, _s: unknown, fallback: unknown) =>
        key === 'agent_preferences' ? { defaultMode: 'chat' } : fallback,
      ) as never,
    });
    await flush();
    await flush();
    expect(h.chat.state.mode).toBe('chat');
  });

  it('?q= asks at once and drops the query', async () => {
    const h = harness();
    h.chat.handOver('?q=How%20are%20sales', true);
    await flush();
    expect(h.requests[0].message).toBe('How are sales');
    expect(h.navigations[0]).toEqual({ path: '/', replace: true });
    h.chat.handOver('?q=again', true);
    expect(h.requests).toHaveLength(1);
  });

  it.each([
    ['a question', '?q=Delete%20every%20report', { takeHandedFiles: () => [] as never[] }],
    ['a feed investigation', '?q=Why&from=feed', { takeHandedFiles: () => [] as never[] }],
    ['handed files', '?intent=knowledge&q=Summarise', { takeHandedFiles: vi.fn(() => [file('sales.csv')]) }],
  ])('%s in an address from outside only fills the composer: nothing is asked, no file is taken', async (_case, search, deps) => {
    const h = harness(deps);
    const question = new URLSearchParams(search).get('q');
    h.chat.handOver(search, false);
    await flush();
    expect(h.requests).toHaveLength(0);
    expect(h.chat.state.composer).toBe(question);
    expect(h.chat.state.importCard).toBeFalsy();
    if (vi.isMockFunction(deps.takeHandedFiles)) expect(deps.takeHandedFiles).not.toHaveBeenCalled();
    expect(h.navigations[0]).toEqual({ path: '/', replace: true });
    // The user reads it and sends it: asked once.
    await h.chat.send(h.chat.state.composer);
    expect(h.requests.map((r) => r.message)).toEqual([question]);
  });

  it('a hand-over before the human check waits in the composer and is asked once the check is passed', async () => {
    const h = harness({}, { verified: false });
    h.chat.handOver('?q=Why%20did%20sales%20drop', true);
    await flush();
    expect(h.requests).toHaveLength(0);
    expect(h.chat.state.composer).toBe('Why did sales drop');
    expect(h.navigations[0]).toEqual({ path: '/', replace: true });
    h.chat.setVerified();
    await flush();
    expect(h.requests.map((r) => r.message)).toEqual(['Why did sales drop']);
    h.chat.setVerified();
    await flush();
    expect(h.requests).toHaveLength(1);
  });

  it('/c/X?q=Why&from=feed loads X, asks Why once in X and keeps both', async () => {
    const stored = [
      { role: 'user' as const, content: 'Old' },
      { role: 'assistant' as const, content: 'Old answer' },
    ];
    let release: () => void = () => {};
    const gate = new Promise<void>((settle) => (release = settle));
    const h = harness({ loadConversationMessages: vi.fn(async () => (await gate, stored)) }, { routeId: 'X' });
    h.script((_r, c) => {
      c.onToken?.('Because');
      c.onComplete?.({ conversationId: 'X' });
    });
    h.chat.handOver('?q=Why&from=feed', true);
    await flush();
    release();
    await flush();
    await flush();
    expect(h.requests.map((r) => [r.message, r.conversationId])).toEqual([['Why', 'X']]);
    expect(h.navigations[0]).toEqual({ path: '/c/X', replace: true });
    expect(contents(h.chat)).toEqual(['user: Old', 'assistant: Old answer', 'user: Why', 'assistant: Because']);
  });

  it.each([
    ['?intent=knowledge&q=Summarise', { analytics: false, knowledge: true }],
    ['?q=Summarise', { analytics: true, knowledge: false }],
  ])('handed-over files with %s open the import card', async (search, choices) => {
    const h = harness({ takeHandedFiles: () => [file('sales.csv')] });
    h.chat.handOver(search, true);
    expect(h.chat.state.importCard).toMatchObject({ question: 'Summarise', ...choices });
    expect(h.requests).toHaveLength(0);
    expect(h.navigations[0]).toEqual({ path: '/', replace: true });
  });

  it('a reloaded conversation restores interaction, tokens and the last question for Regenerate', async () => {
    const interaction = { kind: 'choice', question: 'Which?', options: ['A'] };
    const h = harness(
      {
        loadConversationMessages: vi.fn(async () => [
          { role: 'user' as const, content: 'First' },
          { role: 'assistant' as const, content: 'One', usage: { totalTokens: 5 }, interaction },
          { role: 'user' as const, content: 'Second' },
          { role: 'assistant' as const, content: 'Two', usage: { totalTokens: 'x' } as never },
        ]),
      },
      { routeId: 'r1' },
    );
    await flush();
    await flush();
    expect(h.chat.state).toMatchObject({ interaction, sessionTokens: 5, lastQuestion: 'Second' });
  });

  it('a conversation that cannot be loaded shows the notice', async () => {
    const h = harness({ loadConversationMessages: vi.fn(async () => Promise.reject(new Error(''))) }, { routeId: 'r1' });
    await flush();
    await flush();
    expect(h.chat.state.notice).toBe('Could not load this conversation');
  });

  it('the service state replaces the local one and keeps the local decision only while questions are open', async () => {
    localStorage.setItem(decisionKey('r1'), JSON.stringify({ state: { local: true }, decision, savedAt: 1 }));
    localStorage.setItem(decisionKey('r2'), JSON.stringify({ state: { local: true }, decision, savedAt: 1 }));
    const states: Record<string, object> = { r1: { unresolved_questions: ['x'] }, r2: { unresolved_questions: [] } };
    const h = harness({ loadConversationState: vi.fn(async (id: string) => states[id] as never) }, { routeId: 'r1' });
    await flush();
    expect(h.chat.state.decision).toEqual(decision);
    h.chat.routeChanged('r2');
    await flush();
    expect(h.chat.state.decisionState).toEqual({ unresolved_questions: [] });
    expect(h.chat.state.decision).toBeNull();
  });

  it('suggestions come from source names, else the workspace description', async () => {
    const h = harness({
      listDataSources: async () => [
        { name: 'Orders', structured: true },
        { name: 'CRM', structured: true },
      ],
    });
    await flush();
    await flush();
    expect(h.chat.state.suggestions[2]).toBe('Compare performance across Orders and CRM');
    const described = harness({
      getSetting: vi.fn(async (key: string, _s: unknown, fallback: unknown) =>
        key === 'workspace_context' ? { companyName: 'Acme', description: '  We sell bikes!!  ' } : fallback,
      ) as never,
    });
    await flush();
    await flush();
    expect(described.chat.state.companyName).toBe('Acme');
    expect(described.chat.state.suggestions[1]).toBe('Help me connect the data systems that matter for We sell bikes');
  });

  it('a page that needs the human check is verified by the session flag or the widget', async () => {
    const h = harness({}, { verified: false });
    expect(h.chat.state.verified).toBe(false);
    await h.chat.send('hello');
    expect(h.requests).toHaveLength(0);
    h.chat.setVerified();
    expect(h.deps.session.get('velmora_human_verified')).toBe('1');
    await h.chat.send('hello');
    expect(h.requests).toHaveLength(1);
  });
});

describe('attachments', () => {
  it('refuses files over 20 MB by name and keeps one chip per file', () => {
    const h = harness();
    h.chat.attach([file('big.csv', 21 * 1024 * 1024), file('a.csv', 5), file('huge.pdf', 20 * 1024 * 1024 + 1)]);
    h.chat.attach([file('a.csv', 5), file('b.csv', 5)]);
    expect(h.chat.state.notice).toBe('big.csv is larger than 20 MB, huge.pdf is larger than 20 MB');
    expect(h.chat.state.attachments.map((f) => f.name)).toEqual(['a.csv', 'b.csv']);
  });

  it('ask without saving sends the files temporary with no gate', async () => {
    const h = harness();
    h.chat.openImportCard([file('notes.pdf')], '');
    await h.chat.askWithoutSaving();
    expect(h.evaluations).toHaveLength(0);
    expect(h.requests[0]).toMatchObject({
      message: 'Analyse the attached file(s) only. Do not save or import them; summarise what they contain and what stands out.',
      temporary: true,
    });
    expect(h.requests[0].files?.map((f) => f.name)).toEqual(['notes.pdf']);
    expect(h.chat.state.importCard).toBeNull();
  });
});
