// Endpoint settings of the service API, the accounts backend and the web portal, fixed when the
// page is built (ui/vite.config.ts reads config/endpoints.json or the file named by
// VELMORA_ENDPOINTS), plus the test that tells whether the page runs inside the desktop shell.

const settings = __VELMORA_ENDPOINTS__;

/** Prefix of every service request; the path (with a leading slash) follows directly. */
export const API_URL: string = settings.API_URL;
/** Base of every accounts-backend request. */
export const APPWRITE_ENDPOINT: string = settings.APPWRITE_ENDPOINT;
export const APPWRITE_PROJECT_ID: string = settings.APPWRITE_PROJECT_ID;
/** The one database holding every collection the page reads or writes. */
export const APPWRITE_DATABASE_ID: string = settings.APPWRITE_DATABASE_ID;
/** Base of the portal links that open in the system browser. */
export const PORTAL_URL: string = settings.PORTAL_URL;
export const RECAPTCHA_SITE_KEY: string = settings.RECAPTCHA_SITE_KEY;

type ShellGlobals = { __VELMORA_SHELL__?: unknown; __VELMORA_INTERNALS__?: unknown };

/**
 * True when the shell's bridge object sits on the page under either of its names. Asked afresh
 * each time (cheap), so a test or a late injection is seen at once; false without a page.
 */
export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  const scope = window as unknown as ShellGlobals;
  return Boolean(scope.__VELMORA_SHELL__) || Boolean(scope.__VELMORA_INTERNALS__);
}
