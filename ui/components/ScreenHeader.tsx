// The top of a working screen: its heading with an icon, a line under it (and any further notes),
// and its actions at the right (a "Refresh" that spins while loading, and whatever else the screen
// offers).
import { RefreshCw } from 'lucide-react';
import type { ReactNode } from 'react';

export const REFRESH_LABEL = 'Refresh';

export interface ScreenHeaderProps {
  icon: ReactNode;
  title: string;
  subtitle: string;
  loading: boolean;
  onRefresh: () => void;
  refreshTestId: string;
  /** Further lines under the subtitle. */
  notes?: ReactNode;
  children?: ReactNode;
}

export function ScreenHeader({ icon, title, subtitle, loading, onRefresh, refreshTestId, notes, children }: ScreenHeaderProps) {
  return (
    <header className="screen-top">
      <div>
        <h1 className="screen-heading with-icon" data-testid="screen-heading">
          {icon}
          {title}
        </h1>
        <p className="screen-subtitle">{subtitle}</p>
        {notes}
      </div>
      <div className="screen-top-actions">
        <button type="button" className="btn btn-secondary" onClick={onRefresh} disabled={loading} data-testid={refreshTestId}>
          <RefreshCw size={16} aria-hidden="true" className={loading ? 'spinner' : undefined} /> {REFRESH_LABEL}
        </button>
        {children}
      </div>
    </header>
  );
}
