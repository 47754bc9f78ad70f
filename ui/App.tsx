// Top-level component: the hash router around the route table, and the one toast area.
import { HashRouter } from 'react-router-dom';
import { AppRoutes } from './frame/AppRoutes';
import { ToastArea } from './components/ToastArea';

export function App() {
  return (
    <HashRouter>
      <AppRoutes />
      <ToastArea />
    </HashRouter>
  );
}
