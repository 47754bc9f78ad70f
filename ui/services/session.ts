// The one owner of the signed-in session: the account, its workspace membership, the cached
// workspace identity and the service token. Sign-in, sign-out and account changes go through here,
// and each of them drops every cache this module holds, so no caller needs to know which exist.
// Views read the state through `useSession`; plain modules through the functions below.
// Page-thread only; the state lives as long as the page.
import {
  AppwriteException,
  COLLECTIONS,
  Query,
  createEmailSession,
  createJwt,
  deleteCurrentSession,
  forgetLocalSession,
  getAccount,
  listDocuments,
  type AppwriteAccount,
  type UserOrganisation,
} from './appwrite';
import { clearSignedInMarkers, dropTokenMarker, markSignedIn } from './sessionMarkers';
import { nonEmptyText } from './values';

/** "unknown" until the first check answers; "no-org": signed in without a readable membership. */
export type SessionStatus = 'unknown' | 'guest' | 'no-org' | 'authed';

export interface SessionState {
  status: SessionStatus;
  account: AppwriteAccount | null;
  membership: UserOrganisation | null;
}

export interface WorkspaceIdentity {
  /** The account's `$id`; empty when no account could be read (signed out). */
  userId: string;
  /** The user's workspace; absent when there is none or the lookup failed. */
  organisationId?: string;
  /** When the identity was resolved, ms since the Unix epoch. */
  resolvedAt: number;
}

type HeaderSet = Record<string, string>;

const IDENTITY_LIFETIME_MS = 10 * 60 * 1000;
const TOKEN_LIFETIME_MS = 5 * 60 * 1000;
const TOKEN_HEADER = 'X-Appwrite-JWT';
const UNKNOWN: SessionState = { status: 'unknown', account: null, membership: null };
const GUEST: SessionState = { status: 'guest', account: null, membership: null };

let state: SessionState = UNKNOWN;
let identity: WorkspaceIdentity | null = null;
let identityInFlight: Promise<WorkspaceIdentity> | null = null;
let token: { headers: HeaderSet; madeAt: number } | null = null;
let checkInFlight: Promise<SessionState> | null = null;
// Bumped by every sign-in, sign-out and account change: an answer to a question asked before it
// describes a session that is gone and must not refill a cache or the state.
let generation = 0;
const listeners = new Set<() => void>();

// --- state -----------------------------------------------------------------------------------

export function sessionSnapshot(): SessionState {
  return state;
}

