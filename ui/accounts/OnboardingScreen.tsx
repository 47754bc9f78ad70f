// Route "/onboarding": two short steps, the company name and what the company does, then the
// workspace is created, the session learns of it, and the user lands on the working screens.
// Someone invited to a team joins its workspace with the invitation's code instead
// ("/onboarding?invite=CODE" opens that form with the code filled in). A user who came here by
// mistake can always sign out instead.
import { ArrowRight, LogOut } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { ErrorBox } from '../components/Alert';
import { Button } from '../components/Button';
import { CenteredCardScreen } from '../components/CenteredCardScreen';
import { TextAreaField, TextField } from '../components/TextField';
import { completeOnboarding, type OnboardingAttempt } from './createWorkspace';
import { JOIN_TEXTS, JoinWorkspaceForm } from './JoinWorkspaceForm';
import { markOnboarded } from '../services/sessionMarkers';
import { useSession } from '../services/useSession';
import { errorMessage } from '../services/values';

export const ONBOARDING_TEXTS = {
  step1Title: "What's your company name?",
  step1Text: "We'll create your organization and workspace",
  step1Label: 'Company name',
  step1Placeholder: 'Acme Corp',
  step1Button: 'Continue',
  step2Title: 'Tell me what your company does',
  step2Text: 'This helps Velmora understand your business context',
  step2Label: 'What your company does',
  step2Placeholder: 'We manufacture widgets and sell them online...',
  step2Button: 'Get Started',
  busy: 'Creating...',
  failed: 'Could not create your workspace. Please try again or contact support.',
  progress: 'Step {step} of 2',
  signOut: 'Sign out',
} as const;

export function OnboardingScreen() {
  const navigate = useNavigate();
  const [query] = useSearchParams();
  const invitedCode = query.get('invite') ?? '';
  const { requireAccount, accountChanged, signOut } = useSession();
  const [joining, setJoining] = useState(invitedCode !== '');
  const [step, setStep] = useState<1 | 2>(1);
  const [companyName, setCompanyName] = useState('');
  const [description, setDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // What a failed try already created, so that the next try reuses it.
  const attempt = useRef<OnboardingAttempt>({});
  const named = companyName.trim() !== '';

  function next(event: FormEvent) {
    event.preventDefault();
    if (!named) return;
    setError('');
    setStep(2);
  }

  async function finish(event: FormEvent) {
    event.preventDefault();
    if (!description.trim() || busy) return;
    setBusy(true);
    setError('');
    try {
      await completeOnboarding(await requireAccount(), companyName, description, attempt.current);
      await enterApp();
    } catch (err) {
      setError(errorMessage(err, ONBOARDING_TEXTS.failed));
    } finally {
      setBusy(false);
    }
  }

  async function enterApp() {
    markOnboarded();
    await accountChanged();
    navigate('/');
  }

  async function leave() {
    await signOut();
    navigate('/auth');
  }

  const arrow = <ArrowRight size={18} aria-hidden="true" />;
  const escape = (
    <p className="under-card">
      <Button variant="ghost" icon={<LogOut size={16} aria-hidden="true" />} onClick={() => void leave()} data-testid="onboarding-sign-out">
        {ONBOARDING_TEXTS.signOut}
      </Button>
    </p>
  );
  if (joining) {
    return (
      <CenteredCardScreen width="narrow" testId="onboarding-screen" after={escape}>
        <div className="card-header">
          <h2 className="card-title">{JOIN_TEXTS.title}</h2>
          <p className="card-subtitle">{JOIN_TEXTS.text}</p>
        </div>
        <JoinWorkspaceForm initialCode={invitedCode} onJoined={enterApp} onBack={() => setJoining(false)} />
      </CenteredCardScreen>
    );
  }
  return (
    <CenteredCardScreen width="narrow" testId="onboarding-screen" after={escape}>
      <div className="card-header">
        <h2 className="card-title">{step === 1 ? ONBOARDING_TEXTS.step1Title : ONBOARDING_TEXTS.step2Title}</h2>
        <p className="card-subtitle">{step === 1 ? ONBOARDING_TEXTS.step1Text : ONBOARDING_TEXTS.step2Text}</p>
      </div>
      {step === 1 ? (
        <form className="stack" onSubmit={next} data-testid="onboarding-step-1">
          <TextField
            label={ONBOARDING_TEXTS.step1Label}
            placeholder={ONBOARDING_TEXTS.step1Placeholder}
            value={companyName}
            onChange={(e) => setCompanyName(e.target.value)}
            autoFocus
            autoComplete="organization"
            data-testid="onboarding-company"
          />
          <Button type="submit" block disabled={!named} data-testid="onboarding-continue">
            {ONBOARDING_TEXTS.step1Button}
            {arrow}
          </Button>
          <Button variant="link" onClick={() => setJoining(true)} data-testid="onboarding-join-offer">
            {JOIN_TEXTS.offer}
          </Button>
        </form>
      ) : (
        <form className="stack" onSubmit={(e) => void finish(e)} data-testid="onboarding-step-2">
          <TextAreaField
            label={ONBOARDING_TEXTS.step2Label}
            className="onboarding-textarea"
            placeholder={ONBOARDING_TEXTS.step2Placeholder}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            autoFocus
            data-testid="onboarding-description"
          />
          <Button type="submit" block disabled={!description.trim() || busy} data-testid="onboarding-finish">
            {busy ? ONBOARDING_TEXTS.busy : ONBOARDING_TEXTS.step2Button}
            {arrow}
          </Button>
        </form>
      )}
      {error ? (
        <div className="spaced-top">
          <ErrorBox testId="onboarding-error">{error}</ErrorBox>
        </div>
      ) : null}
      <div
        className="progress-bars"
        role="progressbar"
        aria-valuemin={1}
        aria-valuemax={2}
        aria-valuenow={step}
        aria-label={ONBOARDING_TEXTS.progress.replace('{step}', String(step))}
      >
        <span className="progress-bar filled" />
        <span className={step === 2 ? 'progress-bar filled' : 'progress-bar'} />
      </div>
    </CenteredCardScreen>
  );
}
