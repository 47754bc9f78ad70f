// Parent of every guarded route: shows nothing while it asks, then sends users without a workspace
// to onboarding and guests to sign-in, or shows the frame. A redirect replaces the history entry
// of an address that was never shown; a session that ends while the frame is shown (sign-out, an
// expired session) opens sign-in as a new entry instead.
import { useState } from 'react';
import { Navigate, Outlet } from 'react-router-dom';
import { useSessionGuard } from './useSessionGuard';

export function SessionGuard() {
  const state = useSessionGuard();
  const [shown, setShown] = useState(false);
  if (state === 'authed' && !shown) setShown(true);
  switch (state) {
    case 'loading':
      return null;
    case 'guest':
      return <Navigate to="/auth" replace={!shown} />;
    case 'no-org':
      return <Navigate to="/onboarding" replace />;
    case 'authed':
      return <Outlet />;
  }
}
