import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFetch, json, type RecordedRequest } from '../test/fakeFetch';
import { currentAccountIdentity, currentUserId, organisationIdFor, resetWorkspaceIdentity, resolveWorkspaceIdentity } from './workspace';

const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);

interface World {
  signedIn: boolean;
  memberships: Record<string, string | undefined>;
  membershipsDown?: boolean;
}

/** The accounts backend: one account when signed in, memberships by user id. */
function accounts(world: World): { requests: RecordedRequest[]; reads: () => number; lookups: () => string[] } {
  const requests = installFetch((request) => {
    if (request.path === '/v1/account') {
      return world.signedIn
        ? json(200, { $id: 'u1', email: 'ada@example.com', name: 'Ada' })
        : json(401, { message: 'missing scope', code: 401 });
    }
    if (world.membershipsDown) return json(500, { message: 'down' });
    const equal = JSON.parse(new URL(request.url).searchParams.get('queries[0]')!);
    const organisation = world.memberships[equal.values[0]];
    const documents = organisation === undefined ? [] : [{ $id: 'm', user_id: equal.values[0], organisation_id: organisation }];
    return json(200, { total: documents.length, documents });
  });
  return {
    requests,
    reads: () => requests.filter((r) => r.path === '/v1/account').length,
    lookups: () =>
      requests
        .filter((r) => r.path.endsWith('/documents'))
        .map((r) => JSON.parse(new URL(r.url).searchParams.get('queries[0]')!).values[0]),
  };
}

beforeEach(() => {
  resetWorkspaceIdentity();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('resolveWorkspaceIdentity', () => {
  test('reads the account and its first membership with equal(user_id) and limit 1', async () => {
    const backend = accounts({ signedIn: true, memberships: { u1: 'org-1' } });
    expect(await resolveWorkspaceIdentity()).toEqual({ userId: 'u1', organisationId: 'org-1', resolvedAt: T0 });
    const list = new URL(backend.requests[1].url);
    expect(list.pathname).toBe('/v1/databases/c4d2b81f07e6a95d3b20/collections/user_organisations/documents');
    expect([...list.searchParams.values()]).toEqual([
      '{"method":"equal","attribute":"user_id","values":["u1"]}',
      '{"method":"limit","values":[1]}',
    ]);
  });

  test.each([
    ['9 minutes 59 seconds later uses the cache', 599_999, 1],
    ['10 minutes later resolves again', 600_000, 2],
  ])('%s', async (_name, later, reads) => {
    const backend = accounts({ signedIn: true, memberships: { u1: 'org-1' } });
    await resolveWorkspaceIdentity();
    vi.setSystemTime(T0 + later);
    await resolveWorkspaceIdentity();
    expect(backend.reads()).toBe(reads);
    expect(backend.lookups()).toHaveLength(reads);
  });

  test('a failed account read is not cached, so signing in is seen at once', async () => {
    const world: World = { signedIn: false, memberships: { u1: 'org-1' } };
    const backend = accounts(world);
    expect(await resolveWorkspaceIdentity()).toEqual({ userId: '', resolvedAt: T0 });
    expect(await currentUserId()).toBe('');
    world.signedIn = true;
    expect(await currentUserId()).toBe('u1');
    expect(backend.reads()).toBe(3);
  });

  test.each<[string, World]>([
    ['no membership', { signedIn: true, memberships: {} }],
    ['an empty organisation id', { signedIn: true, memberships: { u1: '' } }],
    ['a failed lookup', { signedIn: true, memberships: {}, membershipsDown: true }],
  ])('%s gives no organisation, cached for ten minutes unless reset', async (_name, world) => {
    const backend = accounts(world);
    const identity = await resolveWorkspaceIdentity();
    expect(identity).toEqual({ userId: 'u1', resolvedAt: T0 });
    expect('organisationId' in identity).toBe(false);
    world.memberships.u1 = 'org-new';
    world.membershipsDown = false;
    vi.setSystemTime(T0 + 599_000);
    expect(await organisationIdFor()).toBeUndefined();
    resetWorkspaceIdentity();
    expect(await organisationIdFor()).toBe('org-new');
    expect(backend.reads()).toBe(2);
  });

  test('a caller changing its copy does not change the cache', async () => {
    accounts({ signedIn: true, memberships: { u1: 'org-1' } });
    const identity = await resolveWorkspaceIdentity();
    identity.userId = 'someone else';
    expect((await resolveWorkspaceIdentity()).userId).toBe('u1');
  });
});

describe('organisationIdFor', () => {
  test.each<[string, string | undefined, string | undefined]>([
    ['no user id', undefined, 'org-1'],
    ['the signed-in user', 'u1', 'org-1'],
    ['another user', 'u2', 'org-2'],
    ['another user without a workspace', 'u3', undefined],
  ])('%s', async (_name, userId, expected) => {
    accounts({ signedIn: true, memberships: { u1: 'org-1', u2: 'org-2' } });
    expect(await organisationIdFor(userId)).toBe(expected);
  });

  test("another user's workspace is looked up afresh each time", async () => {
    const backend = accounts({ signedIn: true, memberships: { u1: 'org-1', u2: 'org-2' } });
    await organisationIdFor('u2');
    await organisationIdFor('u2');
    expect(backend.lookups()).toEqual(['u1', 'u2', 'u2']);
  });

  test('signed out gives nothing', async () => {
    accounts({ signedIn: false, memberships: {} });
    expect(await organisationIdFor()).toBeUndefined();
  });
});

describe('currentAccountIdentity', () => {
  test.each<[string, World, unknown]>([
    ['signed out', { signedIn: false, memberships: {} }, null],
    [
      'with a workspace',
      { signedIn: true, memberships: { u1: 'org-1' } },
      { userId: 'u1', email: 'ada@example.com', organisationId: 'org-1' },
    ],
    ['without a workspace', { signedIn: true, memberships: {} }, { userId: 'u1', email: 'ada@example.com', organisationId: '' }],
    [
      'a failed lookup',
      { signedIn: true, memberships: {}, membershipsDown: true },
      { userId: 'u1', email: 'ada@example.com', organisationId: '' },
    ],
  ])('%s', async (_name, world, expected) => {
    accounts(world);
    expect(await currentAccountIdentity()).toEqual(expected);
  });

  test('is never cached', async () => {
    const backend = accounts({ signedIn: true, memberships: { u1: 'org-1' } });
    await currentAccountIdentity();
    await currentAccountIdentity();
    expect(backend.reads()).toBe(2);
  });
});
