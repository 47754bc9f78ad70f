import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { clearAuthCache } from '../services/api';
import { installFetch, json, type RecordedRequest } from '../test/fakeFetch';
import { resetWorkspaceIdentity } from '../services/workspace';
import { deleteReport, loadReports, normaliseReport, reportFileName, reportPreview, reportToMarkdown, type Report } from './reports';

describe('reportToMarkdown', () => {
  const rows150 = Array.from({ length: 150 }, (_, i) => ({ Item: `i${i}` }));
  test.each<[string, unknown, string]>([
    ['a Markdown text stays as it is', '## Already Markdown\n\n- a', '## Already Markdown\n\n- a'],
    ['a JSON text is decoded', '{"title":"From text","period":"May"}', '# From text\n\n_May_'],
    ['no object gives the fixed text', null, 'No report content was saved.'],
    ['a number', 5, 'No report content was saved.'],
    ['a JSON text of a number', '42', 'No report content was saved.'],
    ['no period gives two underscores', { summary: 'S' }, '# Given\n\n__\n\nS'],
    ['the body title and period win', { title: 'Own', period: 'Q3' }, '# Own\n\n_Q3_'],
    [
      'metrics, notes and a table; other kinds left out',
      {
        period: 'Q3',
        components: [
          { type: 'metric', title: 'Revenue', value: '$1M', description: 'up 4 %' },
          { type: 'metric' },
          { type: 'alert', message: 'Stock low' },
          { type: 'status', description: 'All good' },
          { type: 'text', title: 'Note' },
          { type: 'chart', data: [{ label: 'a', value: 1 }] },
          'not an object',
          { type: 'table', columns: ['Region', 'Note'], rows: [{ Region: 'N|E', Note: 3 }, { Region: 'S' }] },
          { type: 'table', title: 'No columns', rows: [] },
        ],
      },
      [
        '# Given',
        '',
        '_Q3_',
        '',
        '### Revenue',
        '**$1M**',
        'up 4 %',
        '',
        '### Metric',
        '**—**',
        '',
        '',
        '### Alert',
        'Stock low',
        '',
        '### Finding',
        'All good',
        '',
        '### Note',
        '',
        '',
        '### Details',
        '| Region | Note |',
        '| --- | --- |',
        '| N\\|E | 3 |',
        '| S |  |',
      ].join('\n'),
    ],
    [
      'insights and recommendations as bullets',
      {
        insights: ['Plain', { title: 'T' }, { description: 'D' }, { other: 1 }],
        recommendations: [{ text: 'Do' }, { title: 'Try' }, 'Go', { x: 2 }],
      },
      '# Given\n\n__\n\n## Key insights\n- Plain\n- T\n- D\n- {"other":1}\n\n## Recommended next steps\n- Do\n- Try\n- Go\n- {"x":2}',
    ],
    ['empty lists add nothing', { insights: [], recommendations: [] }, '# Given\n\n__'],
    [
      'a bar or a line break in a column name or a value stays inside its cell',
      {
        components: [
          { type: 'table', title: 'Mix', columns: ['Size | colour', 'Note'], rows: [{ 'Size | colour': 'L|red', Note: 'two\nlines' }] },
        ],
      },
      '# Given\n\n__\n\n### Mix\n| Size \\| colour | Note |\n| --- | --- |\n| L\\|red | two lines |',
    ],
  ])('%s', (_name, body, expected) => {
    expect(reportToMarkdown(body, 'Given', '')).toBe(expected);
  });

  test('a table of 150 rows keeps the first 100', () => {
    const markdown = reportToMarkdown({ components: [{ type: 'table', columns: ['Item'], rows: rows150 }] }, 'T', '');
    expect(markdown.split('\n').filter((line) => line.startsWith('| i'))).toHaveLength(100);
    expect(markdown).toContain('| i99 |');
    expect(markdown).not.toContain('| i100 |');
  });

  test('twenty bullets at most', () => {
    const markdown = reportToMarkdown({ insights: Array.from({ length: 25 }, (_, i) => `n${i}`) }, 'T', '');
    expect(markdown.split('\n').filter((line) => line.startsWith('- '))).toHaveLength(20);
  });
});

