// Joining a team's workspace with the one-time code of an invitation. The service checks the code
// against the invitations to the signed-in account's own address; a wrong, spent or expired code
// is refused with a message fit to show.
import { apiPost } from '../services/api';
import { isRecord } from '../services/values';

export interface JoinedWorkspace {
  organisationId: string;
  organisationName: string;
}

export async function acceptInvitation(code: string): Promise<JoinedWorkspace> {
  const answer = await apiPost<unknown>('/invitations/accept', { code: code.trim() });
  const body = isRecord(answer) ? answer : {};
  return {
    organisationId: typeof body.organisationId === 'string' ? body.organisationId : '',
    organisationName: typeof body.organisationName === 'string' ? body.organisationName : '',
  };
}
