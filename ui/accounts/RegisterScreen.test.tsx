import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RegisterScreen } from './RegisterScreen';
import { renderScreen } from '../test/routing';
import { maskAnswer } from './useRegistration';

const appwrite = vi.hoisted(() => ({ createEmailSession: vi.fn(), getAccount: vi.fn(), listDocuments: vi.fn() }));
const api = vi.hoisted(() => ({ apiPost: vi.fn() }));
vi.mock('../services/appwrite', async (importOriginal) => ({ ...(await importOriginal<object>()), ...appwrite }));
vi.mock('../services/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));
vi.mock('./verification/HumanVerification', () => ({
  HumanVerification: (props: { generation?: number; onToken: (t: string | null) => void }) => (
    <button type="button" data-testid="fake-check" data-generation={props.generation ?? 0} onClick={() => props.onToken('human-ok')}>
      check
    </button>
  ),
}));

type Reply = {
  sessionId?: string;
  step?: string;
  reply?: string;
  done?: boolean;
  registration?: { email: string; organisationName: string };
};
let replies: (Reply | Error)[] = [];

function renderRegister() {
  return renderScreen('/register', <RegisterScreen />);
}

async function flush() {
  await act(async () => {});
}

async function startInBrowser() {
  const view = renderRegister();
  fireEvent.click(screen.getByTestId('fake-check'));
  await flush();
  return view;
}

async function answer(text: string, key: 'button' | 'enter' = 'button') {
  fireEvent.change(screen.getByTestId('register-input'), { target: { value: text } });
  await act(async () => {
    if (key === 'enter') fireEvent.keyDown(screen.getByTestId('register-input'), { key: 'Enter' });
    else fireEvent.click(screen.getByTestId('register-send'));
  });
}

const userTexts = () => screen.queryAllByTestId('register-message-user').map((m) => m.textContent);
const agentTexts = () => screen.queryAllByTestId('register-message-agent').map((m) => m.textContent);

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  appwrite.getAccount.mockResolvedValue({ $id: 'user-1', email: 'ada@example.test', name: 'Ada' });
  appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ $id: 'm1', user_id: 'user-1', organisation_id: 'org-1' }] });
  replies = [{ sessionId: 's1', step: 'greet', reply: 'Hi! What is your name?' }];
  api.apiPost.mockImplementation(async () => {
    const next = replies.shift();
    if (!next) throw new Error('no reply scripted');
    if (next instanceof Error) throw next;
    return next;
  });
  appwrite.createEmailSession.mockResolvedValue({ $id: 'session' });
});

