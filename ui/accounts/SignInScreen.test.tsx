import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SignInScreen, registrationBody } from './SignInScreen';
import { renderScreen } from '../test/routing';

const appwrite = vi.hoisted(() => ({ getAccount: vi.fn(), createEmailSession: vi.fn(), listDocuments: vi.fn() }));
const api = vi.hoisted(() => ({ apiPost: vi.fn(), clearAuthCache: vi.fn() }));
const check = vi.hoisted(() => ({ real: false }));
vi.mock('../services/appwrite', async (importOriginal) => ({ ...(await importOriginal<object>()), ...appwrite }));
vi.mock('../services/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));
// A check the test passes by clicking; the real widget where the desktop shell is simulated.
vi.mock('./verification/HumanVerification', async (importOriginal) => {
  const original = await importOriginal<typeof import('./verification/HumanVerification')>();
  return {
    ...original,
    HumanVerification: (props: { generation?: number; onToken: (t: string | null) => void }) =>
      check.real ? (
        <original.HumanVerification {...props} />
      ) : (
        <button type="button" data-testid="fake-check" data-generation={props.generation ?? 0} onClick={() => props.onToken('human-ok')}>
          check
        </button>
      ),
  };
});

const ACCOUNT = { $id: 'user-1', email: 'ada@example.test', name: 'Ada' };
let signedIn = false;

function renderSignIn() {
  return renderScreen('/auth', <SignInScreen />);
}

function fill(testId: string, value: string) {
  fireEvent.change(screen.getByTestId(testId), { target: { value } });
}

async function submit() {
  await act(async () => {
    fireEvent.submit(screen.getByTestId('signin-form'));
  });
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  check.real = false;
  signedIn = false;
  delete (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__;
  appwrite.getAccount.mockImplementation(async () => {
    if (!signedIn) throw new Error('no session');
    return ACCOUNT;
  });
  appwrite.createEmailSession.mockImplementation(async () => {
    signedIn = true;
    return { $id: 'session-1' };
  });
  appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ $id: 'm1', organisation_id: 'org-1' }] });
  api.apiPost.mockResolvedValue({});
});

describe('registrationBody', () => {
  it.each([
    [{ name: '', organisation: '' }, 'ada@example.test', "ada@example.test's Organisation"],
    [{ name: 'Ada', organisation: '' }, 'Ada', "Ada's Organisation"],
    [{ name: '', organisation: 'Acme' }, 'ada@example.test', 'Acme'],
    [{ name: 'Ada', organisation: 'Acme' }, 'Ada', 'Acme'],
  ])('%o → name %s, organisation %s', (partial, name, organisationName) => {
    const body = registrationBody({ ...partial, email: 'ada@example.test', password: 'pw-123456' }, 'tok');
    expect(body).toEqual({ name, email: 'ada@example.test', password: 'pw-123456', organisationName, captchaToken: 'tok' });
  });
});

