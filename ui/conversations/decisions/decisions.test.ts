import { beforeEach, describe, expect, it } from 'vitest';
import { hasActionWord } from './actionWords';
import { evaluationBody } from './decisionService';
import { DRAFT_KEY, readDecisionState, removeDecisionState, writeDecisionState } from './decisionStore';
import { choiceFiles, gateApplies, sendFilesFor, uploadFlagFor } from './gate';
import { DEFAULT_INTERACTION_QUESTION, interactionFromEvent } from './interaction';

const f = (name: string) => Object.assign(new Blob(['x']), { name });

beforeEach(() => localStorage.clear());

describe('local decision state', () => {
  it('lives under the draft key for a new chat and under the id otherwise', () => {
    writeDecisionState(null, { a: 1 }, null);
    writeDecisionState('c1', { b: 2 }, { question: 'Q', options: [] });
    expect(JSON.parse(localStorage.getItem(DRAFT_KEY)!)).toMatchObject({ state: { a: 1 }, decision: null, savedAt: expect.any(Number) });
    expect(readDecisionState('c1')).toEqual({ state: { b: 2 }, decision: { question: 'Q', options: [] } });
  });

  it('writing nothing removes; removing an id removes it and the draft; without an id only the draft', () => {
    writeDecisionState('c1', { b: 2 }, null);
    writeDecisionState('c2', { b: 2 }, null);
    writeDecisionState(null, { a: 1 }, null);
    writeDecisionState('c2', null, null);
    expect(localStorage.getItem('velmora:conversation:c2')).toBeNull();
    removeDecisionState(null);
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    expect(localStorage.getItem('velmora:conversation:c1')).not.toBeNull();
    writeDecisionState(null, { a: 1 }, null);
    removeDecisionState('c1');
    expect([localStorage.getItem('velmora:conversation:c1'), localStorage.getItem(DRAFT_KEY)]).toEqual([null, null]);
  });

  it.each(['not json', '[1,2]', '"text"', '{"state":5,"decision":"x"}'])('an unreadable entry %s gives nothing', (text) => {
    localStorage.setItem('velmora:conversation:bad', text);
    expect(readDecisionState('bad')).toEqual({ state: null, decision: null });
  });
});

describe('the gate', () => {
  it.each([
    ['delete', true],
    ['Please EXPORT it', true],
    ['re-run the sync', true],
    ['address book', false],
    ['created', false],
    ['show revenue', false],
  ])('"%s" names an action: %s', (text, expected) => expect(hasActionWord(text)).toBe(expected));

  it.each([
    [{ fileCount: 1 }, true],
    [{ decisionPending: true, mode: 'chat' }, true],
    [{ pendingFileCount: 2, mode: 'chat' }, true],
    [{ question: 'delete it' }, true],
    [{ question: 'delete it', mode: 'chat' }, false],
    [{ fileCount: 1, skipGate: true }, false],
    [{ fileCount: 1, askOnly: true }, false],
    [{ fileCount: 1, regenerate: true }, false],
  ])('%o runs the gate: %s', (input, expected) => {
    expect(gateApplies({ question: 'hi', fileCount: 0, decisionPending: false, pendingFileCount: 0, mode: 'agent', ...input })).toBe(
      expected,
    );
  });

  it('execution files: required names from pending then given files; none found keeps the given', () => {
    const a = f('a.csv');
    const b = f('b.csv');
    const pending = new Map([['a.csv', a]]);
    expect(sendFilesFor({ files_required: ['a.csv', 'b.csv', 'zz'] }, pending, [b])).toEqual([a, b]);
    expect(sendFilesFor({ files_required: ['zz'] }, pending, [b])).toEqual([b]);
    expect(choiceFiles({ files_required: ['a.csv', 'b.csv'] }, pending)).toEqual({ files: [a], missing: ['a.csv', 'b.csv'] });
    expect(choiceFiles({}, pending)).toEqual({ files: [a], missing: null });
  });

  it.each([
    [{ selected_options: { usage: 'conversation' } }, [], false],
    [{ selected_options: { usage: 'workspace' } }, [], true],
    [{}, ['organisational'], true],
    [{}, ['knowledge'], true],
    [{}, ['conversation'], false],
  ])('state %o with contexts %o keeps files: %s', (state, contexts, expected) => {
    expect(uploadFlagFor(state, { contexts })).toBe(expected);
  });

  it('the evaluation body leaves out what is absent and keeps the last 8 messages', () => {
    const history = Array.from({ length: 10 }, (_, i) => ({ role: 'user' as const, content: `m${i}`, extra: 1 }));
    const body = evaluationBody({ message: 'q', attachments: [], sources: [], history, state: null });
    expect(Object.keys(body)).toEqual(['message', 'workspaceId', 'mode', 'attachments', 'sources', 'history']);
    expect(body.mode).toBe('agent');
    expect((body.history as object[]).length).toBe(8);
    expect((body.history as object[])[0]).toEqual({ role: 'user', content: 'm2' });
  });
});

describe('interactions from events', () => {
  it.each([
    [
      { kind: 'approval', question: 'Go?', options: ['Yes', 'No'] },
      { kind: 'approval', question: 'Go?', options: ['Yes', 'No'] },
    ],
    [
      { kind: 'weird', question: '' },
      { kind: 'choice', question: DEFAULT_INTERACTION_QUESTION, options: [] },
    ],
    [
      { kind: 'text', options: 'nope' },
      { kind: 'text', question: DEFAULT_INTERACTION_QUESTION, options: [] },
    ],
    [
      { options: Array.from({ length: 12 }, (_, i) => i) },
      { kind: 'choice', question: DEFAULT_INTERACTION_QUESTION, options: ['0', '1', '2', '3', '4', '5', '6', '7'] },
    ],
    [
      { kind: 'integration_setup', question: 'Enter details', integration: { name: 'SAP' } },
      { kind: 'integration_setup', question: 'Enter details', options: [], integration: { name: 'SAP' } },
    ],
  ])('%o becomes %o', (payload, expected) => expect(interactionFromEvent(payload)).toEqual(expected));
});
