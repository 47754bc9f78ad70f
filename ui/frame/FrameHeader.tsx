// The narrow layout's header bar: menu button, logo and name, and at the right the bell that opens
// the AI feed with its unread badge, and the compact usage meter.
import { Bell, Menu } from 'lucide-react';
import type { ReactNode, Ref } from 'react';
import { Link } from 'react-router-dom';
import { Logo } from '../components/Logo';
import { FRAME_TEXTS } from './frameTexts';
import { FEED_ROUTE, HEADER_BADGE_CAP, badgeText, bellLabel } from './navigation';

export interface FrameHeaderProps {
  unreadCount: number;
  drawerOpen: boolean;
  drawerId: string;
  onOpenDrawer: () => void;
  meter: ReactNode;
  menuRef?: Ref<HTMLButtonElement>;
  /** While the drawer covers the window, the header takes no focus. */
  inert?: boolean;
}

export function FrameHeader({ unreadCount, drawerOpen, drawerId, onOpenDrawer, meter, menuRef, inert }: FrameHeaderProps) {
  const badge = badgeText(unreadCount, HEADER_BADGE_CAP);
  return (
    <header className="frame-header" data-testid="frame-header" inert={inert}>
      <button
        ref={menuRef}
        type="button"
        className="btn btn-ghost btn-icon"
        aria-label={FRAME_TEXTS.openNavigation}
        aria-expanded={drawerOpen}
        aria-controls={drawerId}
        onClick={onOpenDrawer}
        data-testid="open-navigation"
      >
        <Menu size={20} aria-hidden="true" />
      </button>
      <Logo size={28} />
      <span className="product">{FRAME_TEXTS.product}</span>
      <div className="header-end">
        <Link to={FEED_ROUTE} className="btn btn-ghost btn-icon bell" aria-label={bellLabel(unreadCount)} data-testid="bell-button">
          <Bell size={20} aria-hidden="true" />
          {badge ? (
            <span className="badge" aria-hidden="true" data-testid="bell-badge">
              {badge}
            </span>
          ) : null}
        </Link>
        {meter}
      </div>
    </header>
  );
}
