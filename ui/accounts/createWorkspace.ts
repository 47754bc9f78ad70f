// Creates the signed-in user's workspace (or reuses the one they already have) and stores its
// business context. Calls run one after the other and the backend has no transaction across
// documents, so the caller keeps an `OnboardingAttempt` between tries: an organisation made by a
// try whose membership then failed is reused by the next try instead of making another.
import { COLLECTIONS, createDocument, uniqueDocumentId, type AppwriteAccount } from '../services/appwrite';
import { setSetting } from '../services/api';
import { findMembership } from '../services/session';

export const WORKSPACE_CONTEXT_KEY = 'workspace_context';

/** What earlier tries of one onboarding already made; kept by the screen between tries. */
export interface OnboardingAttempt {
  organisationId?: string;
}

/** `account`: the signed-in account, as the session knows it. */
export async function completeOnboarding(
  account: AppwriteAccount,
  companyName: string,
  description: string,
  attempt: OnboardingAttempt = {},
): Promise<void> {
  const name = companyName.trim();
  const existing = await findMembership(account.$id);
  const context = () => ({ companyName: name, description: description.trim(), updatedAt: new Date().toISOString() });
  if (existing) {
    if (existing.organisation_id) await setSetting(WORKSPACE_CONTEXT_KEY, context(), { organisationId: existing.organisation_id });
    return;
  }
  let workspaceId = attempt.organisationId;
  if (!workspaceId) {
    workspaceId = uniqueDocumentId();
    await createDocument(
      COLLECTIONS.organisations,
      { name, email: account.email, plan: 'free', status: 'active', created_at: new Date().toISOString() },
      workspaceId,
    );
    attempt.organisationId = workspaceId;
  }
  await createDocument(COLLECTIONS.userOrganisations, {
    user_id: account.$id,
    organisation_id: workspaceId,
    email: account.email,
    organisation_name: name,
    role: 'owner',
    subscription: 'free',
    account_status: 'active',
    created_at: new Date().toISOString(),
  });
  await setSetting(WORKSPACE_CONTEXT_KEY, context(), { organisationId: workspaceId });
}
