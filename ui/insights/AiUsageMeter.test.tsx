import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ apiGet: vi.fn(), organisationIdFor: vi.fn() }));
vi.mock('../services/api', () => ({ apiGet: services.apiGet }));
vi.mock('../services/workspace', () => ({ organisationIdFor: services.organisationIdFor }));
vi.mock('../services/endpoints', () => ({ PORTAL_URL: 'http://portal.test' }));

import type { AiUsage } from './aiUsage';
import { AiUsageMeter } from './AiUsageMeter';

const BASE: AiUsage = { tokensUsed: 750_000, tokenLimit: 1_000_000, percentage: 75, throttled: false, accountType: 'free' };

async function settle() {
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}

async function show(usage: AiUsage | Error, variant: 'full' | 'compact' = 'full') {
  services.apiGet.mockImplementation(async () => {
    if (usage instanceof Error) throw usage;
    return usage;
  });
  const view = render(<AiUsageMeter variant={variant} />);
  await settle();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetAllMocks();
  services.organisationIdFor.mockResolvedValue('org/1');
});
afterEach(() => vi.useRealTimers());

describe('AiUsageMeter full form', () => {
  it.each<[string, Partial<AiUsage>, { level: string; header: string; link: string; note: string | null; bar: string }]>([
    ['notice at 75 %', {}, { level: 'notice', header: '75%', link: 'Upgrade', note: null, bar: '75' }],
    [
      'warning at 95 % on the free plan',
      { percentage: 95 },
      { level: 'warning', header: '95%', link: 'Upgrade', note: 'Almost at the monthly AI limit', bar: '95' },
    ],
    [
      'warning at 95 % on a paid plan',
      { percentage: 95, accountType: 'pro' },
      { level: 'warning', header: '95%', link: 'Manage plan', note: 'Almost at the monthly AI limit', bar: '95' },
    ],
    [
      'over the limit at 120 %',
      { percentage: 120 },
      { level: 'limit', header: 'Limit reached', link: 'Upgrade now', note: 'Monthly limit reached', bar: '100' },
    ],
    [
      'throttled at 50 %',
      { percentage: 50, throttled: true },
      { level: 'limit', header: 'Limit reached', link: 'Upgrade now', note: 'Monthly limit reached', bar: '50' },
    ],
    ['negative percentage', { percentage: -3 }, { level: 'normal', header: '0%', link: 'Upgrade', note: null, bar: '0' }],
  ])('%s', async (_name, change, expected) => {
    await show({ ...BASE, ...change });
    const meter = screen.getByTestId('ai-usage-meter');
    expect(meter).toHaveAttribute('data-level', expected.level);
    expect(screen.getByTestId('ai-usage-level')).toHaveTextContent(expected.header);
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', expected.bar);
    expect(screen.getByTestId('ai-usage-plans-link')).toHaveTextContent(expected.link);
    const note = screen.queryByTestId('ai-usage-note');
    if (expected.note) expect(note).toHaveTextContent(expected.note);
    else expect(note).toBeNull();
  });

  it('shows the figures, tooltips, label and plans link', async () => {
    await show({ ...BASE, tokensUsed: 1_250_000, tokenLimit: 2_000_000, percentage: 62.5, accountType: 'team' });
    const meter = screen.getByTestId('ai-usage-meter');
    expect(screen.getByTestId('ai-usage-figures')).toHaveTextContent('1.3M / 2.0M tokens');
    expect(meter).toHaveAttribute('aria-label', 'AI usage 62.5 percent');
    expect(meter.getAttribute('title')).toMatch(/^1.250.000 of 2.000.000 monthly AI tokens used · team plan$/);
    const link = screen.getByTestId('ai-usage-plans-link');
    expect(link).toHaveAttribute('href', 'http://portal.test/account');
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('title', 'Open plans and billing (team plan)');
    expect(services.apiGet).toHaveBeenCalledWith('/ai/usage?organisationId=org%2F1');
  });
});

describe('AiUsageMeter compact form', () => {
  it.each([
    [{ percentage: 42 }, '42%', 'normal'],
    [{ percentage: 120 }, 'Upgrade', 'limit'],
  ])('%j', async (change, text, level) => {
    await show({ ...BASE, ...change }, 'compact');
    const pill = screen.getByTestId('ai-usage-meter');
    expect(pill.tagName).toBe('A');
    expect(pill).toHaveAttribute('data-level', level);
    expect(pill).toHaveAttribute('href', 'http://portal.test/account');
    expect(pill).toHaveTextContent(text);
    expect(pill.getAttribute('title')).toMatch(/monthly AI tokens used\. Open plans and billing\.$/);
  });
});

describe('AiUsageMeter refresh', () => {
  it.each<[string, () => void]>([
    ['a zero limit', () => services.apiGet.mockResolvedValue({ ...BASE, tokenLimit: 0 })],
    ['a failed request', () => services.apiGet.mockRejectedValue(new Error('offline'))],
    ['no workspace', () => services.organisationIdFor.mockResolvedValue(undefined)],
  ])('shows nothing for %s', async (_name, arrange) => {
    services.apiGet.mockResolvedValue(BASE);
    arrange();
    const { container } = render(<AiUsageMeter />);
    await settle();
    expect(container).toBeEmptyDOMElement();
  });

  it('refreshes every 20 seconds and keeps the last good record on failure', async () => {
    await show(BASE);
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    services.apiGet.mockResolvedValue({ ...BASE, percentage: 95 });
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('ai-usage-level')).toHaveTextContent('95%');
    services.apiGet.mockRejectedValue(new Error('offline'));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(3);
    expect(screen.getByTestId('ai-usage-level')).toHaveTextContent('95%');
    services.apiGet.mockResolvedValue({ ...BASE, tokenLimit: 0 });
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(screen.queryByTestId('ai-usage-meter')).toBeNull();
  });

  it('appears once a workspace is found and stops refreshing when removed', async () => {
    services.organisationIdFor.mockResolvedValue(undefined);
    services.apiGet.mockResolvedValue(BASE);
    const { unmount } = render(<AiUsageMeter />);
    await settle();
    expect(screen.queryByTestId('ai-usage-meter')).toBeNull();
    services.organisationIdFor.mockResolvedValue('org-1');
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(screen.getByTestId('ai-usage-meter')).toBeInTheDocument();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(services.apiGet).toHaveBeenCalledTimes(1);
  });
});

describe('AiUsageMeter shared refresh', () => {
  it('two meters share one refresh and one record; it stops when the last one goes', async () => {
    services.apiGet.mockResolvedValue(BASE);
    const first = render(<AiUsageMeter variant="full" />);
    const second = render(<AiUsageMeter variant="compact" />);
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTestId('ai-usage-meter')).toHaveLength(2);
    services.apiGet.mockResolvedValue({ ...BASE, percentage: 95 });
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    expect(screen.getAllByTestId('ai-usage-level').map((e) => e.textContent)).toEqual(['95%', '95%']);
    first.unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(3);
    second.unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(services.apiGet).toHaveBeenCalledTimes(3);
    // A meter drawn later (the next signed-in user) starts from nothing, not from the old record.
    services.apiGet.mockImplementation(() => new Promise(() => {}));
    render(<AiUsageMeter />);
    expect(screen.queryByTestId('ai-usage-meter')).toBeNull();
  });
});
