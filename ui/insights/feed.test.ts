import { describe, expect, it, vi } from 'vitest';

vi.mock('../services/endpoints', () => ({ PORTAL_URL: 'http://portal.test', API_URL: 'http://api.test/api' }));

import {
  chatRoute,
  feedCounts,
  filterInsights,
  nextSteps,
  relativeTime,
  severityLook,
  sortInsights,
  statusLabel,
  verificationUrl,
  whyGenerated,
} from './feed';
import type { Insight } from './insight';

const MIXED: Insight[] = [
  { $id: 'a', title: 'High open', severity: 'high' },
  { $id: 'b', title: 'No severity', status: 'acknowledged' },
  { $id: 'c', title: 'Dismissed', severity: 'high', status: 'dismissed' },
  { $id: 'd', title: 'Resolved', severity: 'low', status: 'resolved' },
];

describe('feed counts and filters', () => {
  it('counts open, high (open only), closed and total whatever the filter', () => {
    expect(feedCounts(MIXED)).toEqual({ open: 2, high: 1, closed: 2, total: 4 });
    expect(feedCounts([])).toEqual({ open: 0, high: 0, closed: 0, total: 0 });
  });

  it.each<[string, string[]]>([
    ['open', ['a', 'b']],
    ['closed', ['c', 'd']],
    ['all', ['a', 'b', 'c', 'd']],
  ])('filter %s keeps %j in order', (filter, ids) => {
    expect(filterInsights(MIXED, filter as 'open').map((i) => i.$id)).toEqual(ids);
  });
});

describe('display rules', () => {
  it.each<[string | undefined, string, string]>([
    ['high', 'high', 'High'],
    ['medium', 'medium', 'Medium'],
    ['low', 'low', 'Low'],
    [undefined, 'low', 'Low'],
    ['critical', 'low', 'Low'],
  ])('severity %s looks %s', (severity, look, label) => {
    expect(severityLook(severity)).toEqual({ look, label });
  });

  it.each<[string | undefined, string]>([
    [undefined, 'New'],
    ['', 'New'],
    ['in_progress', 'In Progress'],
    ['needs_more_review', 'Needs More Review'],
    ['acknowledged', 'Acknowledged'],
    ['re-opened', 'Re-Opened'],
    ['mIXed', 'MIXed'],
  ])('status %j reads %j', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });

  const NOW = Date.parse('2026-03-10T12:00:00Z');
  it.each<[Insight, string]>([
    [{ last_detected_at: new Date(NOW - 59_000).toISOString() }, 'Just now'],
    [{ last_detected_at: new Date(NOW + 3_600_000).toISOString() }, 'Just now'],
    [{ last_detected_at: new Date(NOW - 5 * 60_000 - 10).toISOString() }, '5m ago'],
    [{ first_detected_at: new Date(NOW - 61 * 60_000).toISOString() }, '1h ago'],
    [{ last_detected_at: new Date(NOW - 3 * 86_400_000).toISOString() }, '3d ago'],
    [{ last_detected_at: new Date(NOW - 8 * 86_400_000).toISOString() }, new Date(NOW - 8 * 86_400_000).toLocaleDateString()],
    [{ last_detected_at: 'not a date' }, ''],
    [{}, ''],
  ])('relative time of %j is %j', (insight, expected) => {
    expect(relativeTime(insight, NOW)).toBe(expected);
  });

  it('splits next steps at line feeds, trimmed, empties dropped', () => {
    expect(nextSteps({ recommended_actions: ' Check stock \n\n  Call supplier\n' })).toEqual(['Check stock', 'Call supplier']);
    expect(nextSteps({})).toEqual([]);
  });

  it.each<[string | undefined, string]>([
    [JSON.stringify({ whyGenerated: 'Revenue fell 40%' }), 'Revenue fell 40%'],
    ['{not json', ''],
    [JSON.stringify(['x']), ''],
    [undefined, ''],
  ])('evidence %j gives why %j', (evidence, why) => {
    expect(whyGenerated({ evidence_json: evidence })).toBe(why);
  });

  it('links a verification path to the portal and keeps full addresses', () => {
    expect(verificationUrl('/records/7')).toBe('http://portal.test/records/7');
    expect(verificationUrl('https://elsewhere.test/x')).toBe('https://elsewhere.test/x');
    // Slashes after the portal stay a path on the portal.
    expect(verificationUrl('//other.host/x')).toBe('http://portal.test//other.host/x');
  });

  it.each([
    ['@other.host/records/7', 'reads as the portal but names another host'],
    [':pass@other.host/x', 'credentials and another host'],
    ['.other.host/x', 'extends the portal host name'],
    ['%40other.host/x', 'an encoded credentials mark'],
    ['httpx://other.host/x', 'a scheme that is not the web'],
    ['http://[bad', 'an address that does not parse'],
  ])('refuses the verification link %j (%s)', (link) => {
    expect(verificationUrl(link)).toBeNull();
  });
});

describe('sorting and hand-over', () => {
  it('sorts newest first by last, first, then created time; equal times keep the service order', () => {
    const list: Insight[] = [
      { $id: 'none' },
      { $id: 'created', $createdAt: '2026-01-03T00:00:00Z' },
      { $id: 'first', first_detected_at: '2026-01-05T00:00:00Z', $createdAt: '2026-01-01T00:00:00Z' },
      { $id: 'tie1', last_detected_at: '2026-01-04T00:00:00Z' },
      { $id: 'tie2', last_detected_at: '2026-01-04T00:00:00Z' },
      { $id: 'bad', last_detected_at: 'garbage', first_detected_at: '2026-01-02T00:00:00Z' },
    ];
    expect(sortInsights(list).map((i) => i.$id)).toEqual(['first', 'tie1', 'tie2', 'created', 'bad', 'none']);
  });

  it('builds the chat route with the prompt encoded and the feed origin', () => {
    expect(chatRoute('conv1', 'Why did revenue drop? & what now')).toBe(
      '/c/conv1?q=Why%20did%20revenue%20drop%3F%20%26%20what%20now&from=feed',
    );
  });
});
