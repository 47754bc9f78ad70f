// Who is signed in and which workspace they belong to, for modules that need the ids rather than
// the session itself. The identity is cached by the session (ui/services/session.ts) for ten
// minutes and dropped there on sign-in, sign-out and account changes. Lookups never fail: they
// give empty or absent ids instead.
import { getAccount } from './appwrite';
import { resetWorkspaceIdentity, resolveWorkspaceIdentity, workspaceOf, type WorkspaceIdentity } from './session';

export { resetWorkspaceIdentity, resolveWorkspaceIdentity, type WorkspaceIdentity };

export interface AccountIdentity {
  userId: string;
  email: string;
  /** Empty text when the user has no workspace or the lookup failed. */
  organisationId: string;
}

/** The signed-in user's id; empty text when signed out. */
export async function currentUserId(): Promise<string> {
  return (await resolveWorkspaceIdentity()).userId;
}

/** The workspace of the signed-in user (cached) or of another user (looked up afresh). */
export async function organisationIdFor(userId?: string): Promise<string | undefined> {
  const identity = await resolveWorkspaceIdentity();
  if (!userId || userId === identity.userId) return identity.organisationId;
  return workspaceOf(userId);
}

/** A fresh, uncached answer with the account's e-mail, or null when signed out. */
export async function currentAccountIdentity(): Promise<AccountIdentity | null> {
  let account;
  try {
    account = await getAccount();
  } catch {
    return null;
  }
  return { userId: account.$id, email: account.email, organisationId: (await workspaceOf(account.$id)) ?? '' };
}
