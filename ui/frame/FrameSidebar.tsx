// The side panel of the wide layout, which the narrow layout shows as a drawer: brand, full usage
// meter, navigation, and at the bottom the plans link, sign-out and the build line.
import { CreditCard, ExternalLink, LogOut, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { Logo } from '../components/Logo';
import { BuildLine } from './BuildLine';
import { FRAME_TEXTS } from './frameTexts';
import { NavList } from './NavList';

export interface FrameSidebarProps {
  id: string;
  open: boolean;
  pathname: string;
  unreadCount: number;
  plansUrl: string;
  buildStamp: string;
  meter: ReactNode;
  onClose: () => void;
  onSignOut: () => void;
}

export function FrameSidebar(props: FrameSidebarProps) {
  const { id, open, pathname, unreadCount, plansUrl, buildStamp, meter, onClose, onSignOut } = props;
  const closeRef = useRef<HTMLButtonElement>(null);
  // Keyboard users land inside the drawer when it opens (the close button is only shown there).
  useEffect(() => {
    if (open) closeRef.current?.focus();
  }, [open]);
  return (
    <aside id={id} className={open ? 'sidebar open' : 'sidebar'} data-testid="sidebar" data-open={open}>
      <div className="sidebar-top">
        <Logo size={32} alt={FRAME_TEXTS.product} />
        <span className="product">{FRAME_TEXTS.product}</span>
        <button
          ref={closeRef}
          type="button"
          className="btn btn-ghost btn-icon drawer-close"
          aria-label={FRAME_TEXTS.closeNavigation}
          onClick={onClose}
          data-testid="close-navigation"
        >
          <X size={20} aria-hidden="true" />
        </button>
      </div>
      {/* The meter is drawn above the navigation but comes after it in the Tab order. */}
      <NavList pathname={pathname} unreadCount={unreadCount} onNavigate={onClose} />
      <div className="sidebar-meter">{meter}</div>
      <div className="sidebar-bottom">
        <a className="nav-item" href={plansUrl} target="_blank" rel="noreferrer" data-testid="plans-link">
          <CreditCard size={18} aria-hidden="true" />
          <span className="nav-label">{FRAME_TEXTS.plans}</span>
          <ExternalLink size={14} className="external-mark" aria-hidden="true" />
        </a>
        <button type="button" className="nav-item" onClick={onSignOut} data-testid="sign-out">
          <LogOut size={18} aria-hidden="true" />
          <span className="nav-label">{FRAME_TEXTS.signOut}</span>
        </button>
        <BuildLine stamp={buildStamp} />
      </div>
    </aside>
  );
}
