import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({
  apiGet: vi.fn(),
  getSetting: vi.fn(),
  getAccount: vi.fn(),
  organisationIdFor: vi.fn(),
  isDesktopShell: vi.fn(),
  toast: vi.fn(),
}));
vi.mock('../services/api', () => ({ apiGet: services.apiGet, getSetting: services.getSetting }));
vi.mock('../services/appwrite', () => ({ getAccount: services.getAccount }));
vi.mock('../services/workspace', () => ({ organisationIdFor: services.organisationIdFor }));
vi.mock('../services/endpoints', () => ({ isDesktopShell: services.isDesktopShell }));
vi.mock('sonner', () => ({ toast: services.toast }));

import { SEEN_PREFIX } from './insightStore';
import { useInsightPoller } from './useInsightPoller';

async function settle() {
  for (let i = 0; i < 10; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetAllMocks();
  localStorage.clear();
  localStorage.setItem(SEEN_PREFIX + 'org-1', '{}');
  window.location.hash = '';
  services.getAccount.mockResolvedValue({ $id: 'user-1' });
  services.organisationIdFor.mockResolvedValue('org-1');
  services.getSetting.mockResolvedValue(null);
  services.isDesktopShell.mockReturnValue(false);
  services.apiGet.mockResolvedValue({
    data: [
      { $id: 'a', title: 'Stock low', severity: 'high' },
      { $id: 'b', title: 'Old', status: 'resolved' },
    ],
  });
});
afterEach(() => vi.useRealTimers());

describe('useInsightPoller', () => {
  it('waits for the flag, then counts and announces with a toast whose View opens the feed', async () => {
    const { result, rerender } = renderHook(({ enabled }) => useInsightPoller({ enabled }), { initialProps: { enabled: false } });
    await settle();
    expect(services.getAccount).not.toHaveBeenCalled();
    rerender({ enabled: true });
    await settle();
    expect(result.current.unreadCount).toBe(1);
    expect(services.toast).toHaveBeenCalledTimes(1);
    const [title, options] = services.toast.mock.calls[0];
    expect(title).toBe('Stock low');
    expect(options).toMatchObject({ description: '[HIGH] Stock low', duration: 12_000, action: { label: 'View' } });
    options.action.onClick();
    expect(window.location.hash).toBe('#/feed');
  });

  it('uses the navigate callback when given one', async () => {
    const onOpenFeed = vi.fn();
    renderHook(() => useInsightPoller({ enabled: true, onOpenFeed }));
    await settle();
    services.toast.mock.calls[0][1].action.onClick();
    expect(onOpenFeed).toHaveBeenCalled();
    expect(window.location.hash).toBe('');
  });

  it('destroys the poller on unmount', async () => {
    const { unmount } = renderHook(() => useInsightPoller({ enabled: true }));
    await settle();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
