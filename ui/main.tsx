// Page entry: takes the system's colour scheme before the first paint, then mounts the interface.
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { followColorScheme } from './components/useColorScheme';

followColorScheme();
const root = document.getElementById('root');
if (root) createRoot(root).render(<App />);
