import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Route, Routes, useNavigate } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { checkSession, getAuthHeader, resolveWorkspaceIdentity } from '../services/session';
import { renderAt } from '../test/routing';
import { AppFrame } from './AppFrame';
import { formatBuildStamp } from './BuildLine';
import { SessionGuard } from './SessionGuard';

const appwrite = vi.hoisted(() => ({ getAccount: vi.fn(), listDocuments: vi.fn(), deleteCurrentSession: vi.fn(), createJwt: vi.fn() }));
const poller = vi.hoisted(() => ({ unreadCount: 0, enabledSeen: [] as boolean[], openFeed: undefined as undefined | (() => void) }));
const toasts = vi.hoisted(() => ({ warning: vi.fn() }));
vi.mock('sonner', async (importOriginal) => ({ ...(await importOriginal<object>()), toast: toasts }));
vi.mock('../services/appwrite', async (importOriginal) => ({ ...(await importOriginal<object>()), ...appwrite }));
vi.mock('../insights/useInsightPoller', () => ({
  useInsightPoller: ({ enabled, onOpenFeed }: { enabled: boolean; onOpenFeed?: () => void }) => {
    poller.enabledSeen.push(enabled);
    poller.openFeed = onOpenFeed;
    return { unreadCount: poller.unreadCount };
  },
}));
vi.mock('../insights/AiUsageMeter', () => ({
  AiUsageMeter: ({ variant }: { variant: string }) => <span data-testid={`meter-${variant}`} />,
}));

function renderFrame(path: string) {
  return renderAt(
    path,
    <Routes>
      <Route path="/auth" element={<p data-testid="auth-screen" />} />
      <Route element={<SessionGuard />}>
        <Route element={<AppFrame />}>
          <Route path="*" element={<p data-testid="content">content</p>} />
        </Route>
      </Route>
    </Routes>,
  );
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  poller.unreadCount = 0;
  poller.enabledSeen = [];
  appwrite.getAccount.mockResolvedValue({ $id: 'user-1', email: 'ada@example.test', name: 'Ada' });
  appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ $id: 'm1', user_id: 'user-1', organisation_id: 'org-1' }] });
  appwrite.createJwt.mockResolvedValue({ jwt: 'jwt-1' });
  appwrite.deleteCurrentSession.mockResolvedValue(undefined);
});

describe('account check', () => {
  it('on its own, asks for the account, stores both markers, then shows the frame and enables the poller', async () => {
    renderAt(
      '/',
      <Routes>
        <Route element={<AppFrame />}>
          <Route path="*" element={<p data-testid="content">content</p>} />
        </Route>
      </Routes>,
    );
    expect(screen.queryByTestId('app-frame')).toBeNull();
    expect(await screen.findByTestId('app-frame')).toBeInTheDocument();
    expect(localStorage.getItem('velmora_token')).toBe('appwrite-session');
    expect(localStorage.getItem('velmora_user')).toBe('ada@example.test');
    expect(poller.enabledSeen[0]).toBe(false);
    expect(poller.enabledSeen.at(-1)).toBe(true);
  });

  it('a session that expired before the frame was shown: token marker dropped, sign-in in place of the address', async () => {
    localStorage.setItem('velmora_token', 'appwrite-session');
    localStorage.setItem('velmora_user', 'ada@example.test');
    appwrite.getAccount.mockRejectedValue(new Error('expired'));
    const view = renderFrame('/settings');
    expect(await screen.findByTestId('auth-screen')).toBeInTheDocument();
    expect(view.seen.at(-1)).toEqual({ pathname: '/auth', action: 'REPLACE' });
    expect(localStorage.getItem('velmora_token')).toBeNull();
    expect(localStorage.getItem('velmora_user')).toBe('ada@example.test');
    expect(poller.enabledSeen).toEqual([]);
  });

  it('a session that expires while the frame is shown opens sign-in as a new entry', async () => {
    const view = renderFrame('/settings');
    await screen.findByTestId('app-frame');
    appwrite.getAccount.mockRejectedValue(new Error('expired'));
    await act(() => checkSession());
    expect(await screen.findByTestId('auth-screen')).toBeInTheDocument();
    expect(view.seen.at(-1)).toEqual({ pathname: '/auth', action: 'PUSH' });
    expect(localStorage.getItem('velmora_token')).toBeNull();
  });
});

