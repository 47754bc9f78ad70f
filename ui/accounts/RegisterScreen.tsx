// Route "/register": account creation as a conversation with the service's registration agent.
// In an ordinary web page a human check covers the screen until it is passed.
import { ArrowLeft, ArrowUp, Eye, EyeOff, ShieldCheck } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { ErrorLine, SuccessBox } from '../components/Alert';
import { Button } from '../components/Button';
import { Logo } from '../components/Logo';
import { FIELD_TEXTS } from '../components/TextField';
import { Spinner } from '../components/Spinner';
import { PASSWORD_STEP, useRegistration } from './useRegistration';
import { HumanVerification } from './verification/HumanVerification';
import { verificationApplies } from './verification/verificationLibrary';

export const REGISTER_TEXTS = {
  back: 'Back to sign in',
  product: 'Velmora Agent',
  title: 'Create your account with Velmora Agent',
  subtitle: 'Chat only — no forms. Your workspace is created as we talk.',
  working: 'Working…',
  readyFor: 'Account ready for ',
  signingInAs: 'Signing you in as ',
  nothingHappens: '… If nothing happens,',
  signInHere: 'sign in here',
  placeholderDone: 'Registration complete',
  placeholderPassword: 'Password (at least 8 characters)',
  placeholder: 'Type your answer…',
  answerLabel: 'Your answer',
  send: 'Send',
  terms: 'By continuing you agree to the Velmora terms. Prefer a form?',
  manual: 'Sign up manually',
  verifyHeading: "Verify you're human",
  verifyText: 'Complete the quick check to start creating your account with Velmora Agent.',
  preferSignIn: 'Prefer to sign in instead?',
  conversation: 'Registration conversation',
} as const;

const MAX_INPUT_HEIGHT = 160;

