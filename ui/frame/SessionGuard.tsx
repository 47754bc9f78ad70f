// Parent of every guarded route: shows nothing while it asks, then sends guests to sign-in and
// users without a workspace to onboarding (both replacing the history entry), or shows the frame.
import { Navigate, Outlet } from 'react-router-dom';
import { useSessionGuard } from './useSessionGuard';

export function SessionGuard() {
  const state = useSessionGuard();
  switch (state) {
    case 'loading':
      return null;
    case 'guest':
      return <Navigate to="/auth" replace />;
    case 'no-org':
      return <Navigate to="/onboarding" replace />;
    case 'authed':
      return <Outlet />;
  }
}
