import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { OnboardingScreen } from './OnboardingScreen';
import { renderAt, renderScreen } from '../test/routing';
import { ApiError } from '../services/api';
import { Route, Routes } from 'react-router-dom';

const appwrite = vi.hoisted(() => ({ getAccount: vi.fn(), listDocuments: vi.fn(), createDocument: vi.fn(), uniqueDocumentId: vi.fn() }));
const api = vi.hoisted(() => ({ setSetting: vi.fn(), apiPost: vi.fn() }));
vi.mock('../services/appwrite', async (importOriginal) => ({ ...(await importOriginal<object>()), ...appwrite }));
vi.mock('../services/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));

const ACCOUNT = { $id: 'user-1', email: 'ada@example.test', name: 'Ada' };
const calls: string[] = [];

function renderOnboarding() {
  return renderScreen('/onboarding', <OnboardingScreen />);
}

async function throughStepOne(name: string) {
  fireEvent.change(screen.getByTestId('onboarding-company'), { target: { value: name } });
  fireEvent.click(screen.getByTestId('onboarding-continue'));
  expect(await screen.findByTestId('onboarding-description')).toHaveFocus();
}

async function finish(description: string) {
  fireEvent.change(screen.getByTestId('onboarding-description'), { target: { value: description } });
  await act(async () => {
    fireEvent.click(screen.getByTestId('onboarding-finish'));
  });
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  calls.length = 0;
  appwrite.getAccount.mockResolvedValue(ACCOUNT);
  appwrite.listDocuments.mockResolvedValue({ total: 0, documents: [] });
  appwrite.uniqueDocumentId.mockReturnValue('0000000a00001abcdef0');
  appwrite.createDocument.mockImplementation(async (collection: string) => {
    calls.push(collection);
    return { $id: 'x' };
  });
  api.setSetting.mockImplementation(async (key: string) => {
    calls.push(key);
  });
});

describe('onboarding', () => {
  it.each([
    ['', false],
    ['   ', false],
    ['Acme', true],
  ])('company name %j lets Continue be pressed: %s', (name, enabled) => {
    renderOnboarding();
    expect(screen.getByTestId('onboarding-company')).toHaveFocus();
    fireEvent.change(screen.getByTestId('onboarding-company'), { target: { value: name } });
    if (enabled) expect(screen.getByTestId('onboarding-continue')).toBeEnabled();
    else expect(screen.getByTestId('onboarding-continue')).toBeDisabled();
  });

  it('creates organisation, membership and context in that order, all with the trimmed name', async () => {
    const view = renderOnboarding();
    await throughStepOne('  Acme Corp  ');
    expect(screen.getByTestId('onboarding-finish')).toBeDisabled();
    await finish('  We sell widgets.  ');
    await waitFor(() => expect(view.pathname()).toBe('/'));
    expect(calls).toEqual(['organisations', 'user_organisations', 'workspace_context']);
    const [orgCall, memberCall] = appwrite.createDocument.mock.calls;
    expect(orgCall[0]).toBe('organisations');
    expect(orgCall[1]).toMatchObject({ name: 'Acme Corp', email: ACCOUNT.email, plan: 'free', status: 'active' });
    expect(orgCall[2]).toBe('0000000a00001abcdef0');
    expect(memberCall[1]).toMatchObject({
      user_id: ACCOUNT.$id,
      organisation_id: '0000000a00001abcdef0',
      email: ACCOUNT.email,
      organisation_name: 'Acme Corp',
      role: 'owner',
      subscription: 'free',
      account_status: 'active',
    });
    for (const call of [orgCall, memberCall]) expect(Number.isNaN(Date.parse(call[1].created_at))).toBe(false);
    const [key, value, scope] = api.setSetting.mock.calls[0];
    expect(key).toBe('workspace_context');
    expect(value).toMatchObject({ companyName: 'Acme Corp', description: 'We sell widgets.' });
    expect(value.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(scope).toEqual({ organisationId: '0000000a00001abcdef0' });
    expect(localStorage.getItem('velmora_onboarded')).toBe('true');
  });

  it.each([
    ['org-7', ['workspace_context']],
    ['', []],
  ])('an existing membership (workspace %j) creates nothing more', async (organisationId, written) => {
    appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ $id: 'm1', organisation_id: organisationId }] });
    const view = renderOnboarding();
    await throughStepOne('Acme');
    await finish('Widgets');
    await waitFor(() => expect(view.pathname()).toBe('/'));
    expect(appwrite.createDocument).not.toHaveBeenCalled();
    expect(calls).toEqual(written);
    if (organisationId) expect(api.setSetting.mock.calls[0][2]).toEqual({ organisationId });
  });

  it.each([
    ['its message', new Error('Missing scope (account)'), 'Missing scope (account)'],
    ['the fixed text without one', new Error(''), 'Could not create your workspace. Please try again or contact support.'],
  ])('a failure shows %s and stays', async (_case, failure, shown) => {
    appwrite.getAccount.mockRejectedValue(failure);
    const view = renderOnboarding();
    await throughStepOne('Acme');
    await finish('Widgets');
    expect(screen.getByTestId('onboarding-error')).toHaveTextContent(shown);
    expect(view.pathname()).toBe('/onboarding');
    expect(appwrite.createDocument).not.toHaveBeenCalled();
    expect(screen.getByTestId('onboarding-finish')).toBeEnabled();
  });

  it.each([
    ['the membership', 'user_organisations', ['organisations', 'user_organisations', 'workspace_context']],
    ['the business context', 'workspace_context', ['organisations', 'user_organisations', 'workspace_context']],
  ])('a try after %s failed reuses the organisation the first try made', async (_case, failing, secondTry) => {
    appwrite.uniqueDocumentId.mockReturnValueOnce('org-first').mockReturnValue('org-second');
    let failOnce = true;
    const failing_ = async (name: string) => {
      if (name === failing && failOnce) {
        failOnce = false;
        throw new Error('Service unavailable');
      }
    };
    appwrite.createDocument.mockImplementation(async (collection: string) => {
      await failing_(collection);
      calls.push(collection);
      return { $id: 'x' };
    });
    api.setSetting.mockImplementation(async (key: string) => {
      await failing_(key);
      calls.push(key);
    });
    const view = renderOnboarding();
    await throughStepOne('Acme');
    await finish('Widgets');
    expect(screen.getByTestId('onboarding-error')).toHaveTextContent('Service unavailable');
    calls.length = 0;
    // The backend now knows the membership when the first try made it.
    if (failing === 'workspace_context') {
      appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ $id: 'm1', organisation_id: 'org-first' }] });
      secondTry = ['workspace_context'];
    }
    await act(async () => fireEvent.click(screen.getByTestId('onboarding-finish')));
    await waitFor(() => expect(view.pathname()).toBe('/'));
    expect(calls).toEqual(secondTry.filter((c) => c !== 'organisations'));
    const organisations = appwrite.createDocument.mock.calls.filter((c) => c[0] === 'organisations');
    expect(organisations.map((c) => c[2])).toEqual(['org-first']);
    const memberships = appwrite.createDocument.mock.calls.filter((c) => c[0] === 'user_organisations');
    for (const call of memberships) expect(call[1].organisation_id).toBe('org-first');
    expect(api.setSetting.mock.calls.at(-1)?.[2]).toEqual({ organisationId: 'org-first' });
  });

  it('Get Started is disabled and says "Creating..." while the workspace is made', async () => {
    let release: () => void = () => {};
    appwrite.getAccount.mockImplementation(() => new Promise((ok) => (release = () => ok(ACCOUNT))));
    renderOnboarding();
    await throughStepOne('Acme');
    await finish('Widgets');
    expect(screen.getByTestId('onboarding-finish')).toBeDisabled();
    expect(screen.getByTestId('onboarding-finish')).toHaveTextContent('Creating...');
    await act(async () => release());
  });
});

