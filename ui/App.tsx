// Top-level component: the session for every screen, the hash router around the route table,
// and the one toast area.
import { HashRouter } from 'react-router-dom';
import { ToastArea } from './components/ToastArea';
import { AppRoutes } from './frame/AppRoutes';
import { SessionProvider } from './services/useSession';

export function App() {
  return (
    <SessionProvider>
      <HashRouter>
        <AppRoutes />
        <ToastArea />
      </HashRouter>
    </SessionProvider>
  );
}
