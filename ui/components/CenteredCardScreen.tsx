// Layout of the screens a visitor sees before the working frame: the logo and product heading
// above one card centred in the window.
import type { ReactNode } from 'react';
import { Logo } from './Logo';

export const PRODUCT_NAME = 'Velmora Agent';

export interface CenteredCardScreenProps {
  width: 'narrow' | 'medium';
  children: ReactNode;
  /** Shown under the card (a mode switch, a hint). */
  after?: ReactNode;
  testId?: string;
}

export function CenteredCardScreen({ width, children, after, testId }: CenteredCardScreenProps) {
  return (
    <main className="centered-screen" data-testid={testId}>
      <div className="brand">
        <Logo size={48} alt={PRODUCT_NAME} />
        <h1>{PRODUCT_NAME}</h1>
      </div>
      <section className={`card card-${width}`}>{children}</section>
      {after}
    </main>
  );
}
