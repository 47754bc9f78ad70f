// The one place transient notices appear, bottom right, for every screen. Screens raise notices
// with sonner's `toast`; this area draws them in the interface's palette and theme.
import { Toaster } from 'sonner';
import { useColorScheme } from './useColorScheme';

export function ToastArea() {
  const scheme = useColorScheme();
  return <Toaster position="bottom-right" theme={scheme} className="toast-area" closeButton richColors={false} />;
}