describe('navigation', () => {
  it.each([
    ['/', 'New Chat'],
    ['/ask', null],
    ['/c/abc', null],
    ['/feed', 'AI Feed'],
    ['/ai-feed', null],
    ['/sessions', 'History'],
    ['/data', 'Data'],
    ['/knowledge', 'Knowledge'],
    ['/integrations', 'Integrations'],
    ['/reports', 'Reports'],
    ['/settings', 'Settings'],
  ])('on %s the active entry is %s', async (path, label) => {
    renderFrame(path);
    const nav = await screen.findByRole('navigation', { name: 'Main navigation' });
    const current = within(nav).queryAllByRole('link', { current: 'page' });
    expect(current.map((l) => l.textContent)).toEqual(label ? [label] : []);
  });

  it.each([
    [0, null, null, 'AI Feed'],
    [1, '1', '1', '1 unread insights'],
    [9, '9', '9', '9 unread insights'],
    [10, '9+', '10', '10 unread insights'],
    [99, '9+', '99', '99 unread insights'],
    [100, '9+', '99+', '100 unread insights'],
  ])('unread %i: header badge %s, list badge %s, bell %s', async (count, header, list, label) => {
    poller.unreadCount = count;
    renderFrame('/');
    const bell = await screen.findByTestId('bell-button');
    expect(bell).toHaveAccessibleName(label);
    expect(screen.queryByTestId('bell-badge')?.textContent ?? null).toBe(header);
    expect(screen.queryByTestId('nav-feed-badge')?.textContent ?? null).toBe(list);
    // The entry's name begins with what it shows, so speech input can call it by its visible words.
    expect(screen.getByTestId('nav-feed')).toHaveAccessibleName(list === null ? 'AI Feed' : `AI Feed ${list} unread`);
  });

  it('shows both meter forms, the plans link and the build line', async () => {
    renderFrame('/');
    await screen.findByTestId('app-frame');
    expect(screen.getByTestId('meter-compact')).toBeInTheDocument();
    expect(screen.getByTestId('meter-full')).toBeInTheDocument();
    const plans = screen.getByRole('link', { name: 'Plans & billing' });
    expect(plans).toHaveAttribute('href', `${__VELMORA_ENDPOINTS__.PORTAL_URL}/account`);
    expect(plans).toHaveAttribute('target', '_blank');
    expect(plans).toHaveAttribute('rel', 'noreferrer');
    const build = screen.getByTestId('build-line');
    expect(build).toHaveAttribute('title', 'Frontend build time');
    expect(build).toHaveTextContent(`Build: ${new Date(__VELMORA_BUILD_TIME__).toLocaleString()}`);
  });

  it('after Back from a screen opened by its entry, no entry keeps the focus (a conversation has none of its own)', async () => {
    function Back() {
      const navigate = useNavigate();
      return (
        <button type="button" onClick={() => navigate(-1)} data-testid="back">
          back
        </button>
      );
    }
    renderAt(
      '/c/abc',
      <Routes>
        <Route element={<SessionGuard />}>
          <Route element={<AppFrame />}>
            <Route path="*" element={<Back />} />
          </Route>
        </Route>
      </Routes>,
    );
    const reports = await screen.findByTestId('nav-reports');
    reports.focus();
    fireEvent.click(reports);
    await waitFor(() => expect(reports).toHaveAttribute('aria-current', 'page'));
    expect(document.activeElement).toBe(reports);
    fireEvent.click(screen.getByTestId('back'));
    await waitFor(() => expect(screen.getByTestId('probe-location')).toHaveTextContent('/c/abc'));
    expect(screen.getByRole('navigation', { name: 'Main navigation' }).querySelector('[aria-current]')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('frame-content')));
  });

  it('a build stamp that is not a date is shown as it is', () => {
    expect(formatBuildStamp('unknown')).toBe('unknown');
  });
});

describe('drawer', () => {
  async function openDrawer() {
    fireEvent.click(await screen.findByRole('button', { name: 'Open navigation' }));
    expect(screen.getByTestId('sidebar')).toHaveAttribute('data-open', 'true');
    expect(screen.getByRole('button', { name: 'Close navigation' })).toHaveFocus();
  }
  const closed = () => expect(screen.getByTestId('sidebar')).toHaveAttribute('data-open', 'false');

  it.each<[string, () => void]>([
    ['the backdrop', () => fireEvent.click(screen.getByTestId('drawer-backdrop'))],
    ['its close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close navigation' }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a navigation entry', () => fireEvent.click(screen.getByTestId('nav-reports'))],
  ])('closes on %s', async (_what, act) => {
    renderFrame('/');
    await openDrawer();
    expect(screen.getByTestId('frame-content')).toHaveAttribute('inert');
    act();
    closed();
    expect(screen.queryByTestId('drawer-backdrop')).toBeNull();
    expect(screen.getByTestId('frame-content')).not.toHaveAttribute('inert');
    expect(screen.getByRole('button', { name: 'Open navigation' })).toHaveFocus();
  });

  it('closes whenever the route changes, also from outside the drawer (a notice\'s "View")', async () => {
    const view = renderFrame('/');
    await openDrawer();
    act(() => poller.openFeed?.());
    await waitFor(() => expect(view.pathname()).toBe('/feed'));
    closed();
  });
});

describe('sign-out', () => {
  it.each([
    ['the session is deleted', () => appwrite.deleteCurrentSession.mockResolvedValue(undefined), []],
    [
      'the network is gone',
      () => appwrite.deleteCurrentSession.mockRejectedValue(new TypeError('Failed to fetch')),
      ['Signed out on this computer. The server could not be reached, so your session there ends on its own when it expires.'],
    ],
  ])('when %s still removes both markers, drops every cache and opens sign-in', async (_case, arrange, warned) => {
    arrange();
    toasts.warning.mockClear();
    const view = renderFrame('/settings');
    await screen.findByTestId('app-frame');
    expect(await resolveWorkspaceIdentity()).toMatchObject({ userId: 'user-1', organisationId: 'org-1' });
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'jwt-1' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign out' })));
    expect(await screen.findByTestId('auth-screen')).toBeInTheDocument();
    expect(appwrite.deleteCurrentSession).toHaveBeenCalledTimes(1);
    // Nothing of the old session is answered from memory any more.
    appwrite.getAccount.mockRejectedValue(new Error('no session'));
    appwrite.createJwt.mockRejectedValue(new Error('no session'));
    expect(await resolveWorkspaceIdentity()).toMatchObject({ userId: '' });
    expect(await getAuthHeader()).toEqual({});
    expect(localStorage.getItem('velmora_token')).toBeNull();
    expect(localStorage.getItem('velmora_user')).toBeNull();
    expect(view.seen.at(-1)).toEqual({ pathname: '/auth', action: 'PUSH' });
    await waitFor(() => expect(toasts.warning.mock.calls.map((c) => c[0])).toEqual(warned));
  });
});
