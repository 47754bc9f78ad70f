// The signed-in user's workspace membership: the first "user_organisations" document whose
// `user_id` is the account's id. The guard, the sign-in screen and onboarding each ask for it.
import { COLLECTIONS, Query, listDocuments, type UserOrganisation } from '../services/appwrite';

/** The membership, or null when there is none. Fails when the lookup fails. */
export async function findMembership(userId: string): Promise<UserOrganisation | null> {
  const list = await listDocuments<UserOrganisation>(COLLECTIONS.userOrganisations, [
    Query.equal('user_id', userId),
    Query.limit(1),
  ]);
  return list.documents[0] ?? null;
}
