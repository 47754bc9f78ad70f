// Route "/auth": sign in with e-mail and password, or create an account together with its
// workspace through the service and sign in. Both modes need a passed human check first; after a
// failure the check must be passed again while the fields keep their values. The form checks its
// required fields itself (the browser's bubbles are switched off) and says what is missing under
// each field; the submit button waits for a passed check.
import { Building2, Lock, Mail, Sparkles, UserRound } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { ErrorLine } from '../components/Alert';
import { Button } from '../components/Button';
import { CenteredCardScreen } from '../components/CenteredCardScreen';
import { PasswordField, TextField } from '../components/TextField';
import { apiPost } from '../services/api';
import { useSession } from '../services/useSession';
import { errorMessage } from '../services/values';
import { HumanVerification } from './verification/HumanVerification';
import { rememberHumanPassed, verificationApplies } from './verification/verificationLibrary';

export const SIGN_IN_TEXTS = {
  signInTitle: 'Sign in',
  signInSubtitle: 'Welcome back',
  createTitle: 'Create account',
  createSubtitle: 'Get started with Velmora',
  registerByChat: 'Create my account with Velmora Agent',
  name: 'Name',
  namePlaceholder: 'Your name',
  organisation: 'Organisation / client',
  organisationPlaceholder: 'Acme Corp',
  email: 'Email',
  emailPlaceholder: 'name@company.com',
  password: 'Password',
  busy: 'Please wait...',
  toCreate: "Don't have an account? Sign up",
  toSignIn: 'Already have an account? Sign in',
  needVerification: 'Please complete the CAPTCHA verification.',
  failed: 'Authentication failed',
  organisationSuffix: "'s Organisation",
  or: 'or',
  passwordRule: 'At least 8 characters.',
  emailMissing: 'Enter your email address.',
  emailInvalid: 'Enter an email address such as name@company.com.',
  passwordMissing: 'Enter your password.',
  passwordShort: 'Use at least 8 characters.',
} as const;

export const MIN_PASSWORD_LENGTH = 8;

export type FieldErrors = Partial<Record<'email' | 'password', string>>;

// What the browser's own check of a required e-mail field accepts: something@something, no blanks.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)*$/;

/** The form's own check before submit; an empty result lets the submit run. */
export function checkSignInForm(form: Pick<RegistrationForm, 'email' | 'password'>, mode: SignInMode): FieldErrors {
  const errors: FieldErrors = {};
  if (!form.email) errors.email = SIGN_IN_TEXTS.emailMissing;
  else if (!EMAIL_SHAPE.test(form.email)) errors.email = SIGN_IN_TEXTS.emailInvalid;
  if (!form.password) errors.password = SIGN_IN_TEXTS.passwordMissing;
  else if (mode === 'create-account' && form.password.length < MIN_PASSWORD_LENGTH) errors.password = SIGN_IN_TEXTS.passwordShort;
  return errors;
}

export type SignInMode = 'sign-in' | 'create-account';

export interface RegistrationForm {
  name: string;
  organisation: string;
  email: string;
  password: string;
}

/** Body of POST /onboarding/register: empty name and organisation fall back to the e-mail. */
export function registrationBody(form: RegistrationForm, captchaToken: string) {
  const name = form.name || form.email;
  return {
    name,
    email: form.email,
    password: form.password,
    organisationName: form.organisation || `${name}${SIGN_IN_TEXTS.organisationSuffix}`,
    captchaToken,
  };
}

