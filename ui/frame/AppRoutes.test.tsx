import { act, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { checkSession, sessionSnapshot } from '../services/session';
import { renderAt } from '../test/routing';
import { AppRoutes } from './AppRoutes';

const appwrite = vi.hoisted(() => ({
  getAccount: vi.fn(),
  listDocuments: vi.fn(),
  deleteCurrentSession: vi.fn(),
  createEmailSession: vi.fn(),
}));
vi.mock('../services/appwrite', async (importOriginal) => ({ ...(await importOriginal<object>()), ...appwrite }));
vi.mock('../insights/useInsightPoller', () => ({ useInsightPoller: () => ({ unreadCount: 0 }) }));
vi.mock('../insights/AiUsageMeter', () => ({ AiUsageMeter: () => null }));

type Session = 'none' | 'member' | 'no-member' | 'lookup-fails';

function givenSession(session: Session) {
  appwrite.getAccount.mockImplementation(async () => {
    if (session === 'none') throw new Error('no session');
    return { $id: 'user-1', email: 'ada@example.test', name: 'Ada' };
  });
  appwrite.listDocuments.mockImplementation(async () => {
    if (session === 'lookup-fails') throw new Error('lookup failed');
    return session === 'member'
      ? { total: 1, documents: [{ $id: 'm1', user_id: 'user-1', organisation_id: 'org-1' }] }
      : { total: 0, documents: [] };
  });
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
});

describe('route table and session guard', () => {
  it.each<[string, Session, string, string]>([
    ['/', 'none', '/auth', 'signin-screen'],
    ['/settings', 'none', '/auth', 'signin-screen'],
    ['/c/abc', 'none', '/auth', 'signin-screen'],
    ['/no/such/route', 'none', '/auth', 'signin-screen'],
    ['/settings', 'no-member', '/onboarding', 'onboarding-screen'],
    ['/feed', 'lookup-fails', '/onboarding', 'onboarding-screen'],
    ['/no/such/route', 'member', '/', 'app-frame'],
    ['/auth', 'member', '/', 'app-frame'],
  ])('%s with session %s ends on %s in place of the address', async (start, session, end, testId) => {
    givenSession(session);
    const view = renderAt(start, <AppRoutes />);
    await waitFor(() => expect(view.pathname()).toBe(end));
    expect(await screen.findByTestId(testId)).toBeInTheDocument();
    // Every redirect replaced the entry it came from: the history never holds the start address.
    expect(view.seen.slice(1).every((s) => s.action === 'REPLACE')).toBe(true);
  });

  it.each([
    ['/', 'New Chat'],
    ['/ask', 'New Chat'],
    ['/c/any-id-42', 'Conversation'],
    ['/feed', 'AI Feed'],
    ['/ai-feed', 'AI Feed'],
    ['/sessions', 'History'],
    ['/data', 'Data'],
    ['/integrations', 'Integrations'],
    ['/knowledge', 'Knowledge'],
    ['/reports', 'Reports'],
    ['/settings', 'Settings'],
  ])('%s shows its screen inside the frame for a member', async (path, heading) => {
    givenSession('member');
    const view = renderAt(path, <AppRoutes />);
    expect(await screen.findByTestId('screen-heading')).toHaveTextContent(heading);
    expect(view.pathname()).toBe(path);
  });

  it.each([
    ['/register', 'register-screen'],
    ['/onboarding', 'onboarding-screen'],
    ['/auth', 'signin-screen'],
  ])('%s is open to a guest', async (path, testId) => {
    givenSession('none');
    const view = renderAt(path, <AppRoutes />);
    expect(await screen.findByTestId(testId)).toBeInTheDocument();
    // A question the screen asked is out now and shares this answer; once it has arrived and the
    // router has settled, the screen must still be where it was opened.
    await act(async () => {
      await checkSession();
    });
    expect(sessionSnapshot().status).toBe('guest');
    expect(view.pathname()).toBe(path);
    expect(screen.getByTestId(testId)).toBeInTheDocument();
  });

  it('shows nothing while the guard is still asking, then the frame', async () => {
    givenSession('member');
    let answer: (value: unknown) => void = () => {};
    appwrite.getAccount.mockImplementation(() => new Promise((ok) => (answer = ok)));
    const view = renderAt('/settings', <AppRoutes />);
    expect(view.container.querySelector('[data-testid="app-frame"], [data-testid="signin-screen"]')).toBeNull();
    answer({ $id: 'user-1', email: 'ada@example.test' });
    expect(await screen.findByTestId('app-frame')).toBeInTheDocument();
    expect(view.pathname()).toBe('/settings');
  });

  it('keeps guard and frame in place while moving between guarded routes', async () => {
    givenSession('member');
    const view = renderAt('/', <AppRoutes />);
    await screen.findByTestId('app-frame');
    // The chat screen's own first reads (who is asking, which sources exist) are not the guard's.
    await new Promise((settle) => setTimeout(settle, 20));
    const calls = appwrite.getAccount.mock.calls.length;
    screen.getByTestId('nav-settings').click();
    expect(await screen.findByText('Settings', { selector: 'h1' })).toBeInTheDocument();
    screen.getByTestId('nav-reports').click();
    expect(await screen.findByText('Reports', { selector: 'h1' })).toBeInTheDocument();
    expect(view.pathname()).toBe('/reports');
    expect(appwrite.getAccount.mock.calls.length).toBe(calls);
  });
});
