import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({
  apiGet: vi.fn(),
  getSetting: vi.fn(),
  getAccount: vi.fn(),
  organisationIdFor: vi.fn(),
  isDesktopShell: vi.fn(),
}));
const shell = vi.hoisted(() => ({
  isPermissionGranted: vi.fn(),
  requestPermission: vi.fn(),
  sendNotification: vi.fn(),
}));

vi.mock('../services/api', () => ({ apiGet: services.apiGet, getSetting: services.getSetting }));
vi.mock('../services/appwrite', () => ({ getAccount: services.getAccount }));
vi.mock('../services/workspace', () => ({ organisationIdFor: services.organisationIdFor }));
vi.mock('../services/endpoints', () => ({ isDesktopShell: services.isDesktopShell, PORTAL_URL: 'http://portal.test' }));
vi.mock('../shell/notifications', () => shell);

import type { Insight } from './insight';
import { InsightPoller } from './insightPoller';
import { INSIGHTS_READ_EVENT, READ_PREFIX, SEEN_PREFIX } from './insightStore';
import type { InsightAnnouncement } from './insightToast';

// The rhythm and the address, written out: a follow-up 30 s after the baseline, then every 5 minutes.
const THIRTY_SECONDS = 30_000;
const FIVE_MINUTES = 5 * 60_000;
const INSIGHTS_PATH = '/ai/insights?limit=50';

const ORG = 'org-1';
const SEEN_KEY = SEEN_PREFIX + ORG;

function high(id: string, extra: Partial<Insight> = {}): Insight {
  return { $id: id, title: `Finding ${id}`, severity: 'high', status: 'new', ...extra };
}

/** Lets every pending promise chain (fetch, settings read, dynamic import) run to its end. */
async function settle() {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

function seenMap(): Record<string, string> {
  return JSON.parse(localStorage.getItem(SEEN_KEY) ?? 'null');
}

interface Started {
  poller: InsightPoller;
  toasts: InsightAnnouncement[];
  changes: number;
}

async function startPoller(): Promise<Started> {
  const toasts: InsightAnnouncement[] = [];
  const started = { poller: undefined as unknown as InsightPoller, toasts, changes: 0 };
  started.poller = new InsightPoller({ showToast: (a) => toasts.push(a) });
  started.poller.subscribe(() => started.changes++);
  started.poller.setEnabled(true);
  await settle();
  return started;
}

/** Each call of the insights endpoint answers with the next list (the last one repeats). */
function answerInsights(...responses: unknown[]) {
  let call = 0;
  services.apiGet.mockImplementation(async (path: string) => {
    if (path !== INSIGHTS_PATH) throw new Error(`unexpected ${path}`);
    const response = responses[Math.min(call, responses.length - 1)];
    call++;
    if (response instanceof Error) throw response;
    return response;
  });
}

let pollers: InsightPoller[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.resetAllMocks();
  services.getAccount.mockResolvedValue({ $id: 'user-1', email: 'a@b.test' });
  services.organisationIdFor.mockResolvedValue(ORG);
  services.getSetting.mockResolvedValue(null);
  services.isDesktopShell.mockReturnValue(true);
  shell.isPermissionGranted.mockResolvedValue(true);
  shell.requestPermission.mockResolvedValue('granted');
  shell.sendNotification.mockResolvedValue(undefined);
});

