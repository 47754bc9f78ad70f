// The local-storage markers of a signed-in account. Nothing reads them back: they only tell an
// inspector of the storage who is signed in; the session itself is the accounts backend's.
// Storage failures (private mode, quota) are ignored, since the markers carry no state we need.

export const TOKEN_KEY = 'velmora_token';
export const USER_KEY = 'velmora_user';
export const ONBOARDED_KEY = 'velmora_onboarded';
export const TOKEN_MARKER = 'appwrite-session';

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable */
  }
}

function remove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* storage unavailable */
  }
}

export function markSignedIn(email: string): void {
  write(TOKEN_KEY, TOKEN_MARKER);
  write(USER_KEY, email);
}

/** After a failed account check: the session is gone, the user marker stays until sign-out. */
export function dropTokenMarker(): void {
  remove(TOKEN_KEY);
}

export function clearSignedInMarkers(): void {
  remove(TOKEN_KEY);
  remove(USER_KEY);
}

export function markOnboarded(): void {
  write(ONBOARDED_KEY, 'true');
}
