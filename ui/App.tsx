// Top-level component: the session for every screen, the files one screen hands to the chat, the
// hash router around the route table, and the one toast area.
import { HashRouter } from 'react-router-dom';
import { ToastArea } from './components/ToastArea';
import { FileHandOverProvider } from './data';
import { AppRoutes } from './frame';
import { SessionProvider } from './services/useSession';

export function App() {
  return (
    <SessionProvider>
      <FileHandOverProvider>
        <HashRouter>
          <AppRoutes />
          <ToastArea />
        </HashRouter>
      </FileHandOverProvider>
    </SessionProvider>
  );
}
