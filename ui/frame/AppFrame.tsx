// The application frame around every guarded screen. It shows nothing until the session has
// confirmed the account, runs the insights poller (enabled from then on) and shows the two
// layouts: a side panel from 768 pixels up, a header with a drawer below. The layouts switch in
// CSS, so a resize never re-creates the screen in the content area. Sign-out goes through the
// session; the guard above then opens sign-in.
import { useCallback, useEffect, useId, useRef, useState, type MouseEvent } from 'react';
import { Outlet, useLocation, useNavigate, useNavigationType } from 'react-router-dom';
import { toast } from 'sonner';
import { AiUsageMeter, useInsightPoller } from '../insights';
import { PORTAL_URL } from '../services/endpoints';
import { useSession } from '../services/useSession';
import { FrameHeader } from './FrameHeader';
import { FrameSidebar } from './FrameSidebar';
import { FRAME_TEXTS } from './frameTexts';
import { FEED_ROUTE } from './navigation';

export const WIDE_LAYOUT_QUERY = '(min-width: 768px)';

export function AppFrame() {
  const navigate = useNavigate();
  const location = useLocation();
  const { account, status, check, signOut } = useSession();
  const confirmed = account !== null;
  const openFeed = useCallback(() => navigate(FEED_ROUTE), [navigate]);
  const { unreadCount } = useInsightPoller({ enabled: confirmed, onOpenFeed: openFeed });
  // The drawer remembers the route it was opened on, so that any change of route closes it.
  const [drawerOpenedAt, setDrawerOpenedAt] = useState<string | null>(null);
  const drawerOpen = drawerOpenedAt === location.key;
  const drawerId = useId();
  const closeDrawer = useCallback(() => setDrawerOpenedAt(null), []);
  const menuRef = useRef<HTMLButtonElement>(null);
  const wasOpen = useRef(false);

  // Keyboard focus goes back to the menu button when the drawer it opened closes.
  useEffect(() => {
    if (wasOpen.current && !drawerOpen) menuRef.current?.focus();
    wasOpen.current = drawerOpen;
  }, [drawerOpen]);

  // The guard has normally asked already; a frame shown on its own asks when nothing is known.
  useEffect(() => {
    if (status === 'unknown') void check();
  }, [status, check]);

  // A drawer left open in the narrow layout must not pop up again after a round trip via wide.
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const wide = window.matchMedia(WIDE_LAYOUT_QUERY);
    wide.addEventListener('change', closeDrawer);
    return () => wide.removeEventListener('change', closeDrawer);
  }, [closeDrawer]);

  useEffect(() => {
    if (!drawerOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeDrawer();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawerOpen, closeDrawer]);

  const contentRef = useRef<HTMLElement>(null);
  const navigationType = useNavigationType();
  // Back and Forward keep the keyboard focus on the entry clicked last, which then looks chosen
  // while another screen (a conversation, which has no entry of its own) is shown: the content
  // takes the focus instead, as it would after a click on its own entry.
  useEffect(() => {
    if (navigationType !== 'POP') return;
    const focused = document.activeElement;
    if (focused && document.getElementById(drawerId)?.contains(focused)) contentRef.current?.focus({ preventScroll: true });
  }, [location.key, navigationType, drawerId]);

  // The fragment holds the route, so the skip link moves focus itself instead of following its href.
  const skipToContent = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    contentRef.current?.focus();
  };

  if (!confirmed) return null;
  return (
    <div className="frame" data-testid="app-frame">
      <a className="skip-link" href="#frame-content" onClick={skipToContent} data-testid="skip-to-content">
        {FRAME_TEXTS.skipToContent}
      </a>
      <FrameHeader
        unreadCount={unreadCount}
        drawerOpen={drawerOpen}
        drawerId={drawerId}
        onOpenDrawer={() => setDrawerOpenedAt(location.key)}
        meter={<AiUsageMeter variant="compact" />}
        menuRef={menuRef}
        inert={drawerOpen}
      />
      {drawerOpen ? <div className="drawer-backdrop" aria-hidden="true" onClick={closeDrawer} data-testid="drawer-backdrop" /> : null}
      <FrameSidebar
        id={drawerId}
        open={drawerOpen}
        pathname={location.pathname}
        unreadCount={unreadCount}
        plansUrl={`${PORTAL_URL}/account`}
        buildStamp={__VELMORA_BUILD_TIME__}
        meter={<AiUsageMeter variant="full" />}
        onClose={closeDrawer}
        onSignOut={() =>
          void signOut().then(({ serverTold }) => {
            if (!serverTold) toast.warning(FRAME_TEXTS.signedOutLocally);
          })
        }
      />
      <main id="frame-content" ref={contentRef} tabIndex={-1} className="frame-content" data-testid="frame-content" inert={drawerOpen}>
        <Outlet />
      </main>
    </div>
  );
}
