// The service modules in Node against a real velmora-server: sign-in over the fallback-cookie
// header (Node keeps no cookies), tokens accepted by the service API, the 401 retry after the
// server revokes a cached token, settings in both scopes and the workspace identity.
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ApiError, apiGet, clearAuthCache, getAuthHeader, getSetting, setSetting, settingsList } from '../../ui/services/api';
import {
  AppwriteException,
  COLLECTIONS,
  Query,
  createEmailSession,
  deleteCurrentSession,
  getAccount,
  getDocument,
  listDocuments,
  updateAccountName,
  type Organisation,
  type UserOrganisation,
} from '../../ui/services/appwrite';
import {
  currentAccountIdentity,
  currentUserId,
  organisationIdFor,
  resetWorkspaceIdentity,
  resolveWorkspaceIdentity,
} from '../../ui/services/workspace';
import { createUser, recordRequests, type CreatedUser } from './support';

let ada: CreatedUser;

async function signIn(user: CreatedUser): Promise<void> {
  await createEmailSession(user.email, user.password);
  clearAuthCache();
  resetWorkspaceIdentity();
}

beforeAll(async () => {
  ada = await createUser('Ada', 'Analytical Engines');
  await signIn(ada);
});
afterEach(() => vi.unstubAllGlobals());

describe('accounts', () => {
  test('the session made by sign-in carries later requests', async () => {
    const account = await getAccount();
    expect([account.$id, account.email]).toEqual([ada.userId, ada.email]);
    expect((await updateAccountName('Ada L.')).name).toBe('Ada L.');
  });

  test('a wrong password is an AppwriteException with the status', async () => {
    const err = await createEmailSession(ada.email, 'not the password').catch((e) => e);
    expect(err).toBeInstanceOf(AppwriteException);
    expect(err.code).toBe(401);
    expect(err.message).not.toBe('');
  });

  test('the membership and the workspace document are readable', async () => {
    const list = await listDocuments<UserOrganisation>(COLLECTIONS.userOrganisations, [Query.equal('user_id', ada.userId), Query.limit(1)]);
    expect(list.total).toBeGreaterThanOrEqual(1);
    expect(list.documents[0].organisation_id).toBe(ada.organisationId);
    const workspace = await getDocument<Organisation>(COLLECTIONS.organisations, ada.organisationId!);
    expect(workspace.name).toBe('Analytical Engines');
  });
});

describe('service API', () => {
  test('a minted token is accepted and then reused', async () => {
    const seen = recordRequests();
    const header = await getAuthHeader();
    expect(header['X-Appwrite-JWT']).toMatch(/^[\w-]+\.[\w-]+\.[\w-]+$/);
    await settingsList({ userId: ada.userId }, true);
    await settingsList({ userId: ada.userId }, true);
    expect(seen.map((s) => `${s.method} ${s.path} ${s.status}`)).toEqual([
      'POST /v1/account/jwts 201',
      'GET /api/settings 200',
      'GET /api/settings 200',
    ]);
    expect(seen[1].token).toBe(header['X-Appwrite-JWT']);
  });

  test('a cached token the server has revoked is replaced by one retry', async () => {
    const stale = (await getAuthHeader())['X-Appwrite-JWT'];
    // Signing out revokes the tokens of that session; signing in again leaves the cache alone.
    await deleteCurrentSession();
    await createEmailSession(ada.email, ada.password);
    const seen = recordRequests();
    await getSetting('agent_preferences', { userId: ada.userId }, null, true);
    expect(seen.map((s) => `${s.method} ${s.path} ${s.status}`)).toEqual([
      'GET /api/settings 401',
      'POST /v1/account/jwts 201',
      'GET /api/settings 200',
    ]);
    expect(seen[0].token).toBe(stale);
    expect(seen[2].token).not.toBe(stale);
  });

  test('settings are written and read back in both scopes', async () => {
    const user = { userId: ada.userId };
    const workspace = { organisationId: ada.organisationId! };
    const both = { ...user, ...workspace };
    await setSetting('agent_preferences', { defaultMode: 'chat' }, user);
    await setSetting('ai_feed_enabled', false, workspace);
    await setSetting('notification_preferences', { desktop: true, email: false }, both);
    expect(await getSetting('agent_preferences', user, { defaultMode: 'agent' }, true)).toEqual({ defaultMode: 'chat' });
    expect(await getSetting('ai_feed_enabled', workspace, true, true)).toBe(false);
    expect(await getSetting('notification_preferences', both, null, true)).toEqual({ desktop: true, email: false });
    await setSetting('agent_preferences', { defaultMode: 'agent' }, user);
    expect(await getSetting('agent_preferences', user, null, true)).toEqual({ defaultMode: 'agent' });
    expect(await getSetting('no_such_key', user, [], true)).toEqual([]);
    const prefixed = await settingsList({ userId: ada.userId, keyStartsWith: 'agent_' }, true);
    expect(prefixed.length).toBeGreaterThanOrEqual(1);
  });

  test("another workspace's settings are refused with the server's status and text", async () => {
    const eve = await createUser('Eve', 'Elsewhere');
    const err = await setSetting('ai_feed_enabled', true, { organisationId: eve.organisationId! }).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(403);
    expect(err.message).not.toMatch(/^Request failed/);
  });

  test('a request without a local scope is refused before sending', async () => {
    const seen = recordRequests();
    await expect(setSetting('x', 1, {})).rejects.toMatchObject({ status: 400 });
    expect(seen).toHaveLength(0);
  });
});

describe('workspace identity', () => {
  test('of a real workspace', async () => {
    const identity = await resolveWorkspaceIdentity();
    expect([identity.userId, identity.organisationId]).toEqual([ada.userId, ada.organisationId]);
    expect(await currentUserId()).toBe(ada.userId);
    expect(await organisationIdFor()).toBe(ada.organisationId);
    expect(await currentAccountIdentity()).toEqual({ userId: ada.userId, email: ada.email, organisationId: ada.organisationId });
  });

  test('a user without a workspace has none', async () => {
    const bob = await createUser('Bob');
    await signIn(bob);
    try {
      expect(await resolveWorkspaceIdentity()).toMatchObject({ userId: bob.userId });
      expect(await organisationIdFor()).toBeUndefined();
      expect((await currentAccountIdentity())?.organisationId).toBe('');
    } finally {
      await signIn(ada);
    }
  });
});

describe('signed out', () => {
  test('no account, no token, and the service answers 401 after its one retry', async () => {
    await deleteCurrentSession();
    try {
      await expect(getAccount()).rejects.toMatchObject({ code: 401 });
      clearAuthCache();
      resetWorkspaceIdentity();
      expect(await getAuthHeader()).toEqual({});
      expect(await currentUserId()).toBe('');
      expect(await currentAccountIdentity()).toBeNull();
      const seen = recordRequests();
      const err = await apiGet('/ai/usage').catch((e) => e);
      expect(err).toBeInstanceOf(ApiError);
      expect(err.status).toBe(401);
      expect(seen.filter((s) => s.path === '/api/ai/usage')).toHaveLength(2);
    } finally {
      await signIn(ada);
    }
  });
});
