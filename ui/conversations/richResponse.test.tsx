import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { RichBlocks } from './RichBlocks';
import {
  chartOf,
  isRawRowsChart,
  isRawRowsTable,
  isRowLabel,
  periodOf,
  selectRichBlocks,
  type RichComponent,
  type RichResponse,
} from './richResponse';

const rows = (count: number, make: (i: number) => Record<string, unknown>) => Array.from({ length: count }, (_, i) => make(i));
const table = (columns: string[], body: Record<string, unknown>[]): RichComponent => ({ type: 'table', title: 'T', columns, rows: body });
const chart = (data: Record<string, unknown>[]): RichComponent => ({ type: 'chart', title: 'C', data });

describe('raw-rows tests', () => {
  test.each<[string, boolean]>([
    ['Row 3', true],
    ['imported ROW   12 of 40', true],
    ['row\t7', true],
    ['Row', false],
    ['Rows 3', false],
    ['Arrow 3', false],
    ['North', false],
  ])('row label %j → %s', (label, expected) => {
    expect(isRowLabel(label)).toBe(expected);
  });

  test.each<[string, RichComponent, boolean]>([
    ['columns Label and Amount (lower-cased column)', table(['Label', 'Amount'], [{ Label: 'x', Amount: 1 }]), true],
    ...['headers', 'Total Rows', 'stored rows', 'record key', 'record_key', 'RAW_DATA', 'note', 'data type'].map(
      (column) => [`the column ${column}`, table(['Region', column], [{ Region: 'N' }]), true] as [string, RichComponent, boolean],
    ),
    [
      'Region and Revenue, 12 rows',
      table(
        ['Region', 'Revenue'],
        rows(12, (i) => ({ Region: `R${i}`, Revenue: i })),
      ),
      false,
    ],
    [
      '51 rows whatever the columns',
      table(
        ['Region'],
        rows(51, (i) => ({ Region: `R${i}` })),
      ),
      true,
    ],
    [
      'exactly 50 rows',
      table(
        ['Region'],
        rows(50, (i) => ({ Region: `R${i}` })),
      ),
      false,
    ],
    [
      'every row labelled Row n (label, Label, name, Name)',
      table(['Value'], [{ label: 'Row 1' }, { Label: 'Row 2' }, { name: 'row 3' }, { Name: 'Row 4' }]),
      true,
    ],
    ['one row not so labelled', table(['Value'], [{ label: 'Row 1' }, { label: 'North' }]), false],
    ['no rows', table(['Value'], []), false],
  ])('table: %s → %s', (_name, component, expected) => {
    expect(isRawRowsTable(component)).toBe(expected);
  });

  test.each<[string, RichComponent, boolean]>([
    [
      'every point like Row 3',
      chart([
        { label: 'Row 3', value: 1 },
        { name: 'Row 4', value: 2 },
        { x: 'row 5', value: 3 },
      ]),
      true,
    ],
    ['one point labelled North', chart([{ label: 'North', value: 4 }]), false],
    ['no points', chart([]), false],
  ])('chart: %s → %s', (_name, component, expected) => {
    expect(isRawRowsChart(component)).toBe(expected);
  });
});

