import { act, fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ apiGet: vi.fn(), apiPost: vi.fn(), organisationIdFor: vi.fn() }));
vi.mock('../services/api', () => ({ apiGet: services.apiGet, apiPost: services.apiPost }));
vi.mock('../services/workspace', () => ({ organisationIdFor: services.organisationIdFor }));

import { renderAt } from '../test/routing';
import { Route, Routes, useLocation } from 'react-router-dom';
import { FeedScreen } from './FeedScreen';
import { READ_PREFIX } from './insightStore';

function ChatProbe() {
  const location = useLocation();
  return <p data-testid="chat">{location.pathname + location.search}</p>;
}

function show() {
  return renderAt(
    '/feed',
    <Routes>
      <Route path="/feed" element={<FeedScreen />} />
      <Route path="/c/:id" element={<ChatProbe />} />
    </Routes>,
  );
}

async function settle() {
  for (let i = 0; i < 6; i++) await act(() => Promise.resolve());
}

const LIST = [
  {
    $id: 'i1',
    title: 'Revenue dropped',
    severity: 'high',
    last_detected_at: new Date().toISOString(),
    recommended_actions: 'Check orders',
  },
  { $id: 'i2', title: 'Quiet source', last_detected_at: new Date(Date.now() - 7200_000).toISOString(), occurrence_count: 3 },
  { $id: 'i3', title: 'Old one', status: 'dismissed', recommended_actions: 'Nothing' },
  { $id: 'i4', title: '' },
];

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
  services.organisationIdFor.mockResolvedValue('org1');
});

describe('FeedScreen', () => {
  it('shows counts, tabs and cards, and marks the whole list read', async () => {
    services.apiGet.mockResolvedValue({ data: LIST });
    show();
    await settle();
    expect(services.apiGet).toHaveBeenCalledWith('/ai/insights');
    expect(screen.getByTestId('feed-count-open')).toHaveTextContent('2');
    expect(screen.getByTestId('feed-count-high')).toHaveTextContent('1');
    expect(screen.getByTestId('feed-count-closed')).toHaveTextContent('1');
    expect(screen.getByTestId('feed-count-total')).toHaveTextContent('3');
    expect(screen.getByTestId('feed-tab-open')).toHaveTextContent('Open (2)');
    expect(screen.getByTestId('feed-tab-all')).toHaveTextContent('All (3)');
    const cards = screen.getAllByTestId('insight-card');
    expect(cards).toHaveLength(2);
    expect(within(cards[1]).getByTestId('insight-severity')).toHaveTextContent('Low');
    expect(within(cards[1]).getByTestId('insight-seen')).toHaveTextContent('Seen 3×');
    expect(within(cards[0]).queryByTestId('insight-seen')).toBeNull();
    const read = JSON.parse(localStorage.getItem(READ_PREFIX + 'org1') ?? '{}');
    expect(Object.keys(read).sort()).toEqual(['i1', 'i2', 'i3']);

    fireEvent.click(screen.getByTestId('feed-tab-closed'));
    const closed = screen.getAllByTestId('insight-card');
    expect(closed).toHaveLength(1);
    expect(within(closed[0]).queryByTestId('insight-steps')).toBeNull();
  });

  it('shows the closed empty state without the portal link', async () => {
    services.apiGet.mockResolvedValue({ insights: [{ $id: 'x', title: 'Open' }] });
    show();
    await settle();
    fireEvent.click(screen.getByTestId('feed-tab-closed'));
    expect(screen.getByTestId('feed-empty')).toHaveTextContent('No closed insights yet');
    expect(screen.queryByTestId('feed-empty-portal')).toBeNull();
  });

  it('keeps the old cards under the error box when a reload fails, and hides the tiles', async () => {
    services.apiGet.mockResolvedValueOnce({ data: LIST }).mockRejectedValueOnce(new Error('Server down'));
    show();
    await settle();
    fireEvent.click(screen.getByTestId('feed-refresh'));
    await settle();
    expect(screen.getByTestId('feed-error')).toHaveTextContent('Server down');
    expect(screen.queryByTestId('feed-tiles')).toBeNull();
    expect(screen.getAllByTestId('insight-card')).toHaveLength(2);
  });

  it.each<[string, () => void, string]>([
    ['generate', () => services.apiPost.mockRejectedValue(new Error('')), 'Could not generate new insights'],
    ['investigate', () => services.apiPost.mockRejectedValue(new Error('')), 'Could not start the investigation'],
  ])('a failed %s shows its fallback text', async (action, arrange, text) => {
    services.apiGet.mockResolvedValue({ data: LIST });
    arrange();
    show();
    await settle();
    fireEvent.click(action === 'generate' ? screen.getByTestId('feed-generate') : screen.getAllByTestId('insight-investigate')[0]);
    await settle();
    expect(screen.getByTestId('feed-error')).toHaveTextContent(text);
  });

  it('generates, then loads again', async () => {
    services.apiGet.mockResolvedValueOnce({ data: [] }).mockResolvedValueOnce({ data: LIST });
    services.apiPost.mockResolvedValue({});
    show();
    await settle();
    expect(screen.getByTestId('feed-empty')).toHaveTextContent('No insights yet');
    fireEvent.click(screen.getByTestId('feed-generate'));
    await settle();
    expect(services.apiPost).toHaveBeenCalledWith('/ai/insights/generate', {});
    expect(screen.getAllByTestId('insight-card')).toHaveLength(2);
  });

  it('hands an insight to the chat on the prepared conversation', async () => {
    services.apiGet.mockResolvedValue({ data: LIST });
    services.apiPost.mockResolvedValue({ conversationId: 'conv9', prompt: 'Investigate: Revenue dropped?' });
    show();
    await settle();
    fireEvent.click(screen.getAllByTestId('insight-investigate')[0]);
    await settle();
    expect(services.apiPost).toHaveBeenCalledWith('/ai/insights/i1/investigate', {});
    expect(screen.getByTestId('chat')).toHaveTextContent('/c/conv9?q=Investigate%3A%20Revenue%20dropped%3F&from=feed');
  });

  it('a second click on Investigate before the first answers starts no second investigation', async () => {
    services.apiGet.mockResolvedValue({ data: LIST });
    let answer: (value: unknown) => void = () => {};
    services.apiPost.mockImplementation(() => new Promise((done) => (answer = done)));
    show();
    await settle();
    const [first, second] = screen.getAllByTestId('insight-investigate');
    fireEvent.click(first);
    fireEvent.click(first);
    fireEvent.click(second);
    expect(services.apiPost).toHaveBeenCalledTimes(1);
    expect(first).toBeDisabled();
    answer({ conversationId: 'conv9', prompt: 'Why?' });
    await settle();
    expect(services.apiPost).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('chat')).toHaveTextContent('/c/conv9?q=Why%3F&from=feed');
  });
});
