// The route table, kept in the page fragment ("#/feed"). The three open routes stand alone; the
// working screens are children of one session guard whose only child is the frame, so guard and
// frame stay in place while the user moves between them. Anything else goes to "/" in place of the
// address that named no route.
import type { ReactElement } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { OnboardingScreen, RegisterScreen, SignInScreen } from '../accounts';
import { ChatScreen, SessionsScreen } from '../conversations';
import { DataScreen } from '../data';
import { FeedScreen } from '../insights';
import { IntegrationsScreen } from '../integrations';
import { KnowledgeScreen } from '../knowledge';
import { ReportsScreen } from '../reports';
import { SettingsScreen } from '../settings';
import { AppFrame } from './AppFrame';
import { SessionGuard } from './SessionGuard';

export const OPEN_ROUTES: readonly { path: string; element: ReactElement }[] = [
  { path: '/auth', element: <SignInScreen /> },
  { path: '/register', element: <RegisterScreen /> },
  { path: '/onboarding', element: <OnboardingScreen /> },
];

export const GUARDED_ROUTES: readonly { path: string; element: ReactElement }[] = [
  { path: '/', element: <ChatScreen /> },
  { path: '/ask', element: <ChatScreen /> },
  { path: '/c/:id', element: <ChatScreen /> },
  { path: '/feed', element: <FeedScreen /> },
  { path: '/ai-feed', element: <FeedScreen /> },
  { path: '/sessions', element: <SessionsScreen /> },
  { path: '/data', element: <DataScreen /> },
  { path: '/integrations', element: <IntegrationsScreen /> },
  { path: '/knowledge', element: <KnowledgeScreen /> },
  { path: '/reports', element: <ReportsScreen /> },
  { path: '/settings', element: <SettingsScreen /> },
];

export function AppRoutes() {
  return (
    <Routes>
      {OPEN_ROUTES.map(({ path, element }) => (
        <Route key={path} path={path} element={element} />
      ))}
      <Route element={<SessionGuard />}>
        <Route element={<AppFrame />}>
          {GUARDED_ROUTES.map(({ path, element }) => (
            <Route key={path} path={path} element={element} />
          ))}
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
