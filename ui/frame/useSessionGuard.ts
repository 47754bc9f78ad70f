// Decides, once per guard, who may see the working screens: a guest (no account), a user without a
// workspace, or a user with one. An answer that arrives after the guard is gone is dropped.
import { useEffect, useState } from 'react';
import { getAccount } from '../services/appwrite';
import { findMembership } from '../accounts/membership';

export type GuardState = 'loading' | 'guest' | 'no-org' | 'authed';

export async function resolveGuardState(): Promise<Exclude<GuardState, 'loading'>> {
  let userId: string;
  try {
    userId = (await getAccount()).$id;
  } catch {
    return 'guest';
  }
  try {
    return (await findMembership(userId)) ? 'authed' : 'no-org';
  } catch {
    // Onboarding decides what to do with a user whose membership cannot be read.
    return 'no-org';
  }
}

export function useSessionGuard(): GuardState {
  const [state, setState] = useState<GuardState>('loading');
  useEffect(() => {
    let live = true;
    void resolveGuardState().then((next) => {
      if (live) setState(next);
    });
    return () => {
      live = false;
    };
  }, []);
  return state;
}
