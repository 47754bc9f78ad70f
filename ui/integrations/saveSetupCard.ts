// Saving the secure setup card: the new entry goes first in the user's integration list, written
// straight to the workspace settings; the chat only ever learns the integration's name.
import { getAccount } from '../services/appwrite';
import { organisationIdFor } from '../services/workspace';
import { AUDIT, prependIntegration, setupCardIntegrationId, setupEntry, writeAudit, type SetupValues } from './integrationRecords';

export const NAME_REQUIRED = 'Enter a name for this integration.';
export const URL_REQUIRED = 'Enter the endpoint URL to connect.';
export const SAVE_FAILED = 'Could not save integration configuration';

/** Saves the entry and gives its name; fails with a message for the card. */
export async function saveSetupCard(values: SetupValues): Promise<string> {
  if (!values.name.trim()) throw new Error(NAME_REQUIRED);
  if (!values.dataUrl.trim()) throw new Error(URL_REQUIRED);
  const account = await getAccount();
  const userId = account.$id;
  const organisationId = await organisationIdFor(userId);
  const entry = setupEntry(values, setupCardIntegrationId());
  await prependIntegration(userId, organisationId, entry);
  const name = values.name.trim();
  await writeAudit(AUDIT.setupCardSave, name);
  return name;
}