afterEach(() => {
  for (const p of pollers) p.destroy();
  pollers = [];
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function start(): Promise<Started> {
  const s = await startPoller();
  pollers.push(s.poller);
  return s;
}

describe('InsightPoller start', () => {
  it('does nothing until enabled', async () => {
    const poller = new InsightPoller({ showToast: vi.fn() });
    pollers.push(poller);
    await settle();
    expect(services.getAccount).not.toHaveBeenCalled();
    expect(services.apiGet).not.toHaveBeenCalled();
  });

  it.each([
    ['the account read fails', () => services.getAccount.mockRejectedValue(new Error('401'))],
    ['the organisation lookup fails', () => services.organisationIdFor.mockRejectedValue(new Error('down'))],
    ['the user has no organisation', () => services.organisationIdFor.mockResolvedValue(undefined)],
  ])('stays idle when %s', async (_name, arrange) => {
    arrange();
    answerInsights({ data: [high('a')] });
    const { poller } = await start();
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES * 2);
    expect(services.apiGet).not.toHaveBeenCalled();
    expect(poller.unreadCount).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('loads preferences for the user and workspace and publishes them', async () => {
    services.getSetting.mockResolvedValue({ minSeverity: 'HIGH', native: false });
    answerInsights({ data: [] });
    const { poller } = await start();
    expect(services.getSetting).toHaveBeenCalledWith('notification_preferences', { userId: 'user-1', organisationId: ORG }, null);
    expect(poller.preferences).toMatchObject({ minSeverity: 'high', native: false, proactive: true });
  });

  it('drops the start results when destroyed before they arrive', async () => {
    let answerAccount!: (v: unknown) => void;
    services.getAccount.mockReturnValue(new Promise((ok) => (answerAccount = ok)));
    answerInsights({ data: [high('a')] });
    const { poller } = await start();
    poller.destroy();
    answerAccount({ $id: 'user-1' });
    await settle();
    expect(services.organisationIdFor).not.toHaveBeenCalled();
    expect(services.apiGet).not.toHaveBeenCalled();
  });
});

describe('InsightPoller baseline run', () => {
  it('records everything and announces nothing on the first start for a workspace', async () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((id) => high(id));
    answerInsights({ data: five }, { data: [...five, high('f')] });
    const { poller, toasts } = await start();
    expect(Object.keys(seenMap())).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(poller.unreadCount).toBe(5);
    expect(toasts).toEqual([]);
    expect(shell.sendNotification).not.toHaveBeenCalled();
  });

  it('announces an insight created after the baseline on the next poll, 30 seconds later', async () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((id) => high(id));
    answerInsights({ data: five }, { data: [...five, high('f')] }, { data: [...five, high('f'), high('g')] });
    const { toasts } = await start();
    await vi.advanceTimersByTimeAsync(THIRTY_SECONDS - 1);
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    expect(toasts).toEqual([{ title: 'Finding f', body: '[HIGH] Finding f' }]);
    // From then on the ordinary rhythm.
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES - 1);
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(toasts.map((t) => t.title)).toEqual(['Finding f', 'Finding g']);
    expect(Object.keys(seenMap())).toHaveLength(7);
  });

  it('a baseline poll that fails leaves the baseline to the next one', async () => {
    answerInsights(new Error('offline'), { data: [high('a')] }, { data: [high('a'), high('b')] });
    const { toasts } = await start();
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(THIRTY_SECONDS);
    await settle();
    expect(toasts.map((t) => t.title)).toEqual(['Finding b']);
  });
});

