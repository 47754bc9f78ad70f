import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { empty, installFetch, json, type RecordedRequest } from '../test/fakeFetch';
import {
  accountChanged,
  checkSession,
  getAuthHeader,
  requireAccount,
  resetSession,
  resolveWorkspaceIdentity,
  sessionSnapshot,
  signIn,
  signOut,
  subscribeSession,
} from './session';

/** The accounts backend of one user, whose session and workspace the test switches. */
interface Backend {
  signedIn: boolean;
  organisationId?: string;
  membershipDown?: boolean;
  /** Held answers of GET /account, released by the test. */
  holdAccount?: boolean;
  held: (() => void)[];
  jwt: number;
  requests: RecordedRequest[];
  count: (path: string) => number;
}

function backend(initial: Partial<Backend> = {}): Backend {
  const world: Backend = { signedIn: false, held: [], jwt: 0, requests: [], count: () => 0, ...initial };
  const account = () =>
    world.signedIn ? json(200, { $id: 'u1', email: 'ada@example.test', name: 'Ada' }) : json(401, { message: 'no session' });
  world.requests = installFetch(async (request) => {
    if (request.path === '/v1/account') {
      if (world.holdAccount) await new Promise<void>((go) => world.held.push(go));
      return account();
    }
    if (request.path === '/v1/account/sessions/email') {
      world.signedIn = true;
      return json(201, { $id: 's1' });
    }
    if (request.path === '/v1/account/sessions/current') {
      world.signedIn = false;
      return json(204, {});
    }
    if (request.path === '/v1/account/jwts')
      return world.signedIn ? json(201, { jwt: `jwt-${++world.jwt}` }) : json(401, { message: 'no session' });
    if (world.membershipDown) return json(500, { message: 'down' });
    const documents = world.organisationId ? [{ $id: 'm1', user_id: 'u1', organisation_id: world.organisationId }] : [];
    return json(200, { total: documents.length, documents });
  });
  world.count = (path) => world.requests.filter((r) => r.path === path).length;
  return world;
}

const flush = () => new Promise((settle) => setTimeout(settle, 0));

