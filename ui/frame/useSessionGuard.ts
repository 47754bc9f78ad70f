// What the guard shows: nothing while the session is not known yet, then guest, no workspace or a
// user with one. The guard asks the session once each time it is created; until that answer
// arrives it shows what the session already knew (after sign-in or onboarding, the answer they
// just read). An answer that arrives after the guard is gone changes nothing here.
import { useEffect } from 'react';
import type { SessionStatus } from '../services/session';
import { useSession } from '../services/useSession';

export type GuardState = 'loading' | 'guest' | 'no-org' | 'authed';

export function guardStateOf(status: SessionStatus): GuardState {
  return status === 'unknown' ? 'loading' : status;
}

export function useSessionGuard(): GuardState {
  const { status, check } = useSession();
  useEffect(() => {
    void check();
  }, [check]);
  return guardStateOf(status);
}