describe('selecting what to draw', () => {
  const metric = (i: number): RichComponent => ({ type: 'metric', title: `M${i}`, value: i });
  test.each<[string, RichResponse | null, (s: NonNullable<ReturnType<typeof selectRichBlocks>>) => void]>([
    [
      'nine metrics show the first eight',
      { components: rows(9, (i) => metric(i)) as RichComponent[] },
      (s) => expect(s.metrics.map((m) => m.title)).toEqual(['M0', 'M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7']),
    ],
    [
      'a metric value is shown unchanged',
      { components: [{ type: 'metric', title: 'Revenue', value: '€1.2M', description: 'vs last month' }] },
      (s) => expect(s.metrics).toEqual([{ title: 'Revenue', value: '€1.2M', description: 'vs last month' }]),
    ],
    [
      'notes: bookkeeping texts are hidden, at most four kept',
      {
        components: [
          { type: 'text', content: 'All 300 rows stored for querying' },
          { type: 'status', message: 'Data truncated. Showing 10' },
          { type: 'alert', title: 'Churn', description: 'Revenue up 4 %' },
          { type: 'text', content: 'b' },
          { type: 'text', content: 'c' },
          { type: 'status', content: 'd' },
          { type: 'status', content: 'e' },
        ],
      },
      (s) => expect(s.notes.map((n) => n.text)).toEqual(['Revenue up 4 %', 'b', 'c', 'd']),
    ],
    [
      'a note with only items joins label: status with a middle dot',
      {
        components: [
          { type: 'status', title: 'Systems', items: [{ label: 'CRM', status: 'ok' }, { name: 'ERP', value: 'slow' }, { label: 'Mail' }] },
        ],
      },
      (s) => expect(s.notes).toEqual([{ type: 'status', title: 'Systems', text: 'CRM: ok · ERP: slow · Mail: ' }]),
    ],
    [
      'chart values 0, 5 and 10 draw bars of 2, 50 and 100 percent',
      {
        components: [
          chart([
            { label: 'a', value: 0 },
            { label: 'b', count: 5 },
            { label: 'c', y: 10 },
          ]),
        ],
      },
      (s) => expect(s.charts[0].bars.map((b) => b.percent)).toEqual([2, 50, 100]),
    ],
    [
      'chart labels fall back to name, x, date, then Item n; values that are not numbers count 0',
      { components: [chart([{ name: 'n', value: 'abc' }, { x: 'x', value: 1 }, { date: '2026-01' }, { value: 0.5 }])] },
      (s) =>
        expect(s.charts[0].bars.map((b) => [b.label, b.value, b.percent])).toEqual([
          ['n', 0, 2],
          ['x', 1, 100],
          ['2026-01', 0, 2],
          ['Item 4', 0.5, 50],
        ]),
    ],
    [
      'all values below one are measured against one',
      { components: [chart([{ label: 'a', value: 0.25 }])] },
      (s) => expect(s.charts[0].bars[0].percent).toBe(25),
    ],
    [
      'the first 12 points only',
      { components: [chart(rows(15, (i) => ({ label: `P${i}`, value: i })))] },
      (s) => expect(s.charts[0].bars).toHaveLength(12),
    ],
    [
      'a chart without a title is called Data overview',
      { components: [{ type: 'chart', data: [{ label: 'a', value: 1 }] }] },
      (s) => expect(s.charts[0].title).toBe('Data overview'),
    ],
    [
      'table cells are text, missing ones a dash; no title gives Records',
      { components: [{ type: 'table', columns: ['Region', 'Revenue', 'Owner'], rows: [{ Region: 'North', Revenue: 12, Owner: null }] }] },
      (s) => expect(s.tables[0]).toEqual({ title: 'Records', columns: ['Region', 'Revenue', 'Owner'], rows: [['North', '12', '—']] }),
    ],
    [
      'other types are ignored',
      { title: 'T', components: [{ type: 'metric', title: 'M', value: 1 }, { type: 'map' }] },
      (s) => expect([s.title, s.metrics.length, s.tables.length]).toEqual(['T', 1, 0]),
    ],
  ])('%s', (_name, response, check) => {
    const selection = selectRichBlocks(response);
    expect(selection).not.toBeNull();
    check(selection!);
  });

  test.each<[string, RichResponse | null | undefined]>([
    ['no response', null],
    ['no components', { title: 'T' }],
    ['empty components', { title: 'T', components: [] }],
    [
      'every component hidden',
      {
        title: 'T',
        summary: 'S',
        components: [
          table(['label'], [{ label: 'x' }]),
          chart([{ label: 'Row 1', value: 1 }]),
          { type: 'text', content: 'All 3 rows stored' },
          { type: 'map' },
        ],
      },
    ],
  ])('nothing at all for %s', (_name, response) => {
    expect(selectRichBlocks(response)).toBeNull();
    const { container } = render(<RichBlocks response={response} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe('drawing', () => {
  test('title, summary, tiles, notes, bars and a table with its own toggle, in that order', () => {
    render(
      <RichBlocks
        response={{
          title: 'Sales this quarter',
          summary: 'Three regions',
          components: [
            table(
              ['Region', 'Revenue'],
              rows(12, (i) => ({ Region: `R${i}`, Revenue: i * 10 })),
            ),
            chart([{ label: 'North', value: 1234.5 }]),
            { type: 'alert', title: 'Watch', content: 'Returns are up' },
            { type: 'metric', title: 'Revenue', value: '$4.2M' },
            table(
              ['Region', 'Units'],
              rows(3, (i) => ({ Region: `Q${i}`, Units: i })),
            ),
          ],
        }}
      />,
    );
    const box = screen.getByTestId('rich-blocks');
    const order = Array.from(box.querySelectorAll('[data-testid]'))
      .map((el) => el.getAttribute('data-testid'))
      .filter((id) => id !== 'rich-bar' && id !== 'copy-table' && id !== 'rich-chart-alt');
    expect(order).toEqual(['rich-metric', 'rich-note', 'rich-chart', 'rich-table', 'rich-table-toggle', 'rich-table']);
    expect(within(box).getByRole('heading').textContent).toBe('Sales this quarter');
    expect(within(screen.getByTestId('rich-chart')).getByText((1234.5).toLocaleString())).toBeInTheDocument();
    const [first, second] = screen.getAllByTestId('rich-table');
    expect(first.querySelectorAll('tbody tr')).toHaveLength(5);
    const toggle = screen.getByTestId('rich-table-toggle');
    expect(toggle.textContent).toBe('7 more');
    fireEvent.click(toggle);
    expect(first.querySelectorAll('tbody tr')).toHaveLength(12);
    expect(toggle.textContent).toBe('Show less');
    expect(second.querySelectorAll('tbody tr')).toHaveLength(3);
    expect(screen.getByTestId('rich-bar').style.width).toBe('100%');
  });
});

describe('charts that fit their data', () => {
  test.each<[string, string | null]>([
    ['2024-03', 'Mar 2024'],
    ['March 2024', 'Mar 2024'],
    ['Sep. 2023', 'Sep 2023'],
    ['2024-Q1', 'Q1 2024'],
    ['Q4 2023', 'Q4 2023'],
    ['2024-03-15', '15 Mar 2024'],
    ['week of 2024-03-04', 'w/c 4 Mar 2024'],
    ['2024', '2024 2024'],
    ['North', null],
    ['2024-13', null],
    ['Row 3', null],
  ])('period of %j → %j', (label, expected) => {
    const period = periodOf(label);
    expect(period ? `${period.short} ${period.year}` : null).toBe(expected);
  });

  test('months given out of order draw as columns in time order', () => {
    const c = chartOf(
      chart([
        { label: '2024-03', value: 3 },
        { label: '2023-12', value: 1 },
        { label: '2024-01', value: 2 },
      ]),
    );
    expect(c.kind).toBe('time');
    expect(c.bars.map((b) => b.label)).toEqual(['2023-12', '2024-01', '2024-03']);
    expect(c.rest).toBe('');
    expect(c.alt).toBe('C. Column chart over time, 3 periods from 2023-12 to 2024-03. 2023-12: 1; 2024-01: 2; 2024-03: 3.');
  });

  test('a long trend keeps its latest 12 periods and sums the earlier ones in a sentence', () => {
    const months = rows(15, (i) => ({ label: `2023-${String(i + 1).padStart(2, '0')}`.replace(/^2023-1([3-5])$/, '2024-0$1'), value: 10 }));
    // 2023-01 … 2023-12, then 2024-03 … 2024-05 (the regex above renames months 13–15)
    const c = chartOf(chart(months));
    expect(c.bars).toHaveLength(12);
    expect(c.bars[0].label).toBe('2023-04');
    expect(c.bars[11].label).toBe('2024-05');
    expect(c.rest).toBe(`3 points before 2023-04 not drawn (together ${(30).toLocaleString()}).`);
  });

  test('a folded "Other" point of a trend is summarised, not put on the time axis', () => {
    const c = chartOf(
      chart([
        { label: 'Other', value: 7 },
        { label: '2024-01', value: 1 },
        { label: '2024-02', value: 2 },
      ]),
    );
    expect(c.kind).toBe('time');
    expect(c.bars.map((b) => b.label)).toEqual(['2024-01', '2024-02']);
    expect(c.rest).toBe(`1 point outside the periods not drawn (together ${(7).toLocaleString()}).`);
  });

  test('categories stay bars in data order: the first 12, the rest summarised', () => {
    const c = chartOf(chart(rows(14, (i) => ({ label: `Region ${String.fromCharCode(65 + i)}`, value: i + 1 }))));
    expect(c.kind).toBe('bars');
    expect(c.bars.map((b) => b.label).slice(0, 2)).toEqual(['Region A', 'Region B']);
    expect(c.bars).toHaveLength(12);
    expect(c.rest).toBe(`2 points more not drawn (together ${(13 + 14).toLocaleString()}).`);
    expect(c.alt.startsWith('C. Bar chart of 12 values. Region A: 1; Region B: 2;')).toBe(true);
  });

  test('one dated point is no time axis', () => {
    expect(chartOf(chart([{ label: '2024-01', value: 1 }])).kind).toBe('bars');
  });

  test('a time chart draws columns in time order with value labels and a text alternative', () => {
    render(
      <RichBlocks
        response={{
          components: [
            chart([
              { label: '2024-02', value: 1500 },
              { label: '2023-12', value: 500 },
              { label: '2024-01', value: 1000 },
            ]),
          ],
        }}
      />,
    );
    const figure = screen.getByTestId('rich-chart');
    expect(figure.getAttribute('data-kind')).toBe('time');
    expect(screen.getAllByTestId('rich-column-label').map((el) => el.textContent)).toEqual(['Dec2023', 'Jan2024', 'Feb\u00a0']);
    expect(screen.getAllByTestId('rich-bar').map((el) => el.style.height)).toEqual([
      `${(500 / 1500) * 100}%`,
      `${(1000 / 1500) * 100}%`,
      '100%',
    ]);
    expect(screen.getByTestId('rich-chart-alt').textContent).toContain('2023-12: 500');
  });
});