export function subscribeSession(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function sameState(a: SessionState, b: SessionState): boolean {
  return (
    a.status === b.status &&
    a.account?.$id === b.account?.$id &&
    a.account?.email === b.account?.email &&
    a.membership?.$id === b.membership?.$id &&
    a.membership?.organisation_id === b.membership?.organisation_id
  );
}

function publish(next: SessionState): void {
  if (sameState(state, next)) return;
  state = next;
  for (const listener of [...listeners]) listener();
}

/** Drops every cache and every question still out; the state is left for the caller to set. */
function beginChange(): number {
  generation += 1;
  identity = null;
  identityInFlight = null;
  token = null;
  checkInFlight = null;
  return generation;
}

// --- membership ------------------------------------------------------------------------------

/** The first "user_organisations" document of a user, or null. Fails when the lookup fails. */
export async function findMembership(userId: string): Promise<UserOrganisation | null> {
  const list = await listDocuments<UserOrganisation>(COLLECTIONS.userOrganisations, [Query.equal('user_id', userId), Query.limit(1)]);
  return list?.documents?.[0] ?? null;
}

/** The workspace id of a membership lookup; absent when there is none or the lookup failed. */
export async function workspaceOf(userId: string): Promise<string | undefined> {
  try {
    return nonEmptyText((await findMembership(userId))?.organisation_id);
  } catch {
    return undefined;
  }
}

// --- checking who is signed in ---------------------------------------------------------------

function rememberIdentity(asked: number, account: AppwriteAccount, membership: UserOrganisation | null): void {
  if (asked !== generation) return;
  const next: WorkspaceIdentity = { userId: account.$id, resolvedAt: Date.now() };
  const organisationId = nonEmptyText(membership?.organisation_id);
  if (organisationId) next.organisationId = organisationId;
  identity = next;
}

/** Account, then membership (one after the other); a failed lookup counts as no membership. */
async function readSession(asked: number, strict: boolean): Promise<SessionState> {
  let account: AppwriteAccount;
  try {
    account = await getAccount();
  } catch (err) {
    if (strict) throw err;
    if (asked === generation) {
      dropTokenMarker();
      publish(GUEST);
    }
    return GUEST;
  }
  let membership: UserOrganisation | null = null;
  try {
    membership = await findMembership(account.$id);
  } catch {
    /* onboarding decides what to do with a membership that cannot be read */
  }
  const next: SessionState = { status: membership ? 'authed' : 'no-org', account, membership };
  if (asked === generation) {
    markSignedIn(account.email);
    rememberIdentity(asked, account, membership);
    publish(next);
  }
  return next;
}

/**
 * Asks the accounts backend who is signed in and publishes the answer. Questions asked while one
 * is out share its answer. No network or no session gives "guest".
 */
export function checkSession(): Promise<SessionState> {
  if (checkInFlight) return checkInFlight;
  const asked = generation;
  const run = readSession(asked, false).finally(() => {
    if (checkInFlight === run) checkInFlight = null;
  });
  checkInFlight = run;
  return run;
}

/** The signed-in account; read from the backend when not known yet, failing with its message when there is none. */
export async function requireAccount(): Promise<AppwriteAccount> {
  if (state.account) return state.account;
  const next = await readSession(generation, true);
  if (!next.account) throw new Error('No account is signed in.');
  return next.account;
}

/** After the account or its workspace changed (a new workspace, say): every cache goes, then a fresh check. */
export function accountChanged(): Promise<SessionState> {
  beginChange();
  return checkSession();
}

/** Opens a session with e-mail and password; fails with the backend's message when either step fails. */
export async function signIn(email: string, password: string): Promise<SessionState> {
  await createEmailSession(email, password);
  const asked = beginChange();
  return readSession(asked, true);
}

/**
 * Always completes locally: the session this page keeps is forgotten whatever the backend says,
 * so a shared machine never opens signed in as the last person. Resolves with whether the backend
 * was told (false: its session stays until it expires there).
 */
export async function signOut(): Promise<{ serverTold: boolean }> {
  let serverTold = true;
  try {
    await deleteCurrentSession();
  } catch (err) {
    // A 401 means the backend holds no such session any more: nothing is left to tell it.
    serverTold = err instanceof AppwriteException && err.code === 401;
  }
  forgetLocalSession();
  beginChange();
  clearSignedInMarkers();
  publish(GUEST);
  return { serverTold };
}

/** Back to the state of a freshly opened page (tests start from here). */
export function resetSession(): void {
  beginChange();
  state = UNKNOWN;
}

// --- workspace identity ----------------------------------------------------------------------

/**
 * Who is signed in and their workspace, reused for ten minutes. A failed account read is never
 * cached, so signing in is seen at once; a user without a workspace is cached like any other.
 * Concurrent callers share one resolution. Never fails.
 */
export function resolveWorkspaceIdentity(): Promise<WorkspaceIdentity> {
  if (identity && Date.now() - identity.resolvedAt < IDENTITY_LIFETIME_MS) return Promise.resolve({ ...identity });
  if (!identityInFlight) {
    const asked = generation;
    const run = (async (): Promise<WorkspaceIdentity> => {
      let account: AppwriteAccount;
      try {
        account = await getAccount();
      } catch {
        return { userId: '', resolvedAt: Date.now() };
      }
      let membership: UserOrganisation | null = null;
      try {
        membership = await findMembership(account.$id);
      } catch {
        /* no workspace this time */
      }
      rememberIdentity(asked, account, membership);
      const resolved: WorkspaceIdentity = { userId: account.$id, resolvedAt: Date.now() };
      const organisationId = nonEmptyText(membership?.organisation_id);
      if (organisationId) resolved.organisationId = organisationId;
      return resolved;
    })().finally(() => {
      if (identityInFlight === run) identityInFlight = null;
    });
    identityInFlight = run;
  }
  return identityInFlight.then((resolved) => ({ ...resolved }));
}

/** Drops the cached identity only; the next lookup asks the backend again. */
export function resetWorkspaceIdentity(): void {
  identity = null;
  identityInFlight = null;
}

// --- service token ---------------------------------------------------------------------------

/**
 * The token header set: exactly one "X-Appwrite-JWT" or, when no token can be made, none. A
 * token is reused for five minutes from when it was made; a failure is never cached, so the
 * next call tries again (a user who signs in is seen at once).
 */
export async function getAuthHeader(force = false): Promise<HeaderSet> {
  if (!force && token && Date.now() - token.madeAt < TOKEN_LIFETIME_MS) return { ...token.headers };
  const asked = generation;
  try {
    const { jwt } = await createJwt();
    if (typeof jwt !== 'string' || !jwt) return {};
    const headers = { [TOKEN_HEADER]: jwt };
    // A token made for a session that has since ended is used once but not kept.
    if (asked === generation) token = { headers, madeAt: Date.now() };
    return { ...headers };
  } catch {
    return {};
  }
}

export function clearAuthCache(): void {
  token = null;
}
