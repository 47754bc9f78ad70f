// The onboarding card's other way in: the one-time code from an invitation joins the team's
// workspace instead of creating a new one. Holds only the typed code, busy and error; the screen
// decides what happens after joining.
import { ArrowRight } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { ErrorBox } from '../components/Alert';
import { Button } from '../components/Button';
import { TextField } from '../components/TextField';
import { errorMessage } from '../services/values';
import { acceptInvitation } from './joinWorkspace';

export const JOIN_TEXTS = {
  offer: 'Join with an invitation code',
  title: "Join your team's workspace",
  text: 'Enter the one-time code from your invitation. You need to be signed in with the address it was sent to.',
  label: 'Invitation code',
  placeholder: 'ABCD-EFGH-JKLM',
  button: 'Join workspace',
  busy: 'Joining...',
  failed: 'Could not join the workspace. Check the code and try again.',
  back: 'Create a new workspace instead',
} as const;

export function JoinWorkspaceForm({
  initialCode,
  onJoined,
  onBack,
}: {
  initialCode: string;
  onJoined: () => Promise<void>;
  onBack: () => void;
}) {
  const [code, setCode] = useState(initialCode);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const typed = code.trim() !== '';

  async function join(event: FormEvent) {
    event.preventDefault();
    if (!typed || busy) return;
    setBusy(true);
    setError('');
    try {
      await acceptInvitation(code);
      await onJoined();
    } catch (err) {
      setError(errorMessage(err, JOIN_TEXTS.failed));
    } finally {
      setBusy(false);
    }
  }

  return (
    <>
      <form className="stack" onSubmit={(e) => void join(e)} data-testid="onboarding-join">
        <TextField
          label={JOIN_TEXTS.label}
          placeholder={JOIN_TEXTS.placeholder}
          value={code}
          onChange={(e) => setCode(e.target.value)}
          autoFocus
          autoComplete="one-time-code"
          autoCapitalize="characters"
          spellCheck={false}
          maxLength={64}
          readOnly={busy}
          data-testid="onboarding-invite-code"
        />
        <Button type="submit" block disabled={!typed || busy} data-testid="onboarding-join-submit">
          {busy ? JOIN_TEXTS.busy : JOIN_TEXTS.button}
          <ArrowRight size={18} aria-hidden="true" />
        </Button>
        <Button variant="link" onClick={onBack} data-testid="onboarding-join-back">
          {JOIN_TEXTS.back}
        </Button>
      </form>
      {error ? (
        <div className="spaced-top">
          <ErrorBox testId="onboarding-join-error">{error}</ErrorBox>
        </div>
      ) : null}
    </>
  );
}
