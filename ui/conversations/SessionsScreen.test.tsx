import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useParams } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConversationSearchHit, ConversationSummary } from './conversationStore';
import { SessionsScreen } from './SessionsScreen';
import { highlightParts, nameMatches, relativeTime, sourceLabel } from './sessionsModel';

const store = vi.hoisted(() => ({
  listConversations: vi.fn<(filter: string) => Promise<ConversationSummary[]>>(),
  deleteConversation: vi.fn<(id: string) => Promise<void>>(),
  renameConversation: vi.fn<(id: string, name: string) => Promise<void>>(),
  searchConversations: vi.fn<(text: string, filter: string) => Promise<ConversationSearchHit[]>>(),
}));
vi.mock('./conversationStore', async (original) => ({ ...(await original<object>()), ...store }));

const NOW = Date.UTC(2026, 11, 20, 12, 0, 0);
const ago = (seconds: number) => Math.floor(NOW / 1000) - seconds;

describe('rules', () => {
  test.each<[string, Partial<ConversationSummary>, string]>([
    ['no time', {}, ''],
    ['in the future', { updated_at: ago(-30) }, 'Just now'],
    ['59 seconds', { updated_at: ago(59) }, 'Just now'],
    ['90 seconds', { updated_at: ago(90) }, '1m ago'],
    ['5 hours', { updated_at: ago(5 * 3600 + 10) }, '5h ago'],
    ['3 days', { updated_at: ago(3 * 86400) }, '3d ago'],
    ['created only, in milliseconds', { created_at: ago(120) * 1000 }, '2m ago'],
    ['8 days: the date', { updated_at: ago(8 * 86400) }, new Date(ago(8 * 86400) * 1000).toLocaleDateString()],
  ])('relative time: %s', (_name, times, expected) => {
    expect(relativeTime({ created_at: 0, updated_at: 0, ...times }, NOW)).toBe(expected);
  });

  test.each<[string | undefined, string | undefined]>([
    ['chat', 'Portal'],
    ['velmora-agent', 'Agent'],
    ['investigation', 'Investigation'],
    ['feed', 'AI Feed'],
    ['data', 'Data'],
    ['insights', 'Insights'],
    ['toString', undefined],
    ['email', undefined],
    [undefined, undefined],
  ])('source %j is labelled %j', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });

  test('name filter and highlighting', () => {
    expect(nameMatches('Q3 Revenue review', 'rev q3')).toBe(true);
    expect(nameMatches('Q3 Revenue review', 'q4')).toBe(false);
    expect(highlightParts('Revenue grew; revenue (net)', 'revenue (net')).toEqual([
      { text: 'Revenue', hit: true },
      { text: ' grew; ', hit: false },
      { text: 'revenue', hit: true },
      { text: ' ', hit: false },
      { text: '(net', hit: true },
      { text: ')', hit: false },
    ]);
  });
});

function Conversation() {
  return <p data-testid="opened">{useParams().id}</p>;
}

function show() {
  return render(
    <MemoryRouter initialEntries={['/sessions']}>
      <Routes>
        <Route path="/sessions" element={<SessionsScreen />} />
        <Route path="/c/:id" element={<Conversation />} />
      </Routes>
    </MemoryRouter>,
  );
}

const names = () => screen.queryAllByTestId('history-name').map((el) => el.textContent);
const row = (name: string) => screen.getAllByTestId('history-row').find((el) => within(el).queryByText(name))!;

const list: ConversationSummary[] = [
  { id: 'old', name: 'Old one', created_at: 0, updated_at: ago(8 * 86400), source: 'chat' },
  { id: 'new', name: 'Newest', created_at: 0, updated_at: ago(90), source: 'data' },
  { id: 'tie-a', name: 'Tie A', created_at: 0, updated_at: ago(3600) },
  { id: 'tie-b', name: '', created_at: 0, updated_at: ago(3600), source: 'email' },
];

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
  store.listConversations.mockReset().mockResolvedValue(list);
  store.deleteConversation.mockReset().mockResolvedValue();
  store.renameConversation.mockReset().mockResolvedValue();
  store.searchConversations.mockReset().mockResolvedValue([]);
});
afterEach(() => vi.restoreAllMocks());