describe('file names', () => {
  test.each<[string | undefined, string]>([
    ['Q3 Sales / EMEA!', 'q3-sales-emea.md'],
    ['!!!', 'report.md'],
    ['', 'report.md'],
    [undefined, 'report.md'],
    ['  Über   große Zahlen 2026 ', 'ber-gro-e-zahlen-2026.md'],
    ['../../etc/passwd', 'etc-passwd.md'],
  ])('%j → %s', (title, name) => {
    expect(reportFileName(title)).toBe(name);
  });
});

describe('normaliseReport and the preview', () => {
  test.each<[string, unknown, Partial<Report>]>([
    [
      '$id, title, period and report_json as Markdown',
      { $id: 'r1', title: 'T', period: 'May', report_json: 'Plain *md*', created_at: '2026-01-02T00:00:00Z' },
      { id: 'r1', title: 'T', period: 'May', content: 'Plain *md*', createdAt: '2026-01-02T00:00:00Z' },
    ],
    [
      'reportJson as an object; id; createdAt',
      { id: 7, reportJson: { summary: 'S' }, createdAt: 'c' },
      { id: '7', title: 'Velmora report', period: '', content: '# Velmora report\n\n__\n\nS', createdAt: 'c' },
    ],
    [
      'the whole document as body; $createdAt',
      { title: 'Doc', summary: 'Whole', $createdAt: 'd' },
      { title: 'Doc', content: '# Doc\n\n__\n\nWhole', createdAt: 'd' },
    ],
  ])('%s', (_name, document, expected) => {
    expect(normaliseReport(document)).toMatchObject(expected);
  });

  test('without a time the report is dated now', () => {
    expect(Date.parse(normaliseReport({}).createdAt)).toBeGreaterThan(Date.now() - 5000);
  });

  test('the preview drops marks and cuts at 220 characters', () => {
    expect(reportPreview('# Title\n\n| a | b |\n> quote `code` **bold**')).toBe(' Title a b quote code bold ');
    expect(reportPreview('x'.repeat(300))).toHaveLength(220);
    // Charts have no Markdown form: the report keeps them to draw beside it; a Markdown body has none.
    const chart = { type: 'chart', title: 'Average temp_max by month', data: [{ label: '2012-01', value: 10 }] };
    const withChart = normaliseReport({
      $id: 'r1',
      title: 'W',
      report_json: JSON.stringify({ title: 'W', components: [chart, { type: 'metric', title: 'M', value: 1 }] }),
    });
    expect(withChart.charts).toEqual([chart]);
    expect(withChart.content).not.toContain('temp_max by month');
    expect(normaliseReport({ $id: 'r2', title: 'T', report_json: '# Already Markdown' }).charts).toBeUndefined();
    // The italic period line loses its marks; underscores inside a name stay.
    expect(reportPreview('# Weather\n\n_1 Jan 2012 – 20 May 2012_\n\n### Average temp_max\n\n__')).toBe(
      ' Weather 1 Jan 2012 – 20 May 2012 Average temp_max ',
    );
  });
});

interface World {
  documents?: unknown[];
  legacy?: unknown;
  legacyDown?: boolean;
  listStatus?: number;
  organisation?: string | null;
  signedIn?: boolean;
}

function backend(world: World): RecordedRequest[] {
  return installFetch((request) => {
    const path = request.path;
    if (path === '/v1/account/jwts') return json(201, { jwt: 'tok' });
    if (path === '/v1/account') return world.signedIn === false ? json(401, { message: 'none' }) : json(200, { $id: 'u1', email: 'a@b.c' });
    if (path.endsWith('/user_organisations/documents')) {
      return json(200, { total: 1, documents: world.organisation === null ? [] : [{ organisation_id: world.organisation ?? 'o1' }] });
    }
    if (path === '/api/reports' && request.method === 'GET')
      return json(world.listStatus ?? 200, world.listStatus ? { error: 'Store down' } : { documents: world.documents ?? [] });
    if (path.startsWith('/api/reports/')) return json(200, { success: true });
    if (path === '/api/settings' && request.method === 'GET') {
      if (world.legacyDown) return json(500, { error: 'Settings down' });
      return json(200, { documents: world.legacy === undefined ? [] : [{ setting_value: JSON.stringify(world.legacy) }] });
    }
    if (path === '/api/settings') return json(200, { document: {} });
    return json(404, {});
  });
}

