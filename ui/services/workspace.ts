// Who is signed in and which workspace they belong to. The identity is resolved from the
// accounts backend once and reused for ten minutes; a failed account read is never cached, so
// signing in is seen at once. Lookups never fail: they give empty or absent ids instead.
import { COLLECTIONS, Query, getAccount, listDocuments, type UserOrganisation } from './appwrite';

const IDENTITY_LIFETIME_MS = 10 * 60 * 1000;

export interface WorkspaceIdentity {
  /** The account's `$id`; empty when no account could be read (signed out). */
  userId: string;
  /** The user's workspace; absent when there is none or the lookup failed. */
  organisationId?: string;
  /** When the identity was resolved, ms since the Unix epoch. */
  resolvedAt: number;
}

export interface AccountIdentity {
  userId: string;
  email: string;
  /** Empty text when the user has no workspace or the lookup failed. */
  organisationId: string;
}

let cachedIdentity: WorkspaceIdentity | null = null;

/** The workspace of a user from their first membership document, or nothing. */
async function membershipOf(userId: string): Promise<string | undefined> {
  try {
    const list = await listDocuments<UserOrganisation>(COLLECTIONS.userOrganisations, [
      Query.equal('user_id', userId),
      Query.limit(1),
    ]);
    const organisationId = list?.documents?.[0]?.organisation_id;
    return typeof organisationId === 'string' && organisationId ? organisationId : undefined;
  } catch {
    return undefined;
  }
}

export async function resolveWorkspaceIdentity(): Promise<WorkspaceIdentity> {
  if (cachedIdentity && Date.now() - cachedIdentity.resolvedAt < IDENTITY_LIFETIME_MS) return { ...cachedIdentity };
  let userId: string;
  try {
    userId = (await getAccount()).$id;
  } catch {
    return { userId: '', resolvedAt: Date.now() };
  }
  const organisationId = await membershipOf(userId);
  // A user without a workspace is cached too, for the full lifetime, unless reset.
  const identity: WorkspaceIdentity = { userId, resolvedAt: Date.now() };
  if (organisationId) identity.organisationId = organisationId;
  cachedIdentity = identity;
  return { ...identity };
}

export function resetWorkspaceIdentity(): void {
  cachedIdentity = null;
}

/** The signed-in user's id; empty text when signed out. */
export async function currentUserId(): Promise<string> {
  return (await resolveWorkspaceIdentity()).userId;
}

/** The workspace of the signed-in user (cached) or of another user (looked up afresh). */
export async function organisationIdFor(userId?: string): Promise<string | undefined> {
  const identity = await resolveWorkspaceIdentity();
  if (!userId || userId === identity.userId) return identity.organisationId;
  return membershipOf(userId);
}

/** A fresh, uncached answer with the account's e-mail, or null when signed out. */
export async function currentAccountIdentity(): Promise<AccountIdentity | null> {
  let account;
  try {
    account = await getAccount();
  } catch {
    return null;
  }
  return { userId: account.$id, email: account.email, organisationId: (await membershipOf(account.$id)) ?? '' };
}