export function RegisterScreen() {
  const navigate = useNavigate();
  const [verify] = useState(verificationApplies);
  const reg = useRegistration(verify);
  const [input, setInput] = useState('');
  const inputRef = useRef<HTMLTextAreaElement & HTMLInputElement>(null);
  const [passwordShown, setPasswordShown] = useState(false);
  const endRef = useRef<HTMLDivElement>(null);
  const finished = !!reg.finished;

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [reg.messages, reg.busy]);

  // One row high, growing with line breaks up to its limit.
  useLayoutEffect(() => {
    const area = inputRef.current;
    if (!area || area.tagName !== 'TEXTAREA') return;
    area.style.height = 'auto';
    area.style.height = `${Math.min(area.scrollHeight, MAX_INPUT_HEIGHT)}px`;
  }, [input]);

  async function submit() {
    const text = input;
    if (!text.trim() || reg.busy || finished) return;
    setInput('');
    await reg.send(text);
    inputRef.current?.focus();
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement | HTMLInputElement>) {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void submit();
    }
  }

  const asksPassword = !finished && reg.step === PASSWORD_STEP;
  const placeholder = finished
    ? REGISTER_TEXTS.placeholderDone
    : reg.step === PASSWORD_STEP
      ? REGISTER_TEXTS.placeholderPassword
      : REGISTER_TEXTS.placeholder;
  const toAuth = () => navigate('/auth');
  const showOverlay = verify && !reg.token;

  // Also when the field changes kind (into and out of the masked password field).
  useEffect(() => {
    if (!showOverlay) inputRef.current?.focus();
  }, [showOverlay, asksPassword]);

  return (
    <main className="register-screen" data-testid="register-screen">
      {/* Behind the human check nothing may take focus or clicks. */}
      <div className="register-body" inert={showOverlay}>
        <header className="register-header">
          <Button variant="icon" aria-label={REGISTER_TEXTS.back} title={REGISTER_TEXTS.back} onClick={toAuth} data-testid="register-back">
            <ArrowLeft size={20} aria-hidden="true" />
          </Button>
          <Logo size={32} alt={REGISTER_TEXTS.product} />
          <div>
            <h1>{REGISTER_TEXTS.title}</h1>
            <p>{REGISTER_TEXTS.subtitle}</p>
          </div>
        </header>

        <div
          className="register-messages"
          role="log"
          aria-label={REGISTER_TEXTS.conversation}
          aria-live="polite"
          data-testid="register-messages"
        >
          <div className="register-column">
            {reg.messages.map((m, i) => (
              <div key={i} className={`bubble bubble-${m.role}`} data-testid={`register-message-${m.role}`}>
                {m.text}
              </div>
            ))}
            {reg.busy ? (
              <div className="working" data-testid="register-working">
                <Spinner />
                {REGISTER_TEXTS.working}
              </div>
            ) : null}
            {reg.finished ? (
              <SuccessBox icon={<ShieldCheck size={20} aria-hidden="true" />} testId="register-finished">
                <strong>
                  {REGISTER_TEXTS.readyFor}
                  {reg.finished.organisationName}
                </strong>
                <p>
                  {REGISTER_TEXTS.signingInAs}
                  {reg.finished.email}
                  {REGISTER_TEXTS.nothingHappens}{' '}
                  <Button variant="link" onClick={toAuth} data-testid="register-sign-in-here">
                    {REGISTER_TEXTS.signInHere}
                  </Button>
                  .
                </p>
              </SuccessBox>
            ) : null}
            <div ref={endRef} />
          </div>
        </div>

        <div className="register-bottom">
          <div className="register-column">
            {reg.error && !showOverlay ? <ErrorLine testId="register-error">{reg.error}</ErrorLine> : null}
            <div className="composer">
              <label className="visually-hidden" htmlFor="register-input">
                {REGISTER_TEXTS.answerLabel}
              </label>
              {/* A password is typed into a masked field, with the same show/hide control as the forms. */}
              {asksPassword ? (
                <div className="register-secret">
                  <input
                    id="register-input"
                    ref={inputRef}
                    className="input"
                    type={passwordShown ? 'text' : 'password'}
                    autoComplete="new-password"
                    value={input}
                    placeholder={placeholder}
                    readOnly={reg.busy}
                    aria-disabled={reg.busy || undefined}
                    autoFocus
                    onChange={(e) => setInput(e.target.value)}
                    onKeyDown={onKeyDown}
                    data-testid="register-input"
                  />
                  <Button
                    variant="ghost"
                    className="btn-icon"
                    aria-label={passwordShown ? FIELD_TEXTS.hidePassword : FIELD_TEXTS.showPassword}
                    title={passwordShown ? FIELD_TEXTS.hidePassword : FIELD_TEXTS.showPassword}
                    aria-pressed={passwordShown}
                    onClick={() => setPasswordShown((shown) => !shown)}
                    data-testid="register-input-toggle"
                  >
                    {passwordShown ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
                  </Button>
                </div>
              ) : (
                <textarea
                  id="register-input"
                  ref={inputRef}
                  className="textarea"
                  rows={1}
                  value={input}
                  placeholder={placeholder}
                  // Read-only rather than disabled while the answer comes, so the focus stays here.
                  readOnly={reg.busy}
                  aria-disabled={reg.busy || undefined}
                  disabled={finished}
                  autoFocus
                  onChange={(e) => setInput(e.target.value)}
                  onKeyDown={onKeyDown}
                  data-testid="register-input"
                />
              )}
              <Button
                variant="primary"
                className="btn-icon"
                aria-label={REGISTER_TEXTS.send}
                title={REGISTER_TEXTS.send}
                disabled={reg.busy || !input.trim() || finished}
                onClick={() => void submit()}
                data-testid="register-send"
              >
                <ArrowUp size={18} aria-hidden="true" />
              </Button>
            </div>
            <p className="fineprint">
              {REGISTER_TEXTS.terms}{' '}
              <Button variant="link" onClick={toAuth} data-testid="register-manual">
                {REGISTER_TEXTS.manual}
              </Button>
            </p>
          </div>
        </div>
      </div>

      {showOverlay ? (
        <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="register-verify-heading" data-testid="register-overlay">
          <section className="card card-narrow stack">
            <ShieldCheck size={36} className="overlay-icon" aria-hidden="true" />
            <h2 id="register-verify-heading" className="card-title">
              {REGISTER_TEXTS.verifyHeading}
            </h2>
            <p className="card-subtitle">{REGISTER_TEXTS.verifyText}</p>
            <HumanVerification generation={reg.generation} onToken={reg.setToken} />
            {reg.error ? <ErrorLine testId="register-error">{reg.error}</ErrorLine> : null}
            <p>
              <Button variant="link" onClick={toAuth} data-testid="register-prefer-sign-in">
                {REGISTER_TEXTS.preferSignIn}
              </Button>
            </p>
          </section>
        </div>
      ) : null}
    </main>
  );
}
