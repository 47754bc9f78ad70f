import { describe, expect, it } from 'vitest';
import { type Insight, insightKey, insightsOfResponse, isInsightOpen, meetsMinSeverity } from './insight';

describe('insightKey', () => {
  it.each<[Insight, string]>([
    [{ fingerprint: 'fp', $id: 'id', title: 't' }, 'fp'],
    [{ fingerprint: '', $id: 'id', title: 't' }, 'id'],
    [{ $id: '', title: 't' }, 't'],
    [{ title: 't' }, 't'],
  ])('%j → %s', (insight, key) => expect(insightKey(insight)).toBe(key));
});

describe('isInsightOpen', () => {
  it.each<[string | undefined, boolean]>([
    [undefined, true],
    ['new', true],
    ['acknowledged', true],
    ['', true],
    ['resolved', false],
    ['dismissed', false],
  ])('status %s → %s', (status, open) => expect(isInsightOpen({ title: 't', status })).toBe(open));
});

describe('meetsMinSeverity', () => {
  it.each<[string | undefined, string, boolean]>([
    ['high', 'high', true],
    ['medium', 'high', false],
    ['low', 'medium', false],
    ['low', 'low', true],
    [undefined, 'medium', true],
    [undefined, 'high', false],
    ['critical', 'medium', true],
    ['critical', 'high', false],
    ['low', 'whatever', false],
    ['medium', 'whatever', true],
  ])('%s against %s → %s', (severity, minimum, meets) => expect(meetsMinSeverity(severity, minimum)).toBe(meets));
});

describe('insightsOfResponse', () => {
  it.each<[unknown, string[]]>([
    [{ data: [{ title: 'a' }], insights: [{ title: 'b' }] }, ['a']],
    [{ insights: [{ title: 'b' }] }, ['b']],
    [{ items: [{ title: 'c' }] }, []],
    [null, []],
    [{ data: 'nope' }, []],
    [{ data: [null, { title: '' }, { $id: 'x' }, { title: 'kept' }, 7] }, ['kept']],
  ])('%j', (response, titles) => expect(insightsOfResponse(response).map((i) => i.title)).toEqual(titles));
});