afterEach(() => {
  vi.useRealTimers();
  delete (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__;
});

describe('maskAnswer', () => {
  it.each([
    ['12345', '•••••'],
    ['a'.repeat(12), '•'.repeat(12)],
    ['a'.repeat(20), '•'.repeat(12)],
  ])('%s → %s', (input, shown) => expect(maskAnswer(input)).toBe(shown));
});

describe('registration screen', () => {
  it('in a web page waits for the check, then starts with its token', async () => {
    renderRegister();
    expect(screen.getByTestId('register-overlay')).toHaveTextContent("Verify you're human");
    expect(screen.getByTestId('register-input').closest('[inert]')).not.toBeNull();
    expect(api.apiPost).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('fake-check'));
    await flush();
    expect(screen.queryByTestId('register-overlay')).toBeNull();
    expect(screen.getByTestId('register-input').closest('[inert]')).toBeNull();
    expect(screen.getByTestId('register-input')).toHaveFocus();
    expect(api.apiPost.mock.calls).toEqual([['/onboarding/chat', { captchaToken: 'human-ok' }]]);
    expect(agentTexts()).toEqual(['Hi! What is your name?']);
  });

  it('inside the desktop shell starts at once with an empty body and shows no check', async () => {
    (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__ = { invoke: () => Promise.resolve(null) };
    renderRegister();
    await flush();
    expect(screen.queryByTestId('register-overlay')).toBeNull();
    expect(api.apiPost.mock.calls).toEqual([['/onboarding/chat', {}]]);
  });

  it.each([
    ['its message', new Error('CAPTCHA verification failed'), 'CAPTCHA verification failed'],
    ['the fixed text without one', new Error(''), 'Could not start registration.'],
  ])('a failed start shows %s and asks for a fresh check', async (_case, failure, shown) => {
    replies = [failure, { sessionId: 's2', step: 'greet', reply: 'Hello again' }];
    await startInBrowser();
    expect(screen.getByTestId('register-overlay')).toBeInTheDocument();
    expect(screen.getByTestId('fake-check')).toHaveAttribute('data-generation', '1');
    expect(screen.getByTestId('register-error')).toHaveTextContent(shown);
    fireEvent.click(screen.getByTestId('fake-check'));
    await flush();
    expect(api.apiPost).toHaveBeenCalledTimes(2);
    expect(agentTexts()).toEqual(['Hello again']);
  });

  it('a password is typed masked, can be shown, and the field keeps the focus through each answer', async () => {
    let release: () => void = () => {};
    replies = [
      { sessionId: 's1', step: 'password', reply: 'Choose a password' },
      { sessionId: 's1', step: 'next', reply: 'Thanks' },
    ];
    await startInBrowser();
    const field = screen.getByTestId('register-input');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveFocus();
    fireEvent.click(screen.getByTestId('register-input-toggle'));
    expect(screen.getByTestId('register-input')).toHaveAttribute('type', 'text');
    expect(screen.getByTestId('register-input-toggle')).toHaveAccessibleName('Hide password');
    fireEvent.click(screen.getByTestId('register-input-toggle'));
    expect(screen.getByTestId('register-input')).toHaveAttribute('type', 'password');
    // While the answer is on its way the field takes no typing but keeps the focus.
    api.apiPost.mockImplementationOnce(() => new Promise((done) => (release = () => done(replies.shift()))));
    screen.getByTestId('register-input').focus();
    fireEvent.change(screen.getByTestId('register-input'), { target: { value: 'pw-secret-123' } });
    fireEvent.keyDown(screen.getByTestId('register-input'), { key: 'Enter' });
    await flush();
    expect(screen.getByTestId('register-input')).toHaveAttribute('readonly');
    expect(screen.getByTestId('register-input')).toHaveFocus();
    await act(async () => release());
    await flush();
    expect(screen.getByTestId('register-input').tagName).toBe('TEXTAREA');
    expect(screen.getByTestId('register-input')).not.toHaveAttribute('readonly');
    expect(screen.getByTestId('register-input')).toHaveFocus();
  });

  it.each([
    ['password', 'a-very-long-password', '•'.repeat(12)],
    ['password', 'short', '•••••'],
    ['name', 'Ada Lovelace', 'Ada Lovelace'],
  ])('in the %s step the answer %s is shown as %s', async (step, text, shown) => {
    replies = [
      { sessionId: 's1', step, reply: 'Go on' },
      { sessionId: 's1', step: 'next', reply: 'Thanks' },
    ];
    await startInBrowser();
    if (step === 'password')
      expect(screen.getByTestId('register-input')).toHaveAttribute('placeholder', 'Password (at least 8 characters)');
    await answer(`  ${text}  `);
    expect(userTexts()).toEqual([shown]);
    expect(api.apiPost.mock.calls[1]).toEqual(['/onboarding/chat', { sessionId: 's1', message: text }]);
    expect(screen.getByTestId('register-input')).toHaveValue('');
  });

  it('a blank answer sends nothing; Enter sends, Shift+Enter does not', async () => {
    replies.push({ sessionId: 's1', step: 'email', reply: 'Your e-mail?' });
    await startInBrowser();
    await answer('   ', 'enter');
    expect(screen.getByTestId('register-send')).toBeDisabled();
    expect(api.apiPost).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByTestId('register-input'), { target: { value: 'Ada' } });
    fireEvent.keyDown(screen.getByTestId('register-input'), { key: 'Enter', shiftKey: true });
    expect(api.apiPost).toHaveBeenCalledTimes(1);
    await answer('Ada', 'enter');
    expect(api.apiPost).toHaveBeenCalledTimes(2);
    expect(agentTexts()).toEqual(['Hi! What is your name?', 'Your e-mail?']);
  });

  it('done without a registration simply goes on', async () => {
    replies.push({ sessionId: 's1', step: 'email', reply: 'Still need your e-mail', done: true });
    await startInBrowser();
    await answer('Ada');
    expect(screen.queryByTestId('register-finished')).toBeNull();
    expect(screen.getByTestId('register-input')).toBeEnabled();
    expect(appwrite.createEmailSession).not.toHaveBeenCalled();
  });

  it.each([
    ['its message', new Error('Agent unavailable'), 'Agent unavailable'],
    ['the fixed text without one', new Error(''), 'The agent could not continue. Please try again.'],
  ])('a failed answer shows %s and keeps the conversation', async (_case, failure, shown) => {
    replies.push(failure);
    await startInBrowser();
    await answer('Ada');
    expect(screen.getByTestId('register-error')).toHaveTextContent(shown);
    expect(userTexts()).toEqual(['Ada']);
    expect(screen.getByTestId('register-input')).toBeEnabled();
  });

  it('signs in with the held password and opens "/" 1200 ms later in place of "/register"', async () => {
    replies.push(
      { sessionId: 's1', step: 'password', reply: 'Choose a password' },
      {
        sessionId: 's1',
        step: 'done',
        reply: 'All set!',
        done: true,
        registration: { email: 'ada@example.test', organisationName: 'Acme' },
      },
    );
    const view = await startInBrowser();
    await answer('Ada');
    vi.useFakeTimers();
    await answer('pw-secret-123');
    expect(appwrite.createEmailSession).toHaveBeenCalledWith('ada@example.test', 'pw-secret-123');
    expect(localStorage.getItem('velmora_user')).toBe('ada@example.test');
    expect(screen.getByTestId('register-finished')).toHaveTextContent('Account ready for Acme');
    expect(screen.getByTestId('register-finished')).toHaveTextContent(
      'Signing you in as ada@example.test… If nothing happens, sign in here.',
    );
    expect(screen.getByTestId('register-input')).toBeDisabled();
    expect(screen.getByTestId('register-input')).toHaveAttribute('placeholder', 'Registration complete');
    act(() => vi.advanceTimersByTime(1199));
    expect(view.pathname()).toBe('/register');
    act(() => vi.advanceTimersByTime(1));
    expect(view.seen.at(-1)).toEqual({ pathname: '/', action: 'REPLACE' });
  });

  it.each([
    [
      'its message',
      new Error('Rate limit for the current endpoint has been exceeded'),
      'Rate limit for the current endpoint has been exceeded',
    ],
    ['the fixed text without one', new Error(''), 'Account created. Please sign in with your email and password.'],
  ])('a sign-in that fails after the account was made shows %s', async (_case, failure, shown) => {
    appwrite.createEmailSession.mockRejectedValue(failure);
    replies.push(
      { sessionId: 's1', step: 'password', reply: 'Choose a password' },
      {
        sessionId: 's1',
        step: 'done',
        reply: 'All set!',
        done: true,
        registration: { email: 'ada@example.test', organisationName: 'Acme' },
      },
    );
    const view = await startInBrowser();
    await answer('Ada');
    await answer('pw-secret-123');
    expect(screen.getByTestId('register-error')).toHaveTextContent(shown);
    expect(screen.getByTestId('register-input')).toBeDisabled();
    fireEvent.click(screen.getByTestId('register-sign-in-here'));
    expect(view.pathname()).toBe('/auth');
  });
});
