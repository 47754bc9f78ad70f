import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const data = vi.hoisted(() => {
  const handOver = { hand: vi.fn(), take: vi.fn(() => []) };
  return { listKnowledgeDatasets: vi.fn(), listKnowledgeDocuments: vi.fn(), handOver, useFileHandOver: () => handOver };
});
const api = vi.hoisted(() => ({ apiPost: vi.fn(), settingsList: vi.fn(), settingsUpsert: vi.fn() }));
const workspace = vi.hoisted(() => ({ currentAccountIdentity: vi.fn() }));
vi.mock('../data', () => data);
vi.mock('../services/api', async (original) => ({ ...(await original<object>()), ...api }));
vi.mock('../services/workspace', () => workspace);

import { documentLine, feedPreferenceOn, matchingDocuments, pageCount, pageOf } from './knowledgeView';
import { KnowledgeScreen } from './KnowledgeScreen';

const docs = Array.from({ length: 25 }, (_, i) => ({ id: `d${i}`, name: i % 2 ? `Report ${i}.pdf` : `Notes ${i}.txt`, word_count: 1200 }));

function Where() {
  const location = useLocation();
  return <div data-testid="where">{location.pathname + location.search}</div>;
}

function renderScreen(confirm = () => true) {
  return render(
    <MemoryRouter initialEntries={['/knowledge']}>
      <Routes>
        <Route path="/knowledge" element={<KnowledgeScreen confirm={confirm} />} />
        <Route path="/" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.resetAllMocks();
  data.listKnowledgeDatasets.mockResolvedValue([{ id: 's1', name: 'Handbook', datasetId: 'ds-1' }]);
  data.listKnowledgeDocuments.mockResolvedValue(docs);
  workspace.currentAccountIdentity.mockResolvedValue({ userId: 'u1', email: 'a@b', organisationId: 'o1' });
  api.settingsList.mockResolvedValue([]);
});

describe('knowledge view rules', () => {
  it('25 documents give 3 pages of 10, 10 and 5', () => {
    expect(pageCount(25)).toBe(3);
    expect(pageCount(0)).toBe(1);
    expect(pageOf(docs, 3).map((d) => d.id)).toEqual(['d20', 'd21', 'd22', 'd23', 'd24']);
  });

  it.each([
    [{ id: 'x', indexing_status: 'waiting', word_count: 1234 }, 'waiting · 1,234 words'],
    [{ id: 'x' }, 'indexed'],
    [{ id: 'x', word_count: '12' as never }, 'indexed'],
  ])('document line of %o is %s', (doc, line) => expect(documentLine(doc)).toBe(line));

  it.each([
    [undefined, true],
    [{ ai_feed_enabled: false }, false],
    ['{"ai_feed_enabled":false}', false],
    ['not json', true],
    [{ ai_feed_enabled: 'no' }, true],
  ])('stored preference %o is on: %s', (value, on) => expect(feedPreferenceOn(value)).toBe(on));

  it('search ignores letter case and surrounding blanks', () => {
    expect(matchingDocuments(docs, '  REPORT 1 ').map((d) => d.name)).toEqual([
      'Report 1.pdf',
      'Report 11.pdf',
      'Report 13.pdf',
      'Report 15.pdf',
      'Report 17.pdf',
      'Report 19.pdf',
    ]);
  });
});

describe('KnowledgeScreen', () => {
  it('pages the documents and returns to page 1 when the search changes', async () => {
    renderScreen();
    expect(await screen.findByTestId('knowledge-count')).toHaveTextContent('25 documents in this knowledge base');
    expect(screen.getByText('Page 1 of 3')).toBeInTheDocument();
    fireEvent.click(screen.getByText(/Next/));
    fireEvent.click(screen.getByText(/Next/));
    expect(screen.getByText('Page 3 of 3')).toBeInTheDocument();
    expect(screen.getAllByTestId('knowledge-doc')).toHaveLength(5);
    fireEvent.change(screen.getByLabelText('Search knowledge documents'), { target: { value: 'notes' } });
    expect(screen.getByTestId('knowledge-count')).toHaveTextContent('13 documents found');
    expect(screen.getByText('Page 1 of 2')).toBeInTheDocument();
  });

  it('deletes a confirmed document from the list and shows a failure in place', async () => {
    api.apiPost.mockResolvedValueOnce({}).mockRejectedValueOnce(new Error(''));
    renderScreen();
    fireEvent.click(await screen.findByLabelText('Delete Notes 0.txt'));
    await waitFor(() => expect(screen.queryByText('Notes 0.txt')).toBeNull());
    expect(api.apiPost).toHaveBeenCalledWith('/agent/knowledge', { action: 'deleteDocument', datasetId: 'ds-1', documentId: 'd0' });
    fireEvent.click(screen.getByLabelText('Delete Report 1.pdf'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not delete Report 1.pdf');
  });

  it('a failed preference save puts the box back', async () => {
    api.settingsUpsert.mockRejectedValue(new Error(''));
    renderScreen();
    const box = (await screen.findByLabelText(/Show uploads to “Handbook” in the AI Feed/)) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(await screen.findByText('Could not save the AI Feed preference')).toBeInTheDocument();
    expect(box.checked).toBe(true);
  });

  it('dropped files are handed to the chat with the knowledge intent', async () => {
    renderScreen();
    const file = new File(['x'], 'guide.pdf');
    fireEvent.drop(await screen.findByTestId('knowledge-drop'), { dataTransfer: { files: [file], types: ['Files'] } });
    expect(data.handOver.hand).toHaveBeenCalledWith([file]);
    expect(screen.getByTestId('where')).toHaveTextContent(
      '/?intent=knowledge&q=Summarise%20guide.pdf%20and%20highlight%20what%20stands%20out.',
    );
  });

  it('without datasets it points to the portal', async () => {
    data.listKnowledgeDatasets.mockResolvedValue([]);
    renderScreen();
    expect(await screen.findByTestId('no-knowledge')).toHaveTextContent('No knowledge base configured yet.');
  });
});