describe('InsightPoller fresh detection', () => {
  const seenBefore = { a: '2026-01-01T00:00:00.000Z' };

  it.each<[string, unknown, Insight[], InsightAnnouncement | null]>([
    ['one new open high insight', null, [high('a'), high('b')], { title: 'Finding b', body: '[HIGH] Finding b' }],
    [
      'four fresh insights, three body lines',
      null,
      [high('a'), high('b'), high('c', { severity: 'low' }), high('d'), high('e')],
      { title: '3 new insights from Velmora', body: '[HIGH] Finding b\n[HIGH] Finding d\n[HIGH] Finding e' },
    ],
    [
      'four fresh insights at minimum low',
      { minSeverity: 'low' },
      [high('b'), high('c', { severity: 'low' }), high('d'), high('e')],
      { title: '4 new insights from Velmora', body: '[HIGH] Finding b\n[LOW] Finding c\n[HIGH] Finding d' },
    ],
    [
      'no severity under the default minimum',
      null,
      [high('b', { severity: undefined })],
      { title: 'Finding b', body: '[MEDIUM] Finding b' },
    ],
    ['no severity under minimum high', { minSeverity: 'high' }, [high('b', { severity: undefined })], null],
    ['a low insight under the default minimum', null, [high('b', { severity: 'low' })], null],
    ['resolved and dismissed insights', null, [high('b', { status: 'resolved' }), high('c', { status: 'dismissed' })], null],
    [
      'an insight detected again under the same fingerprint',
      null,
      [high('other-id', { fingerprint: 'a', last_detected_at: '2026-02-01T00:00:00.000Z' })],
      null,
    ],
    ['a key taken from the title when id and fingerprint are empty', null, [{ title: 'a', $id: '', fingerprint: '' }], null],
    ['a known key whatever its stored value', null, [high('x')], null],
  ])('%s', async (_name, prefs, list, expected) => {
    localStorage.setItem(SEEN_KEY, JSON.stringify({ ...seenBefore, x: 0 }));
    services.getSetting.mockResolvedValue(prefs);
    answerInsights({ data: list });
    const { toasts } = await start();
    expect(toasts).toEqual(expected ? [expected] : []);
    expect(shell.sendNotification.mock.calls).toEqual(expected ? [[{ title: expected.title, body: expected.body }]] : []);
    // Announced or not, every fetched insight is recorded.
    for (const insight of list) expect(seenMap()).toHaveProperty([insight.fingerprint || insight.$id || insight.title!]);
  });

  it('records last_detected_at, else $createdAt, else the poll time', async () => {
    vi.setSystemTime(new Date('2026-03-04T05:06:07.000Z'));
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({
      data: [
        high('a', { last_detected_at: '2026-01-02T00:00:00.000Z', $createdAt: '2025-01-01T00:00:00.000Z' }),
        high('b', { $createdAt: '2025-01-01T00:00:00.000Z' }),
        high('c'),
        { $id: 'untitled', severity: 'high' },
        null,
      ],
    });
    await start();
    expect(seenMap()).toEqual({
      a: '2026-01-02T00:00:00.000Z',
      b: '2025-01-01T00:00:00.000Z',
      c: '2026-03-04T05:06:07.000Z',
    });
  });

  it('announces a re-detected insight never again; only its seen value changes', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights(
      { data: [high('1', { fingerprint: 'fp', last_detected_at: '2026-01-01T00:00:00.000Z' })] },
      { data: [high('2', { fingerprint: 'fp', last_detected_at: '2026-01-02T00:00:00.000Z' })] },
    );
    const { toasts } = await start();
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(toasts).toHaveLength(1);
    expect(seenMap()).toEqual({ fp: '2026-01-02T00:00:00.000Z' });
  });

  it('reads a seen map that is not JSON as empty but not as a first start', async () => {
    localStorage.setItem(SEEN_KEY, 'not json {');
    answerInsights({ data: [high('a'), high('b', { status: 'resolved' }), high('c', { severity: 'low' })] });
    const { toasts } = await start();
    expect(toasts).toEqual([{ title: 'Finding a', body: '[HIGH] Finding a' }]);
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(toasts).toHaveLength(1);
  });

  it('counts a response with neither data nor insights as empty', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a')] }, { items: [high('b')] });
    const { poller, toasts } = await start();
    expect(poller.unreadCount).toBe(1);
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(poller.unreadCount).toBe(0);
    expect(toasts).toHaveLength(1);
  });

  it('takes the insights member when data is missing', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ insights: [high('a')] });
    const { toasts } = await start();
    expect(toasts).toEqual([{ title: 'Finding a', body: '[HIGH] Finding a' }]);
  });
});

