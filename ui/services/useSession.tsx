// The session for views: `SessionProvider` (once, around the router) hands the state of
// ui/services/session.ts to every screen, and `useSession` reads it together with the operations
// that change it. Views never ask the accounts backend who is signed in themselves.
import { createContext, useContext, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import {
  accountChanged,
  checkSession,
  requireAccount,
  sessionSnapshot,
  signIn,
  signOut,
  subscribeSession,
  type SessionState,
} from './session';

export interface Session extends SessionState {
  /** Asks the backend again (questions already out are shared); resolves with the answer. */
  check: typeof checkSession;
  signIn: typeof signIn;
  signOut: typeof signOut;
  accountChanged: typeof accountChanged;
  requireAccount: typeof requireAccount;
}

const SessionContext = createContext<Session | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const state = useSyncExternalStore(subscribeSession, sessionSnapshot);
  const value = useMemo<Session>(() => ({ ...state, check: checkSession, signIn, signOut, accountChanged, requireAccount }), [state]);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession needs a SessionProvider above it');
  return session;
}