describe('joining with an invitation code', () => {
  async function join(code: string) {
    fireEvent.change(screen.getByTestId('onboarding-invite-code'), { target: { value: code } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('onboarding-join-submit'));
    });
  }

  it('joins the team workspace with the code and creates nothing', async () => {
    api.apiPost.mockResolvedValue({ ok: true, organisationId: 'org-team', organisationName: 'Team' });
    const view = renderOnboarding();
    fireEvent.click(screen.getByTestId('onboarding-join-offer'));
    expect(screen.getByTestId('onboarding-invite-code')).toHaveFocus();
    expect(screen.getByTestId('onboarding-join-submit')).toBeDisabled();
    await join('  k7qx-m2pd-9hwt ');
    await waitFor(() => expect(view.pathname()).toBe('/'));
    expect(api.apiPost).toHaveBeenCalledWith('/invitations/accept', { code: 'k7qx-m2pd-9hwt' });
    expect(appwrite.createDocument).not.toHaveBeenCalled();
    expect(api.setSetting).not.toHaveBeenCalled();
    expect(localStorage.getItem('velmora_onboarded')).toBe('true');
  });

  it.each([
    [
      'the service message',
      new ApiError('This invitation code has expired. Ask for a new invitation.', 410, 'CODE_EXPIRED'),
      'This invitation code has expired. Ask for a new invitation.',
    ],
    ['the fixed text without one', new Error(''), 'Could not join the workspace. Check the code and try again.'],
  ])('a refused code shows %s, keeps the code and stays', async (_case, failure, shown) => {
    api.apiPost.mockRejectedValue(failure);
    const view = renderOnboarding();
    fireEvent.click(screen.getByTestId('onboarding-join-offer'));
    await join('K7QX-M2PD-9HWT');
    expect(screen.getByTestId('onboarding-join-error')).toHaveTextContent(shown);
    expect(screen.getByTestId('onboarding-invite-code')).toHaveValue('K7QX-M2PD-9HWT');
    expect(view.pathname()).toBe('/onboarding');
    fireEvent.click(screen.getByTestId('onboarding-join-back'));
    expect(screen.getByTestId('onboarding-company')).toBeInTheDocument();
  });

  it('a link with ?invite= opens the form with its code', () => {
    renderAt(
      '/onboarding?invite=K7QX-M2PD-9HWT',
      <Routes>
        <Route path="/onboarding" element={<OnboardingScreen />} />
      </Routes>,
    );
    expect(screen.getByTestId('onboarding-invite-code')).toHaveValue('K7QX-M2PD-9HWT');
  });
});
