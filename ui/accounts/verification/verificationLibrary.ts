// The page-wide load of Google's reCAPTCHA script for the human check. It happens at most once per
// page: every widget waits on the same outcome, and a failed load stays failed until a reload.
// The check applies only to an ordinary web page; the desktop shell serves the page from its own
// scheme (and carries its bridge object), so there it never loads.
import { isDesktopShell } from '../../services/endpoints';

export const RECAPTCHA_SCRIPT_URL = 'https://www.google.com/recaptcha/api.js?render=explicit';

/** Host names under which the desktop shell itself may serve the page over http(s). */
const SHELL_HOSTS: ReadonlySet<string> = new Set(['velmora.localhost']);

export const LOAD_ERRORS = {
  notRequired: 'Human verification is not required here',
  notInitialised: 'reCAPTCHA failed to initialise',
  notLoaded: 'Could not load reCAPTCHA',
} as const;

export interface RecaptchaRenderOptions {
  sitekey: string;
  theme: 'dark' | 'light';
  callback: (token: string) => void;
  'expired-callback': () => void;
  'error-callback': () => void;
}

export interface Grecaptcha {
  ready(callback: () => void): void;
  render(container: HTMLElement, options: RecaptchaRenderOptions): number;
  reset(widgetId?: number): void;
}

declare global {
  interface Window {
    grecaptcha?: Partial<Grecaptcha>;
  }
}

/**
 * Whether a page at this address must pass the check. The shell's own hosts are matched exactly
 * (not "contains the product name"), so a hosted web build such as app.velmora.example still
 * checks its visitors.
 */
export function verificationAppliesAt(where: { protocol: string; hostname: string }, inShell: boolean): boolean {
  if (inShell) return false;
  if (where.protocol !== 'http:' && where.protocol !== 'https:') return false;
  return !SHELL_HOSTS.has(where.hostname.toLowerCase());
}

export function verificationApplies(): boolean {
  if (typeof window === 'undefined') return false;
  return verificationAppliesAt(window.location, isDesktopShell());
}

/** The tab's record that a person passed the check (session storage): one check per tab. */
export const HUMAN_VERIFIED_KEY = 'velmora_human_verified';

/** Called when a check led somewhere (signed in, registered): the chat then asks for none. */
export function rememberHumanPassed(): void {
  try {
    sessionStorage.setItem(HUMAN_VERIFIED_KEY, '1');
  } catch {
    /* storage refused: the chat asks once more, nothing worse */
  }
}

let pending: Promise<Grecaptcha> | null = null;

function whenReady(lib: Grecaptcha): Promise<Grecaptcha> {
  return new Promise((done) => lib.ready(() => done(lib)));
}

function usable(value: Partial<Grecaptcha> | undefined): value is Grecaptcha {
  return !!value && typeof value.render === 'function' && typeof value.ready === 'function';
}

export function loadVerificationLibrary(): Promise<Grecaptcha> {
  if (!verificationApplies()) return Promise.reject(new Error(LOAD_ERRORS.notRequired));
  if (pending) return pending;
  if (usable(window.grecaptcha)) {
    pending = whenReady(window.grecaptcha);
    return pending;
  }
  pending = new Promise<Grecaptcha>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = RECAPTCHA_SCRIPT_URL;
    script.async = true;
    script.defer = true;
    script.onload = () => {
      const lib = window.grecaptcha;
      if (!usable(lib)) reject(new Error(LOAD_ERRORS.notInitialised));
      else void whenReady(lib).then(resolve);
    };
    script.onerror = () => reject(new Error(LOAD_ERRORS.notLoaded));
    document.head.appendChild(script);
  });
  return pending;
}

/**
 * Forgets a load that failed, so that the next widget asks for the script again (the user's "Try
 * again"). A load that succeeded or is still running is kept: the script is added at most once
 * per successful load.
 */
export async function forgetFailedVerificationLoad(): Promise<void> {
  const load = pending;
  if (!load) return;
  try {
    await load;
  } catch {
    if (pending === load) pending = null;
  }
}