describe('the history screen', () => {
  test('lists newest first with labels and relative times; ties keep the service order', async () => {
    show();
    await waitFor(() => expect(names()).toEqual(['Newest', 'Tie A', 'Untitled conversation', 'Old one']));
    expect(store.listConversations).toHaveBeenCalledWith('chat,velmora-agent');
    expect(within(row('Newest')).getByTestId('history-badge').textContent).toBe('Data');
    expect(within(row('Untitled conversation')).queryByTestId('history-badge')).toBeNull();
    expect(within(row('Newest')).getByText('1m ago')).toBeInTheDocument();
  });

  test('a click on a row opens the conversation', async () => {
    show();
    fireEvent.click(within(await screen.findByText('Newest').then(() => row('Newest'))).getByTestId('history-open'));
    expect(screen.getByTestId('opened').textContent).toBe('new');
  });

  test('focus and visibility reload; a failed load keeps the list and shows its message', async () => {
    show();
    await waitFor(() => expect(names()).toHaveLength(4));
    store.listConversations.mockRejectedValueOnce(new Error('Failed to load conversations (503)'));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(await screen.findByTestId('history-error')).toHaveTextContent('Failed to load conversations (503)');
    expect(names()).toHaveLength(4);
    store.listConversations.mockResolvedValueOnce([list[1]]);
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await waitFor(() => expect(names()).toEqual(['Newest']));
    expect(store.listConversations).toHaveBeenCalledTimes(3);
  });

  test('an empty history says so', async () => {
    store.listConversations.mockResolvedValue([]);
    show();
    expect(await screen.findByTestId('history-empty')).toHaveTextContent('No conversations yet. Start a chat and it will appear here.');
  });

  test('Delete hides the row at once with an Undo; Undo brings it back and tells the service nothing', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const confirm = vi.spyOn(window, 'confirm');
      show();
      await waitFor(() => expect(names()).toHaveLength(4));
      fireEvent.click(within(row('Newest')).getByTestId('history-delete'));
      expect(names()).not.toContain('Newest');
      expect(screen.getByTestId('history-undo-line')).toHaveTextContent('Deleted “Newest”.');
      fireEvent.click(screen.getByTestId('history-undo'));
      expect(names()).toContain('Newest');
      await act(async () => vi.advanceTimersByTime(10_000));
      expect(store.deleteConversation).not.toHaveBeenCalled();
      // Without Undo the service is told once the few seconds are over.
      fireEvent.click(within(row('Newest')).getByTestId('history-delete'));
      await act(async () => vi.advanceTimersByTime(5_000));
      expect(store.deleteConversation).not.toHaveBeenCalled();
      await act(async () => vi.advanceTimersByTime(1_500));
      expect(store.deleteConversation).toHaveBeenCalledWith('new');
      await waitFor(() => expect(screen.queryByTestId('history-undo-line')).toBeNull());
      expect(names()).not.toContain('Newest');
      expect(confirm).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  test('a failed delete brings the row back and shows the message', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      store.deleteConversation.mockRejectedValue(new Error('Failed to delete conversation (404)'));
      show();
      await waitFor(() => expect(names()).toHaveLength(4));
      fireEvent.click(within(row('Newest')).getByTestId('history-delete'));
      await act(async () => vi.advanceTimersByTime(7_000));
      expect(await screen.findByTestId('history-error')).toHaveTextContent('Failed to delete conversation (404)');
      expect(names()).toContain('Newest');
    } finally {
      vi.useRealTimers();
    }
  });

  test('leaving the screen does not take a waiting delete back', async () => {
    const view = show();
    await waitFor(() => expect(names()).toHaveLength(4));
    fireEvent.click(within(row('Newest')).getByTestId('history-delete'));
    view.unmount();
    expect(store.deleteConversation).toHaveBeenCalledWith('new');
  });

  test('rename: blank keeps the field and sends nothing; Escape leaves; Enter saves the trimmed name', async () => {
    show();
    await waitFor(() => expect(names()).toHaveLength(4));
    fireEvent.click(within(row('Newest')).getByTestId('history-rename'));
    const field = screen.getByTestId('history-rename-input') as HTMLInputElement;
    expect(field.value).toBe('Newest');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.submit(field.form!);
    expect(store.renameConversation).not.toHaveBeenCalled();
    expect(screen.getByTestId('history-rename-input')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByTestId('history-rename-input')).toBeNull();

    fireEvent.click(within(row('Newest')).getByTestId('history-rename'));
    fireEvent.change(screen.getByTestId('history-rename-input'), { target: { value: '  Q4 plan ' } });
    fireEvent.submit((screen.getByTestId('history-rename-input') as HTMLInputElement).form!);
    await waitFor(() => expect(names()).toContain('Q4 plan'));
    expect(store.renameConversation).toHaveBeenCalledWith('new', 'Q4 plan');
    expect(screen.queryByTestId('history-rename-input')).toBeNull();
  });

  test('a failed rename keeps the field open with the message', async () => {
    store.renameConversation.mockRejectedValue(new Error(''));
    show();
    await waitFor(() => expect(names()).toHaveLength(4));
    fireEvent.click(within(row('Newest')).getByTestId('history-rename'));
    fireEvent.submit((screen.getByTestId('history-rename-input') as HTMLInputElement).form!);
    expect(await screen.findByTestId('history-error')).toHaveTextContent('Could not rename the conversation');
    expect(screen.getByTestId('history-rename-input')).toBeInTheDocument();
  });

  test('search: names filter as you type; from three characters the full-text hits join with their match', async () => {
    store.searchConversations.mockResolvedValue([
      {
        id: 'old',
        name: 'Old one',
        created_at: 0,
        updated_at: ago(8 * 86400),
        match: { field: 'answer', snippet: 'the <b>margin</b> rose' },
      },
    ]);
    show();
    await waitFor(() => expect(names()).toHaveLength(4));
    fireEvent.change(screen.getByTestId('history-search'), { target: { value: 'ti' } });
    expect(names()).toEqual(['Tie A']);
    expect(store.searchConversations).not.toHaveBeenCalled();
    fireEvent.change(screen.getByTestId('history-search'), { target: { value: 'margin' } });
    await waitFor(() => expect(names()).toEqual(['Old one']));
    expect(store.searchConversations).toHaveBeenCalledWith('margin', 'chat,velmora-agent');
    const match = screen.getByTestId('session-match');
    expect(match.textContent).toBe('Answer: the <b>margin</b> rose');
    expect(match.querySelector('mark')?.textContent).toBe('margin');
    expect(match.querySelector('b')).toBeNull();
    fireEvent.change(screen.getByTestId('history-search'), { target: { value: '' } });
    expect(names()).toHaveLength(4);
  });
});