export function SignInScreen() {
  const navigate = useNavigate();
  const session = useSession();
  const submitted = useRef(false);
  const [mode, setMode] = useState<SignInMode>('sign-in');
  const [form, setForm] = useState<RegistrationForm>({ name: '', organisation: '', email: '', password: '' });
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [token, setToken] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [verify] = useState(verificationApplies);

  // A visitor who still has a session does not need this screen (asked once, on opening). Once
  // the form was sent, its own answer decides where to go.
  const { check } = session;
  useEffect(() => {
    let live = true;
    void check().then((answer) => {
      if (live && answer.account && !submitted.current) navigate('/', { replace: true });
    });
    return () => {
      live = false;
    };
  }, [check, navigate]);

  const field = (key: keyof RegistrationForm) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => {
      setForm((f) => ({ ...f, [key]: e.target.value }));
      setFieldErrors((errors) => (key in errors ? { ...errors, [key]: undefined } : errors));
    },
  });

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError('');
    const errors = checkSignInForm(form, mode);
    setFieldErrors(errors);
    const firstInvalid = errors.email ? 'signin-email' : errors.password ? 'signin-password' : null;
    if (firstInvalid) {
      document.querySelector<HTMLInputElement>(`[data-testid="${firstInvalid}"]`)?.focus();
      return;
    }
    if (!token) {
      setError(SIGN_IN_TEXTS.needVerification);
      return;
    }
    setBusy(true);
    submitted.current = true;
    try {
      if (mode === 'create-account') await apiPost('/onboarding/register', registrationBody(form, token));
      const signedIn = await session.signIn(form.email, form.password);
      // The check just passed counts for the chat too; asking again right away is a second hurdle.
      if (verify) rememberHumanPassed();
      // The create-account form leaves the workspace question to the guard; a membership that
      // cannot be read also goes to onboarding, which sorts it out.
      navigate(mode === 'create-account' || signedIn.membership ? '/' : '/onboarding');
    } catch (err) {
      setGeneration((g) => g + 1);
      setToken(null);
      setError(errorMessage(err, SIGN_IN_TEXTS.failed));
    } finally {
      setBusy(false);
    }
  }

  const creating = mode === 'create-account';
  const modeSwitch = (
    <p className="under-card">
      <Button variant="link" onClick={() => setMode(creating ? 'sign-in' : 'create-account')} data-testid="signin-mode-toggle">
        {creating ? SIGN_IN_TEXTS.toSignIn : SIGN_IN_TEXTS.toCreate}
      </Button>
    </p>
  );
  return (
    <CenteredCardScreen width="narrow" testId="signin-screen" after={modeSwitch}>
      <div className="card-header">
        <h2 className="card-title">{creating ? SIGN_IN_TEXTS.createTitle : SIGN_IN_TEXTS.signInTitle}</h2>
        <p className="card-subtitle">{creating ? SIGN_IN_TEXTS.createSubtitle : SIGN_IN_TEXTS.signInSubtitle}</p>
      </div>
      <form className="stack" noValidate onSubmit={(e) => void submit(e)} data-testid="signin-form" data-mode={mode}>
        {creating ? (
          <>
            <Button
              variant="secondary"
              block
              className="btn-wrap"
              icon={<Sparkles size={18} aria-hidden="true" />}
              onClick={() => navigate('/register')}
              data-testid="signin-register-chat"
            >
              {SIGN_IN_TEXTS.registerByChat}
            </Button>
            <p className="or-divider" data-testid="signin-or">
              {SIGN_IN_TEXTS.or}
            </p>
            <TextField
              label={SIGN_IN_TEXTS.name}
              icon={<UserRound size={16} />}
              placeholder={SIGN_IN_TEXTS.namePlaceholder}
              autoComplete="name"
              data-testid="signin-name"
              {...field('name')}
            />
            <TextField
              label={SIGN_IN_TEXTS.organisation}
              icon={<Building2 size={16} />}
              placeholder={SIGN_IN_TEXTS.organisationPlaceholder}
              autoComplete="organization"
              data-testid="signin-organisation"
              {...field('organisation')}
            />
          </>
        ) : null}
        <TextField
          label={SIGN_IN_TEXTS.email}
          icon={<Mail size={16} />}
          type="email"
          required
          placeholder={SIGN_IN_TEXTS.emailPlaceholder}
          autoComplete="email"
          error={fieldErrors.email}
          data-testid="signin-email"
          {...field('email')}
        />
        <PasswordField
          label={SIGN_IN_TEXTS.password}
          icon={<Lock size={16} />}
          required
          autoComplete={creating ? 'new-password' : 'current-password'}
          hint={creating ? SIGN_IN_TEXTS.passwordRule : undefined}
          minLength={creating ? MIN_PASSWORD_LENGTH : undefined}
          error={fieldErrors.password}
          data-testid="signin-password"
          {...field('password')}
        />
        <div className="centered">
          <HumanVerification generation={generation} onToken={setToken} />
        </div>
        {error ? <ErrorLine testId="signin-error">{error}</ErrorLine> : null}
        {/* In a web page the button waits for a passed check; inside the shell the token is there at once. */}
        <Button type="submit" block disabled={busy || (verify && !token)} data-testid="signin-submit">
          {busy ? SIGN_IN_TEXTS.busy : creating ? SIGN_IN_TEXTS.createTitle : SIGN_IN_TEXTS.signInTitle}
        </Button>
      </form>
    </CenteredCardScreen>
  );
}
