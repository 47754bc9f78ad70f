import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { renderAt } from '../test/routing';
import { Route, Routes, useLocation } from 'react-router-dom';
import { DataScreen } from './DataScreen';
import type { DataSource, KnowledgeDataset, KnowledgeDocument } from './dataSources';
import { FileHandOver, FileHandOverProvider } from './fileHandOver';
import { PORTAL_URL } from '../services/endpoints';

const data = vi.hoisted(() => ({
  listDataSources: vi.fn(),
  listKnowledgeDatasets: vi.fn(),
  listKnowledgeDocuments: vi.fn(),
}));
vi.mock('./dataSources', async (original) => ({ ...(await original<object>()), ...data }));

const source = (over: Partial<DataSource>): DataSource => ({
  id: `src:integration:${over.name}`,
  name: 'x',
  category: 'file',
  format: 'CSV',
  structured: true,
  status: 'ready',
  recordCount: 0,
  aiFeedEnabled: false,
  ...over,
});

const SOURCES: DataSource[] = [
  source({
    name: 'Sales Report 2024',
    recordCount: 1200,
    aiFeedEnabled: true,
    integrationId: 'file 1',
    lastSyncedAt: '2024-05-01T09:30:00.000Z',
  }),
  source({ name: 'Ledger', category: 'connected', format: 'SAGE', status: 'disabled' }),
  source({ name: 'Shop orders', category: 'connected', format: 'ORDERS', status: 'pending' }),
  source({ name: 'Broken upload', status: 'error', format: 'EXCEL' }),
  source({ id: 'src:dataset:old::e', name: 'old endpoint', category: 'dataset', format: 'DATASET', recordCount: 3, aiFeedEnabled: true }),
];
const DATASETS: KnowledgeDataset[] = [{ id: 's1', name: 'Main', datasetId: 'ds1' }];
const DOCUMENTS: KnowledgeDocument[] = [
  { id: 'k1', name: 'Sales_Report-2024.xlsx', indexing_status: 'completed' },
  { id: 'k2', name: 'handbook.pdf', indexing_status: 'indexing' },
];

function ChatProbe() {
  const location = useLocation();
  return <p data-testid="chat">{decodeURIComponent(location.search.replace(/^\?q=/, ''))}</p>;
}

let handOver = new FileHandOver();

function open() {
  return renderAt(
    '/data',
    <FileHandOverProvider handOver={handOver}>
      <Routes>
        <Route path="/data" element={<DataScreen />} />
        <Route path="/" element={<ChatProbe />} />
      </Routes>
    </FileHandOverProvider>,
  );
}

const rows = () => screen.queryAllByTestId('source-row').map((row) => within(row).getByTestId('source-name').textContent);

beforeEach(() => {
  vi.clearAllMocks();
  handOver = new FileHandOver();
  data.listDataSources.mockResolvedValue(SOURCES);
  data.listKnowledgeDatasets.mockResolvedValue(DATASETS);
  data.listKnowledgeDocuments.mockResolvedValue(DOCUMENTS);
});