beforeEach(() => {
  resetSession();
  localStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

describe('checkSession', () => {
  test.each([
    ['a guest', { signedIn: false }, 'guest', null],
    ['a member', { signedIn: true, organisationId: 'org-1' }, 'authed', 'appwrite-session'],
    ['a user without a workspace', { signedIn: true }, 'no-org', 'appwrite-session'],
    [
      'a user whose membership cannot be read',
      { signedIn: true, organisationId: 'org-1', membershipDown: true },
      'no-org',
      'appwrite-session',
    ],
  ])('%s: status and token marker', async (_who, world, status, marker) => {
    backend(world);
    expect((await checkSession()).status).toBe(status);
    expect(sessionSnapshot().status).toBe(status);
    expect(localStorage.getItem('velmora_token')).toBe(marker);
  });

  test('questions asked while one is out share its answer, and the identity is filled from it', async () => {
    const world = backend({ signedIn: true, organisationId: 'org-1' });
    const answers = await Promise.all([checkSession(), checkSession(), checkSession()]);
    expect(new Set(answers).size).toBe(1);
    expect(world.count('/v1/account')).toBe(1);
    expect(await resolveWorkspaceIdentity()).toMatchObject({ userId: 'u1', organisationId: 'org-1' });
    expect(world.count('/v1/account')).toBe(1);
  });

  test('listeners hear a change once and nothing when the answer is the same', async () => {
    backend({ signedIn: true, organisationId: 'org-1' });
    const heard = vi.fn();
    const stop = subscribeSession(heard);
    await checkSession();
    const first = sessionSnapshot();
    await checkSession();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(sessionSnapshot()).toBe(first);
    stop();
  });

  test('an answer to a question asked before sign-out does not sign the user in again', async () => {
    const world = backend({ signedIn: true, organisationId: 'org-1', holdAccount: true });
    const late = checkSession();
    await flush();
    world.holdAccount = false;
    await signOut();
    world.held.forEach((go) => go());
    await late;
    expect(sessionSnapshot().status).toBe('guest');
    expect(localStorage.getItem('velmora_token')).toBeNull();
  });
});

describe('sign-in, sign-out and account changes drop every cache', () => {
  test('sign-in replaces the identity and the token of the session before it', async () => {
    const world = backend({ signedIn: true, organisationId: 'org-1' });
    await resolveWorkspaceIdentity();
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'jwt-1' });
    world.organisationId = 'org-2';
    const state = await signIn('ada@example.test', 'pw');
    expect(state).toMatchObject({ status: 'authed', membership: { organisation_id: 'org-2' } });
    expect((await resolveWorkspaceIdentity()).organisationId).toBe('org-2');
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'jwt-2' });
    expect(localStorage.getItem('velmora_user')).toBe('ada@example.test');
  });

  test('a refused sign-in fails with the backend message', async () => {
    installFetch((request) =>
      request.path === '/v1/account/sessions/email' ? json(401, { message: 'Invalid credentials.' }) : json(401, { message: 'no session' }),
    );
    await expect(signIn('ada@example.test', 'wrong')).rejects.toThrow('Invalid credentials.');
  });

  test('sign-out leaves no token, identity or marker behind, also when the backend is unreachable', async () => {
    const world = backend({ signedIn: true, organisationId: 'org-1' });
    await checkSession();
    await getAuthHeader();
    installFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await signOut();
    expect(sessionSnapshot()).toMatchObject({ status: 'guest', account: null });
    expect(localStorage.getItem('velmora_token')).toBeNull();
    expect(localStorage.getItem('velmora_user')).toBeNull();
    expect(await getAuthHeader()).toEqual({});
    expect(await resolveWorkspaceIdentity()).toMatchObject({ userId: '' });
    expect(world.jwt).toBe(1);
  });

  // The session header a page keeps for itself must go at sign-out, or the next start on this
  // machine is signed in as the same person again.
  test.each([
    { backendSays: 'the session is deleted', answer: () => empty(204), serverTold: true },
    { backendSays: 'nothing (no network)', answer: () => Promise.reject(new TypeError('Failed to fetch')), serverTold: false },
    { backendSays: 'an error of its own', answer: () => json(503, { message: 'Service unavailable' }), serverTold: false },
    { backendSays: 'there was no such session', answer: () => json(401, { message: 'no session' }), serverTold: true },
  ])('sign-out when the backend answers $backendSays forgets the stored session header', async ({ answer, serverTold }) => {
    installFetch((request) =>
      request.path === '/v1/account/sessions/email'
        ? json(201, { $id: 's1' }, { 'X-Fallback-Cookies': '{"a_session":"secret"}' })
        : json(401, { message: 'no session' }),
    );
    await signIn('ada@example.test', 'pw').catch(() => undefined);
    expect(localStorage.getItem('cookieFallback')).toBe('{"a_session":"secret"}');
    const sent: RecordedRequest[] = installFetch((request) =>
      request.path === '/v1/account/sessions/current' ? answer() : json(401, { message: 'no session' }),
    );
    expect(await signOut()).toEqual({ serverTold });
    expect(localStorage.getItem('cookieFallback')).toBeNull();
    // What follows carries no session of its own any more.
    await checkSession();
    expect(sent.at(-1)?.headers['x-fallback-cookies']).toBe('1');
  });

  test('a token asked for before sign-out is not kept for the next session', async () => {
    let release: () => void = () => {};
    const world = backend({ signedIn: true });
    let first = true;
    installFetch(async (request) => {
      if (request.path === '/v1/account/sessions/current') return json(204, {});
      if (first) {
        first = false;
        await new Promise<void>((go) => (release = go));
        return json(201, { jwt: 'old-session' });
      }
      return json(201, { jwt: `jwt-${++world.jwt}` });
    });
    const pending = getAuthHeader();
    await flush();
    await signOut();
    release();
    await pending;
    expect(await getAuthHeader()).toEqual({ 'X-Appwrite-JWT': 'jwt-1' });
  });

  test('an account change (a new workspace) is seen at once, without waiting for the identity to expire', async () => {
    const world = backend({ signedIn: true });
    expect((await checkSession()).status).toBe('no-org');
    expect((await resolveWorkspaceIdentity()).organisationId).toBeUndefined();
    world.organisationId = 'org-new';
    expect((await accountChanged()).status).toBe('authed');
    expect((await resolveWorkspaceIdentity()).organisationId).toBe('org-new');
  });

  test('requireAccount reads the account when none is known and fails without a session', async () => {
    const world = backend({ signedIn: true, organisationId: 'org-1' });
    expect((await requireAccount()).$id).toBe('u1');
    expect(await requireAccount()).toBe(sessionSnapshot().account);
    expect(world.count('/v1/account')).toBe(1);
    resetSession();
    world.signedIn = false;
    await expect(requireAccount()).rejects.toThrow('no session');
  });
});
