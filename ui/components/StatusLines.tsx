// Two lines every list screen shows: the amber box with the last failure, and the spinner line
// while the first load runs.
import type { ReactNode } from 'react';
import { Spinner } from './Spinner';

export function WarningBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="alert alert-warning" role="alert" data-testid={testId}>
      {children}
    </div>
  );
}

export function LoadingLine({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <p className="working" data-testid={testId}>
      <Spinner /> {children}
    </p>
  );
}
