// Local sign-out always completes: a session the backend cannot delete (no network) is ignored.
// The cached auth header is left for the next sign-in to drop.
import { deleteCurrentSession } from '../services/appwrite';
import { resetWorkspaceIdentity } from '../services/workspace';
import { clearSignedInMarkers } from '../services/sessionMarkers';

export async function signOut(): Promise<void> {
  try {
    await deleteCurrentSession();
  } catch {
    /* the local sign-out goes on */
  }
  resetWorkspaceIdentity();
  clearSignedInMarkers();
}
