// The eight navigation entries; the current one is marked for sight and for screen readers
// (aria-current), and "AI Feed" carries the unread badge, which its accessible name includes.
import { Link } from 'react-router-dom';
import { FRAME_TEXTS } from './frameTexts';
import { FEED_ROUTE, LIST_BADGE_CAP, NAV_ITEMS, badgeText, isNavItemActive } from './navigation';

export interface NavListProps {
  pathname: string;
  unreadCount: number;
  onNavigate: () => void;
}

function testIdFor(to: string): string {
  return `nav-${to === '/' ? 'chat' : to.slice(1)}`;
}

export function NavList({ pathname, unreadCount, onNavigate }: NavListProps) {
  return (
    <nav className="nav" aria-label={FRAME_TEXTS.navigation}>
      <ul>
        {NAV_ITEMS.map(({ label, to, icon: Icon }) => {
          const active = isNavItemActive(to, pathname);
          const badge = to === FEED_ROUTE ? badgeText(unreadCount, LIST_BADGE_CAP) : null;
          return (
            <li key={to}>
              <Link
                to={to}
                className="nav-item"
                aria-current={active ? 'page' : undefined}
                data-testid={testIdFor(to)}
                onClick={onNavigate}
              >
                <Icon size={18} aria-hidden="true" />
                <span className="nav-label">{label}</span>
                {/* The name is what is seen, count included, followed by a word for listeners ("AI Feed 8 unread"). */}
                {badge ? (
                  <>
                    <span className="badge" data-testid="nav-feed-badge">
                      {badge}
                    </span>
                    <span className="visually-hidden">{FRAME_TEXTS.unreadSuffix}</span>
                  </>
                ) : null}
              </Link>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