describe('sign-in screen', () => {
  it('opening with a session goes to "/" in place of "/auth"', async () => {
    signedIn = true;
    const view = renderSignIn();
    await screen.findByTestId('elsewhere');
    expect(view.seen.at(-1)).toEqual({ pathname: '/', action: 'REPLACE' });
  });

  it('asks for the check before anything is sent', async () => {
    renderSignIn();
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'secret-pw');
    await submit();
    expect(screen.getByTestId('signin-error')).toHaveTextContent('Please complete the CAPTCHA verification.');
    expect(appwrite.createEmailSession).not.toHaveBeenCalled();
  });

  it.each([
    ['a member', { total: 1, documents: [{ $id: 'm1' }] }, '/'],
    ['a user without a workspace', { total: 0, documents: [] }, '/onboarding'],
    ['a user whose membership cannot be read', null, '/onboarding'],
  ])('signs in %s and goes to %s', async (_who, list, target) => {
    if (list) appwrite.listDocuments.mockResolvedValue(list);
    else appwrite.listDocuments.mockRejectedValue(new Error('lookup failed'));
    const view = renderSignIn();
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'secret-pw');
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    await waitFor(() => expect(view.pathname()).toBe(target));
    expect(appwrite.createEmailSession).toHaveBeenCalledWith(ACCOUNT.email, 'secret-pw');
    expect(api.apiPost).not.toHaveBeenCalled();
    expect(localStorage.getItem('velmora_token')).toBe('appwrite-session');
    expect(localStorage.getItem('velmora_user')).toBe(ACCOUNT.email);
  });

  it.each([
    [
      'the failure message',
      new Error('Invalid credentials. Please check the email and password.'),
      'Invalid credentials. Please check the email and password.',
    ],
    ['"Authentication failed" without one', new Error(''), 'Authentication failed'],
  ])('a refused sign-in shows %s and needs a new check', async (_case, failure, shown) => {
    appwrite.createEmailSession.mockRejectedValue(failure);
    renderSignIn();
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'wrong');
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    expect(screen.getByTestId('signin-error')).toHaveTextContent(shown);
    expect(screen.getByTestId('fake-check')).toHaveAttribute('data-generation', '1');
    expect(screen.getByTestId('signin-email')).toHaveValue(ACCOUNT.email);
    expect(screen.getByTestId('signin-password')).toHaveValue('wrong');
    // Until the new check is passed the button waits; a submit by other means is still refused.
    expect(screen.getByTestId('signin-submit')).toBeDisabled();
    await submit();
    expect(screen.getByTestId('signin-error')).toHaveTextContent('Please complete the CAPTCHA verification.');
    expect(appwrite.createEmailSession).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('fake-check'));
    expect(screen.getByTestId('signin-submit')).toBeEnabled();
  });

  it('is busy while a submit runs', async () => {
    let finish: () => void = () => {};
    appwrite.createEmailSession.mockImplementation(() => new Promise<void>((ok) => (finish = ok)));
    renderSignIn();
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'pw');
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    expect(screen.getByTestId('signin-submit')).toBeDisabled();
    expect(screen.getByTestId('signin-submit')).toHaveTextContent('Please wait...');
    await act(async () => finish());
  });

  it('creates the account with its workspace, then signs in and goes to "/" (the guard decides from there)', async () => {
    appwrite.listDocuments.mockResolvedValue({ total: 0, documents: [] });
    const view = renderSignIn();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    expect(screen.getByRole('heading', { name: 'Create account' })).toBeInTheDocument();
    fill('signin-name', 'Ada');
    fill('signin-organisation', 'Acme Ltd');
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'secret-pw');
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    await waitFor(() => expect(view.pathname()).toBe('/'));
    expect(api.apiPost).toHaveBeenCalledWith('/onboarding/register', {
      name: 'Ada',
      email: ACCOUNT.email,
      password: 'secret-pw',
      organisationName: 'Acme Ltd',
      captchaToken: 'human-ok',
    });
    expect(appwrite.createEmailSession).toHaveBeenCalledWith(ACCOUNT.email, 'secret-pw');
  });

  it('a refused registration shows the service message and opens no session', async () => {
    api.apiPost.mockRejectedValue(new Error('An account with this email already exists'));
    renderSignIn();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'secret-pw');
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    expect(screen.getByTestId('signin-error')).toHaveTextContent('An account with this email already exists');
    expect(appwrite.createEmailSession).not.toHaveBeenCalled();
  });

  it('the mode switch keeps the fields, the error and the token', async () => {
    renderSignIn();
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'pw');
    await submit();
    fireEvent.click(screen.getByTestId('fake-check'));
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    expect(screen.getByTestId('signin-mode-toggle')).toHaveTextContent('Already have an account? Sign in');
    expect(screen.getByTestId('signin-email')).toHaveValue(ACCOUNT.email);
    expect(screen.getByTestId('signin-error')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    expect(screen.getByTestId('signin-mode-toggle')).toHaveTextContent("Don't have an account? Sign up");
    await submit();
    expect(appwrite.createEmailSession).toHaveBeenCalled();
  });

  it.each<[string, 'sign-in' | 'create-account', string, string, string, string]>([
    ['both missing', 'sign-in', '', '', 'Enter your email address.', 'Enter your password.'],
    ['an address without @', 'sign-in', 'ada.example.test', 'pw', 'Enter an email address such as name@company.com.', ''],
    ['a short new password', 'create-account', ACCOUNT.email, 'short', '', 'Use at least 8 characters.'],
    ['a short password is fine for signing in', 'sign-in', ACCOUNT.email, 'short', '', ''],
  ])('checks its own fields: %s', async (_case, mode, email, password, emailError, passwordError) => {
    renderSignIn();
    if (mode === 'create-account') fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    fill('signin-email', email);
    fill('signin-password', password);
    fireEvent.click(screen.getByTestId('fake-check'));
    await submit();
    if (!emailError && !passwordError) {
      expect(appwrite.createEmailSession).toHaveBeenCalledTimes(1);
      return;
    }
    expect(appwrite.createEmailSession).not.toHaveBeenCalled();
    expect(screen.getByTestId('signin-email-error')).toHaveTextContent(emailError);
    expect(screen.getByTestId('signin-password-error')).toHaveTextContent(passwordError);
    if (emailError) expect(screen.getByTestId('signin-email')).toHaveAttribute('aria-invalid', 'true');
    else expect(screen.getByTestId('signin-email')).not.toHaveAttribute('aria-invalid');
    // Typing again clears that field's message.
    if (emailError) {
      fill('signin-email', 'x');
      expect(screen.getByTestId('signin-email-error')).toBeEmptyDOMElement();
    }
  });

  it('states the password rule up front and shows or hides the password on request', () => {
    renderSignIn();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    const password = screen.getByLabelText('Password');
    expect(password).toHaveAccessibleDescription('At least 8 characters.');
    expect(password).toHaveAttribute('type', 'password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password).toHaveAttribute('type', 'text');
    fireEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(password).toHaveAttribute('type', 'password');
  });

  it('the conversational registration is one click away in create-account mode', async () => {
    const view = renderSignIn();
    expect(screen.queryByTestId('signin-register-chat')).toBeNull();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    fireEvent.click(screen.getByRole('button', { name: 'Create my account with Velmora Agent' }));
    expect(view.pathname()).toBe('/register');
  });

  it('inside the desktop shell there is no check and registration carries "desktop"', async () => {
    check.real = true;
    (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__ = { invoke: () => Promise.resolve(null) };
    renderSignIn();
    expect(screen.queryByTestId('human-verification')).toBeNull();
    fireEvent.click(screen.getByTestId('signin-mode-toggle'));
    fill('signin-email', ACCOUNT.email);
    fill('signin-password', 'secret-pw');
    await submit();
    expect(api.apiPost.mock.calls[0][1]).toMatchObject({ captchaToken: 'desktop' });
    // The session call never carries a token.
    expect(appwrite.createEmailSession.mock.calls).toEqual([[ACCOUNT.email, 'secret-pw']]);
  });
});
