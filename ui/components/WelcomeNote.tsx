// A short welcome for the chat area, so that a user who has just signed in or registered lands on
// a greeting with a first step rather than an empty page. The chat screen shows it above an empty
// conversation.
import { Sparkles } from 'lucide-react';
import { useSession } from '../services/useSession';

export const WELCOME_TEXTS = {
  heading: 'Welcome to Velmora Agent',
  body: 'Ask a question about your business in plain words, for example "Which products sold best last month?". Add your data on the Data screen so that Velmora can answer from it.',
} as const;

export function WelcomeNote() {
  const { account } = useSession();
  const name = account?.name?.trim();
  return (
    <div className="welcome-note" role="note" data-testid="welcome-note">
      <Sparkles size={20} aria-hidden="true" className="welcome-icon" />
      <div>
        <h2 className="welcome-heading">{name ? `${WELCOME_TEXTS.heading}, ${name}` : WELCOME_TEXTS.heading}</h2>
        <p>{WELCOME_TEXTS.body}</p>
      </div>
    </div>
  );
}
