// The frame's navigation entries and the small rules around them: which entry is active for a
// route, how unread counts are capped in the two badges, and the bell button's accessible name.
import { BookOpen, Database, FileText, History, MessageSquare, Newspaper, Plug, Settings, type LucideIcon } from 'lucide-react';

export interface NavItem {
  label: string;
  to: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { label: 'New Chat', to: '/', icon: MessageSquare },
  { label: 'AI Feed', to: '/feed', icon: Newspaper },
  { label: 'History', to: '/sessions', icon: History },
  { label: 'Data', to: '/data', icon: Database },
  { label: 'Knowledge', to: '/knowledge', icon: BookOpen },
  { label: 'Integrations', to: '/integrations', icon: Plug },
  { label: 'Reports', to: '/reports', icon: FileText },
  { label: 'Settings', to: '/settings', icon: Settings },
];

export const FEED_ROUTE = '/feed';
export const FEED_LABEL = 'AI Feed';

/** "/" is active only on itself (not on "/ask" or "/c/:id"); every other entry also below it. */
export function isNavItemActive(target: string, pathname: string): boolean {
  if (target === '/') return pathname === '/';
  return pathname === target || pathname.startsWith(`${target}/`);
}

/** The header bell caps at "9+", the navigation list at "99+"; nothing is shown for 0. */
export const HEADER_BADGE_CAP = 9;
export const LIST_BADGE_CAP = 99;

export function badgeText(count: number, cap: number): string | null {
  if (!(count > 0)) return null;
  return count > cap ? `${cap}+` : String(count);
}

export function bellLabel(count: number): string {
  return count > 0 ? `${count} unread insights` : FEED_LABEL;
}
