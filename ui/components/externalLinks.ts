// Where a link from outside content (an answer, a report) may go. Web, mail and chat addresses
// open in the system browser through the shell's opener, never inside the window; outside the
// shell the browser opens them in a new tab. Addresses without a scheme never move the window.
import type { MouseEvent } from 'react';
import { invoke, isBridgePresent } from '../shell/core';

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;

/** True for an address that names a scheme (the renderer has already dropped unsafe ones). */
export function hasScheme(href: string): boolean {
  const colon = href.indexOf(':');
  if (colon === -1) return false;
  const cut = Math.min(...['?', '#', '/'].map((c) => (href.indexOf(c) === -1 ? Infinity : href.indexOf(c))));
  return colon < cut && SCHEME.test(href);
}

/** Click handler of an outside link: inside the shell the opener takes it, and nothing else does. */
export function openOutside(event: MouseEvent<HTMLAnchorElement>): void {
  if (!isBridgePresent()) return;
  event.preventDefault();
  // The shell's own click rule must not open it a second time.
  event.stopPropagation();
  invoke('plugin:opener|open', { path: event.currentTarget.href }).catch(() => {});
}

/** Click handler of an in-page fragment link (footnotes): scroll, never touch the route. */
export function scrollToFragment(event: MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
  const id = decodeURIComponent((event.currentTarget.getAttribute('href') ?? '').slice(1));
  const target = id ? document.getElementById(id) : null;
  target?.scrollIntoView({ block: 'center', behavior: 'smooth' });
}

/** Click handler of a link without a scheme: such an address has no meaning here. */
export function stayInPlace(event: MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
}