describe('InsightPoller switches', () => {
  it.each([
    ['proactive off', { proactive: false }, true, 0, 0],
    ['native off', { native: false }, true, 1, 0],
    ['outside the desktop shell', null, false, 1, 0],
    ['defaults inside the shell', null, true, 1, 1],
  ])('%s', async (_name, prefs, inShell, expectedToasts, expectedNotifications) => {
    services.getSetting.mockResolvedValue(prefs);
    services.isDesktopShell.mockReturnValue(inShell);
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a'), high('b')] });
    const { poller, toasts } = await start();
    expect(toasts).toHaveLength(expectedToasts);
    expect(shell.sendNotification).toHaveBeenCalledTimes(expectedNotifications);
    expect(poller.unreadCount).toBe(2);
    expect(Object.keys(seenMap())).toEqual(['a', 'b']);
  });

  it('does not announce the backlog once proactive is back on', async () => {
    services.getSetting.mockResolvedValue({ proactive: false });
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a')] });
    (await start()).poller.destroy();
    services.getSetting.mockResolvedValue(null);
    const { toasts } = await start();
    expect(toasts).toEqual([]);
  });

  it.each([
    ['permission refused', false, 'denied'],
    ['the permission check fails', new Error('bridge'), 'denied'],
  ])('still shows the toast when %s', async (_name, granted, answer) => {
    if (granted instanceof Error) shell.isPermissionGranted.mockRejectedValue(granted);
    else shell.isPermissionGranted.mockResolvedValue(granted);
    shell.requestPermission.mockResolvedValue(answer);
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a')] });
    const { toasts } = await start();
    expect(toasts).toHaveLength(1);
    expect(shell.sendNotification).not.toHaveBeenCalled();
  });

  it('asks for permission when it is not granted yet', async () => {
    shell.isPermissionGranted.mockResolvedValue(false);
    shell.requestPermission.mockResolvedValue('granted');
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a')] });
    await start();
    expect(shell.requestPermission).toHaveBeenCalled();
    expect(shell.sendNotification).toHaveBeenCalledWith({ title: 'Finding a', body: '[HIGH] Finding a' });
  });
});

describe('InsightPoller timers and events', () => {
  it('polls again 5 minutes after each poll ends, with one timer pending', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [] });
    await start();
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES - 1);
    expect(services.apiGet).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('schedules the next poll after a failed fetch and keeps the last count', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a'), high('b')] }, new Error('offline'));
    const { poller } = await start();
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(2);
    expect(poller.unreadCount).toBe(2);
    expect(vi.getTimerCount()).toBe(1);
  });

  it.each([
    ['visible', 2],
    ['hidden', 1],
  ])('a visibility change to %s', async (state, expectedPolls) => {
    answerInsights({ data: [] });
    await start();
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state as DocumentVisibilityState);
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(services.apiGet).toHaveBeenCalledTimes(expectedPolls);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('a visible page polls at once and leaves exactly one timer pending', async () => {
    answerInsights({ data: [] });
    await start();
    let answer!: (v: unknown) => void;
    services.apiGet.mockReturnValue(new Promise((ok) => (answer = ok)));
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    // The old timer is gone while the new poll waits; the poll's end sets the only one.
    expect(vi.getTimerCount()).toBe(0);
    answer({ data: [] });
    await settle();
    expect(vi.getTimerCount()).toBe(1);
    expect(services.apiGet).toHaveBeenCalledTimes(2);
  });

  it('zeroes the count on the read event; the next poll recomputes it from the read map', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    answerInsights({ data: [high('a'), high('b'), high('c')] });
    const { poller } = await start();
    expect(poller.unreadCount).toBe(3);
    localStorage.setItem(READ_PREFIX + ORG, JSON.stringify({ a: 'x', b: '' }));
    window.dispatchEvent(new Event(INSIGHTS_READ_EVENT));
    expect(poller.unreadCount).toBe(0);
    await vi.advanceTimersByTimeAsync(FIVE_MINUTES);
    await settle();
    expect(poller.unreadCount).toBe(2);
  });

  it('a destroyed poller touches nothing', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    let answer!: (v: unknown) => void;
    services.apiGet.mockReturnValue(new Promise((ok) => (answer = ok)));
    const { poller, toasts } = await start();
    const changesBefore = poller.unreadCount;
    let notified = 0;
    poller.subscribe(() => notified++);
    poller.destroy();
    answer({ data: [high('a')] });
    window.dispatchEvent(new Event(INSIGHTS_READ_EVENT));
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(localStorage.getItem(SEEN_KEY)).toBe('{}');
    expect(poller.unreadCount).toBe(changesBefore);
    expect(toasts).toEqual([]);
    expect(notified).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(services.apiGet).toHaveBeenCalledTimes(1);
  });

  it('overlapping polls announce an insight once', async () => {
    localStorage.setItem(SEEN_KEY, '{}');
    const answers: ((v: unknown) => void)[] = [];
    services.apiGet.mockImplementation(() => new Promise((ok) => answers.push(ok)));
    const { toasts } = await start();
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]({ data: [high('a')] });
    answers[0]({ data: [high('a')] });
    await settle();
    expect(toasts).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
  });
});