const api = (requests: RecordedRequest[]) =>
  requests.filter((r) => r.path.startsWith('/api/')).map((r) => `${r.method} ${r.url.replace(/^https?:\/\/[^/]+\/api/, '')}`);

beforeEach(() => {
  clearAuthCache();
  resetWorkspaceIdentity();
});
afterEach(() => vi.unstubAllGlobals());

describe('loading', () => {
  test('service and legacy reports merged newest first; a legacy entry with a service id is not shown twice', async () => {
    const requests = backend({
      documents: [
        { $id: 'r1', title: 'Service old', created_at: '2026-01-01T00:00:00Z', report_json: 'a' },
        { $id: 'r2', title: 'Service new', created_at: '2026-03-01T00:00:00Z', report_json: 'b' },
      ],
      legacy: [
        { id: 'r1', title: 'Shadowed', content: 'x', createdAt: '2026-05-01T00:00:00Z' },
        { id: 9, title: 'Legacy middle', period: 'Feb', content: '# L', createdAt: '2026-02-01T00:00:00Z' },
      ],
    });
    const reports = await loadReports();
    expect(reports.map((r) => [r.title, r.id, r.legacy ?? false])).toEqual([
      ['Service new', 'r2', false],
      ['Legacy middle', '9', true],
      ['Service old', 'r1', false],
    ]);
    const calls = api(requests);
    expect(calls).toContain('GET /reports?userId=u1&organisationId=o1&limit=100');
    expect(calls).toContain('GET /settings?userId=u1&organisationId=o1&settingKey=agent_reports&limit=1');
  });

  test('without a workspace the query has no organisation', async () => {
    const requests = backend({ organisation: null });
    await loadReports();
    expect(api(requests)).toContain('GET /reports?userId=u1&limit=100');
  });

  test('an unreadable legacy list contributes nothing', async () => {
    backend({ documents: [{ $id: 'r1', title: 'Only' }], legacyDown: true });
    expect((await loadReports()).map((r) => r.title)).toEqual(['Only']);
  });

  test('a legacy value that is no list contributes nothing', async () => {
    backend({ legacy: { not: 'a list' } });
    expect(await loadReports()).toEqual([]);
  });

  test.each<[string, World, string]>([
    ['signed out', { signedIn: false }, 'Sign in to view your reports.'],
    ['the store failing', { listStatus: 503 }, 'Store down'],
  ])('%s fails with its message', async (_name, world, message) => {
    backend(world);
    await expect(loadReports()).rejects.toThrow(message);
  });
});

describe('deleting', () => {
  const legacy: Report = { id: '9', title: 'L', period: '', content: '', createdAt: '', legacy: true };

  test('a service report is one DELETE with the id encoded', async () => {
    const requests = backend({});
    await deleteReport({ id: 'a/b', title: 'T', period: '', content: '', createdAt: '' });
    expect(api(requests)).toEqual(['DELETE /reports/a%2Fb']);
  });

  test('a legacy report rewrites the list without it and calls no DELETE', async () => {
    const requests = backend({
      legacy: [
        { id: 9, title: 'L' },
        { id: '10', title: 'Keep' },
      ],
    });
    await deleteReport(legacy);
    const write = requests.find((r) => r.path === '/api/settings' && r.method === 'POST')!;
    expect(JSON.parse(write.body!)).toEqual({
      userId: 'u1',
      organisationId: 'o1',
      settingKey: 'agent_reports',
      settingValue: [{ id: '10', title: 'Keep' }],
    });
    expect(api(requests).some((c) => c.startsWith('DELETE'))).toBe(false);
  });

  test('a failed read of the legacy list ends the deletion and writes nothing', async () => {
    const requests = backend({ legacyDown: true });
    await expect(deleteReport(legacy)).rejects.toThrow('Settings down');
    expect(requests.some((r) => r.method === 'POST' && r.path === '/api/settings')).toBe(false);
  });

  test('signed out a legacy report cannot be deleted', async () => {
    backend({ signedIn: false });
    await expect(deleteReport(legacy)).rejects.toThrow('Sign in to delete this report.');
  });
});