describe('the list', () => {
  test('every source with its line, badges and state; a knowledge document joins its file', async () => {
    open();
    expect(screen.getByTestId('data-loading')).toHaveTextContent('Loading live data sources...');
    expect(screen.getAllByTestId('tile-count').map((c) => c.textContent)).toEqual(['—', '—', '—', '—']);
    await waitFor(() => expect(rows()).toHaveLength(6));
    expect(rows()).toEqual(['Sales Report 2024', 'Ledger', 'Shop orders', 'Broken upload', 'old endpoint', 'handbook.pdf']);

    const sales = screen.getAllByTestId('source-row')[0];
    expect(within(sales).getByTestId('badge-ai')).toHaveAttribute('title', 'Available to AI');
    expect(within(sales).getByTestId('source-line').textContent).toBe(
      `File · CSV · ${(1200).toLocaleString()} records · synced ${new Date('2024-05-01T09:30:00.000Z').toLocaleDateString()}`,
    );
    expect(within(sales).getByTestId('portal-link')).toHaveAttribute('href', `${PORTAL_URL}/data-sources/file%201`);
    expect(within(sales).getByTestId('portal-link')).toHaveAttribute('target', '_blank');

    const states = screen.getAllByTestId('source-status').map((s) => [s.textContent, s.className]);
    expect(states).toEqual([
      ['Ready', 'source-status status-ready'],
      ['Disabled', 'source-status status-disabled'],
      ['Pending', 'source-status status-pending'],
      ['Error', 'source-status status-error'],
      ['Ready', 'source-status status-ready'],
      ['Indexing', 'source-status status-ready'],
    ]);
    const handbook = screen.getAllByTestId('source-row')[5];
    expect(within(handbook).getByTestId('badge-ai')).toHaveAttribute('title', 'Available to AI');
    expect(within(handbook).queryByTestId('badge-analytics')).toBeNull();
    expect(within(screen.getAllByTestId('source-row')[4]).getByTestId('badge-ai')).toHaveAttribute('title', 'In AI Feed');
    expect(within(screen.getAllByTestId('source-row')[1]).queryByTestId('badge-ai')).toBeNull();
    expect(screen.getAllByTestId('tile-count').map((c) => c.textContent)).toEqual(['2', '2', '2', '1']);
  });

  test('tabs and search filter together; an empty view says so', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(6));
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
      'All (6)',
      'Files (2)',
      'Connected (2)',
      'Datasets (2)',
      'Knowledge (1)',
    ]);
    fireEvent.click(screen.getByTestId('tab-datasets'));
    expect(rows()).toEqual(['Sales Report 2024', 'old endpoint']);
    expect(screen.getByTestId('tab-datasets')).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByTestId('tab-connected'));
    fireEvent.change(screen.getByTestId('source-search'), { target: { value: '  SHOP ' } });
    expect(rows()).toEqual(['Shop orders']);
    fireEvent.click(screen.getByTestId('tab-files'));
    expect(rows()).toEqual([]);
    expect(screen.getByTestId('data-empty')).toHaveTextContent('No sources match this view.');
  });

  test('no sources at all', async () => {
    data.listDataSources.mockResolvedValue([]);
    data.listKnowledgeDatasets.mockResolvedValue([]);
    open();
    expect(await screen.findByTestId('data-empty')).toHaveTextContent(
      'No data sources yet. Start a chat and Velmora will guide you through adding one.',
    );
  });

  test('a failed load shows its message and keeps the previous list; Refresh loads again', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(6));
    data.listKnowledgeDatasets.mockRejectedValueOnce(new Error(''));
    fireEvent.click(screen.getByTestId('refresh'));
    expect(screen.getByTestId('refresh')).toBeDisabled();
    expect(await screen.findByTestId('data-error')).toHaveTextContent('Failed to load your data sources');
    expect(rows()).toHaveLength(6);
    expect(screen.getByTestId('refresh')).not.toBeDisabled();
    data.listDataSources.mockResolvedValueOnce([SOURCES[1]]);
    fireEvent.click(screen.getByTestId('refresh'));
    await waitFor(() => expect(rows()).toEqual(['Ledger', 'Sales_Report-2024.xlsx', 'handbook.pdf']));
    expect(screen.queryByTestId('data-error')).toBeNull();
  });
});

describe('hand-over to the chat', () => {
  test('dropped files of any kind are staged and the chat gets the summary question', async () => {
    const view = open();
    const files = [new File(['a,b'], 'q1.csv'), new File(['PK'], 'bundle.zip')];
    fireEvent.drop(screen.getByTestId('drop-zone'), { dataTransfer: { files, types: ['Files'] } });
    expect(view.pathname()).toBe('/');
    expect(screen.getByTestId('chat')).toHaveTextContent(
      'Summarise q1.csv, bundle.zip and highlight what stands out. Do not print the dataset.',
    );
    expect(handOver.take()).toEqual(files);
  });

  test('the highlight lasts while the drag moves over children', async () => {
    open();
    const zone = screen.getByTestId('drop-zone');
    const drag = { dataTransfer: { types: ['Files'], files: [] } };
    fireEvent.dragEnter(zone, drag);
    fireEvent.dragEnter(screen.getByTestId('start-conversation'), drag);
    fireEvent.dragLeave(zone, drag); // leaving the zone for its child
    expect(zone).toHaveAttribute('data-over', 'true');
    fireEvent.dragLeave(screen.getByTestId('start-conversation'), drag);
    expect(zone).toHaveAttribute('data-over', 'false');
  });

  test('chosen files go to the chat and the chooser is cleared', async () => {
    open();
    const chooser = screen.getByTestId('file-chooser') as HTMLInputElement;
    const file = new File(['x'], 'notes.md');
    await act(async () => fireEvent.change(chooser, { target: { files: [file] } }));
    expect(handOver.take()).toEqual([file]);
    expect(chooser.value).toBe('');
  });

  test('a click on the zone opens the chooser; its buttons do not', async () => {
    open();
    const chooser = screen.getByTestId('file-chooser') as HTMLInputElement;
    const clicked = vi.spyOn(chooser, 'click');
    fireEvent.click(screen.getByTestId('drop-zone'));
    expect(clicked).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('start-conversation'));
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('chat')).toHaveTextContent('Help me add or connect a data source.');
    expect(handOver.take()).toEqual([]);
  });

  test.each([
    ['ask-velmora', 'Help me add or connect a data source. Ask what kind of data I have and guide me through the next step in chat.'],
    [
      'ask-about',
      'Tell me about the data source "Sales Report 2024". What can I ask about it, and can you summarize its schema and available records?',
    ],
  ])('%s', async (button, question) => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(6));
    fireEvent.click(screen.getAllByTestId(button)[0]);
    expect(screen.getByTestId('chat').textContent).toBe(question);
  });
});
