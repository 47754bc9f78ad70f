// The application frame around every guarded screen. It checks the account itself, runs the
// insights poller (enabled once the account is confirmed) and shows the two layouts: a side panel
// from 768 pixels up, a header with a drawer below. The layouts switch in CSS, so a resize never
// re-creates the screen in the content area.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router-dom';
import { AiUsageMeter } from '../insights/AiUsageMeter';
import { useInsightPoller } from '../insights/useInsightPoller';
import { PORTAL_URL } from '../services/endpoints';
import { FrameHeader } from './FrameHeader';
import { FrameSidebar } from './FrameSidebar';
import { FEED_ROUTE } from './navigation';
import { signOut } from './signOut';
import { useAccountCheck } from './useAccountCheck';

export const WIDE_LAYOUT_QUERY = '(min-width: 768px)';

export function AppFrame() {
  const navigate = useNavigate();
  const location = useLocation();
  const confirmed = useAccountCheck();
  const openFeed = useCallback(() => navigate(FEED_ROUTE), [navigate]);
  const { unreadCount } = useInsightPoller({ enabled: confirmed, onOpenFeed: openFeed });
  const [drawerOpen, setDrawerOpen] = useState(false);
  const drawerId = useId();
  const closeDrawer = useCallback(() => setDrawerOpen(false), []);
  const menuRef = useRef<HTMLButtonElement>(null);
  const wasOpen = useRef(false);

  // Keyboard focus goes back to the menu button when the drawer it opened closes.
  useEffect(() => {
    if (wasOpen.current && !drawerOpen) menuRef.current?.focus();
    wasOpen.current = drawerOpen;
  }, [drawerOpen]);

  useEffect(closeDrawer, [location.key, closeDrawer]);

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

  const onSignOut = useCallback(async () => {
    await signOut();
    navigate('/auth');
  }, [navigate]);

  if (!confirmed) return null;
  return (
    <div className="frame" data-testid="app-frame">
      <FrameHeader
        unreadCount={unreadCount}
        drawerOpen={drawerOpen}
        drawerId={drawerId}
        onOpenDrawer={() => setDrawerOpen(true)}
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
        onSignOut={() => void onSignOut()}
      />
      <main className="frame-content" data-testid="frame-content" inert={drawerOpen}>
        <Outlet />
      </main>
    </div>
  );
}
