// Boxed messages: a red failure box with an alert icon, and a green success box with its own icon.
import { CircleAlert } from 'lucide-react';
import type { ReactNode } from 'react';

export function ErrorBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="alert alert-danger" role="alert" data-testid={testId}>
      <CircleAlert size={18} aria-hidden="true" />
      <div>{children}</div>
    </div>
  );
}

export function SuccessBox({ icon, children, testId }: { icon: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <div className="alert alert-success" role="status" data-testid={testId}>
      {icon}
      <div>{children}</div>
    </div>
  );
}

/** A one-line failure under a form. */
export function ErrorLine({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <p className="error-line" role="alert" data-testid={testId}>
      {children}
    </p>
  );
}
