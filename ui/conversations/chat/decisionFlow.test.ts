import { beforeEach, describe, expect, it } from 'vitest';
import type { EvaluationRequest, EvaluationResponse } from '../decisions/decisionTypes';
import { readDecisionState } from '../decisions/decisionStore';
import { ChatStore, type SendOptions } from './chatStore';
import { DecisionFlow } from './decisionFlow';

const f = (name: string) => Object.assign(new Blob(['x']), { name });

/** The decision flow alone: its own store, a scripted decision service and a recording host. */
function flow(answer: (request: EvaluationRequest) => EvaluationResponse | null, routeId: string | null = 'c1') {
  const store = new ChatStore();
  const asked: EvaluationRequest[] = [];
  const sent: [string | undefined, SendOptions | undefined][] = [];
  const imported: string[][] = [];
  const decisions = new DecisionFlow(
    store,
    {
      evaluateConversation: async (request) => {
        asked.push(request);
        return answer(request);
      },
      describeAttachment: async (file) => ({ name: file.name, kind: 'other', mimeType: 'text/plain', size: file.size, contexts: [] }),
      now: () => 1000,
    },
    {
      routeId: () => routeId,
      send: async (text, options) => void sent.push([text, options]),
      importChosen: async (files) => void imported.push(files.map((file) => file.name)),
    },
  );
  return { store, decisions, asked, sent, imported };
}

const decision = { question: 'Keep report.csv?', options: [{ id: 'usage:both', label: 'Keep it' }], allowFreeText: false };

beforeEach(() => localStorage.clear());

describe('the decision flow alone', () => {
  it('a decision ends the question: it is shown with the user line and stored for the conversation', async () => {
    const t = flow(() => ({ state: { step: 1 }, decision }));
    const report = f('report.csv');
    expect(await t.decisions.gate('save this', [report], {})).toBe('ended');
    expect(t.asked[0]).toMatchObject({ message: 'save this', conversationId: 'c1', attachments: [{ name: 'report.csv' }] });
    expect(t.store.state.messages).toEqual([
      { role: 'user', content: 'save this' },
      { role: 'assistant', content: 'Keep report.csv?' },
    ]);
    expect(t.store.state).toMatchObject({ decision, composer: '', attachments: [], answerStart: null });
    expect([...t.store.state.pendingFiles.keys()]).toEqual(['report.csv']);
    expect(readDecisionState('c1')).toEqual({ state: { step: 1 }, decision, asked: 'save this' });
  });

  it('an execution request names what to send and whether files may be kept; no answer means the plain flow', async () => {
    const t = flow(() => ({
      state: { selected_options: { usage: 'conversation' } },
      execution_request: { message: 'Analyse b.csv', files_required: ['b.csv'] },
    }));
    const outcome = await t.decisions.gate('look at these', [f('a.csv'), f('b.csv')], {});
    expect(outcome).toMatchObject({ message: 'Analyse b.csv', upload: false, denied: false });
    expect(outcome !== 'ended' && outcome?.sendFiles.map((file) => file.name)).toEqual(['b.csv']);
    expect(await flow(() => null).decisions.gate('hello', [], {})).toBeNull();
  });

  it('a choice to keep files goes to the import; one for this answer only is sent with its label', async () => {
    const keep = flow(() => ({
      state: { selected_options: { usage: 'both' } },
      execution_request: { message: 'Summarise', files_required: ['a.csv'] },
    }));
    await keep.decisions.gate('what is this', [f('a.csv')], {});
    await keep.decisions.choose('usage:both', 'Keep it');
    expect(keep.imported).toEqual([['a.csv']]);
    expect(keep.sent).toEqual([]);

    const once = flow(() => ({
      state: { selected_options: { usage: 'conversation' } },
      execution_request: { message: 'Summarise', files_required: ['a.csv'] },
    }));
    await once.decisions.gate('what is this', [f('a.csv')], {});
    await once.decisions.choose('usage:conversation', 'Just here');
    expect(once.imported).toEqual([]);
    expect(once.sent[0][0]).toBe('Summarise');
    expect(once.sent[0][1]).toMatchObject({ skipGate: true, userMessage: 'Just here', allowUpload: false });
  });

  it('a choice while the store is closed asks nothing', async () => {
    const t = flow(() => ({ state: null, decision }));
    t.store.dispose();
    await t.decisions.choose('usage:both', 'Keep it');
    expect(t.asked).toEqual([]);
  });
});
