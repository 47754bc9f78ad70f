import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ apiGet: vi.fn(), getSetting: vi.fn(), currentUserId: vi.fn(), organisationIdFor: vi.fn() }));
vi.mock('../services/api', () => ({ apiGet: services.apiGet, apiDelete: vi.fn(), getSetting: services.getSetting, setSetting: vi.fn() }));
vi.mock('../services/workspace', () => ({ currentUserId: services.currentUserId, organisationIdFor: services.organisationIdFor }));

import { Route, Routes, useLocation } from 'react-router-dom';
import { renderAt } from '../test/routing';
import { ReportsScreen } from './ReportsScreen';

function ChatProbe() {
  const location = useLocation();
  return <p data-testid="chat">{location.pathname + location.search}</p>;
}

function show() {
  return renderAt(
    '/reports',
    <Routes>
      <Route path="/reports" element={<ReportsScreen />} />
      <Route path="/" element={<ChatProbe />} />
    </Routes>,
  );
}

async function settle() {
  for (let i = 0; i < 6; i++) await act(() => Promise.resolve());
}

beforeEach(() => {
  vi.resetAllMocks();
  services.currentUserId.mockResolvedValue('user-1');
  services.organisationIdFor.mockResolvedValue('org-1');
  services.getSetting.mockResolvedValue([]);
});

describe('ReportsScreen', () => {
  it('hands the whole request for a new report to the chat, percent-encoded in "?q="', async () => {
    services.apiGet.mockResolvedValue({ documents: [] });
    show();
    await settle();
    expect(screen.getByTestId('reports-empty')).toHaveTextContent('No saved reports yet');
    fireEvent.click(screen.getByTestId('reports-create'));
    const address = screen.getByTestId('chat').textContent ?? '';
    expect(address.startsWith('/?q=')).toBe(true);
    expect(decodeURIComponent(address.slice('/?q='.length))).toBe(
      'Create a business report from my live workspace data. First inspect the available sources and decide the most useful metrics, trends, anomalies, and recommendations. Show the report in chat and save it to Reports when complete. Ask me a concise question only if you need a decision before proceeding.',
    );
    // The address carries the text encoded: its spaces and commas never appear raw.
    expect(address).not.toMatch(/[ ,]/);
  });
});
