// The registration conversation: relays the visitor's answers to the service's registration agent
// one at a time, masks the answer given in the "password" step, and once the agent reports the
// account as created signs in with the held password and, 1200 ms later, opens the working screens
// in place of "/register". The password lives only in memory, from its answer to that sign-in.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { apiPost } from '../services/api';
import { useSession } from '../services/useSession';
import { errorMessage } from '../services/values';
import { rememberHumanPassed } from './verification/verificationLibrary';

export const REGISTRATION_ERRORS = {
  start: 'Could not start registration.',
  answer: 'The agent could not continue. Please try again.',
  signIn: 'Account created. Please sign in with your email and password.',
} as const;

export const PASSWORD_STEP = 'password';
export const MAX_MASK = 12;
export const SIGN_IN_DELAY_MS = 1200;

export interface RegistrationReply {
  sessionId: string;
  step: string;
  reply: string;
  done?: boolean;
  registration?: { email: string; organisationName: string };
}

export interface RegistrationMessage {
  role: 'agent' | 'user';
  text: string;
}

/** What the conversation shows for a password answer: one bullet per character, at most 12. */
export function maskAnswer(answer: string): string {
  return '•'.repeat(Math.min([...answer].length, MAX_MASK));
}

export interface Registration {
  messages: RegistrationMessage[];
  step: string;
  busy: boolean;
  error: string;
  finished: RegistrationReply['registration'] | null;
  token: string | null;
  generation: number;
  setToken: (token: string | null) => void;
  send: (answer: string) => Promise<boolean>;
}

/** `verify`: whether a human check must pass before the first message (false in the desktop shell). */
export function useRegistration(verify: boolean): Registration {
  const navigate = useNavigate();
  const { signIn } = useSession();
  const [messages, setMessages] = useState<RegistrationMessage[]>([]);
  const [sessionId, setSessionId] = useState('');
  const [step, setStep] = useState('greet');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [finished, setFinished] = useState<RegistrationReply['registration'] | null>(null);
  const [token, setToken] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const started = useRef(false);
  const busyRef = useRef(false);
  const password = useRef('');
  const live = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  useEffect(() => {
    if (started.current || (verify && !token)) return;
    started.current = true;
    apiPost<RegistrationReply>('/onboarding/chat', token ? { captchaToken: token } : {}).then(
      (reply) => {
        if (!live.current) return;
        setSessionId(reply.sessionId);
        setStep(reply.step);
        setMessages([{ role: 'agent', text: reply.reply }]);
      },
      (err: unknown) => {
        if (!live.current) return;
        started.current = false;
        setToken(null);
        setGeneration((g) => g + 1);
        setError(errorMessage(err, REGISTRATION_ERRORS.start));
      },
    );
  }, [verify, token]);

  const send = useCallback(
    async (raw: string): Promise<boolean> => {
      const answer = raw.trim();
      if (!answer || busyRef.current || finished) return false;
      busyRef.current = true;
      setBusy(true);
      setError('');
      const isPassword = step === PASSWORD_STEP;
      setMessages((m) => [...m, { role: 'user', text: isPassword ? maskAnswer(answer) : answer }]);
      try {
        const reply = await apiPost<RegistrationReply>('/onboarding/chat', { sessionId, message: answer });
        if (!live.current) return true;
        if (isPassword) password.current = answer;
        setSessionId(reply.sessionId ?? sessionId);
        setStep(reply.step ?? step);
        setMessages((m) => [...m, { role: 'agent', text: reply.reply ?? '' }]);
        if (reply.done && reply.registration) {
          const done = reply.registration;
          setFinished(done);
          try {
            await signIn(done.email, password.current);
            password.current = '';
            if (verify) rememberHumanPassed();
            if (live.current) timer.current = setTimeout(() => navigate('/', { replace: true }), SIGN_IN_DELAY_MS);
          } catch (err) {
            password.current = '';
            if (live.current) setError(errorMessage(err, REGISTRATION_ERRORS.signIn));
          }
        }
      } catch (err) {
        if (live.current) setError(errorMessage(err, REGISTRATION_ERRORS.answer));
      } finally {
        busyRef.current = false;
        if (live.current) setBusy(false);
      }
      return true;
    },
    [finished, navigate, sessionId, signIn, step, verify],
  );

  return { messages, step, busy, error, finished, token, generation, setToken, send };
}
