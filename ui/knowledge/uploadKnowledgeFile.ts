// Uploads one file into the signed-in user's knowledge dataset through the service's knowledge
// endpoint. The dataset is the one named by the user's first llm_user_settings document; the
// knowledge service decides what it can index.
import { apiPost } from '../services/api';
import { COLLECTIONS, Query, listDocuments, type LlmUserSettings } from '../services/appwrite';
import { bytesOf, bytesToBase64, type LocalFile } from '../services/files';
import { currentAccountIdentity } from '../services/workspace';

export const SIGN_IN_REQUIRED = 'You need to be signed in to upload knowledge.';
export const WORKSPACE_NOT_READY = 'Your workspace is not ready yet. Finish onboarding first.';
export const NO_DATASET = 'No knowledge dataset is configured for this account. Set one up in the portal AI settings first.';
export const NO_DOCUMENT_ID = 'The knowledge service accepted the upload but returned no document id.';

export interface KnowledgeUploadResult {
  documentId: string;
  datasetId: string;
  sourceName: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The user's dataset id; a failed listing counts as none. */
export async function knowledgeDatasetIdOf(userId: string): Promise<string> {
  try {
    const list = await listDocuments<LlmUserSettings>(COLLECTIONS.llmUserSettings, [Query.equal('userId', userId), Query.limit(1)]);
    const first = list?.documents?.[0];
    const id = first?.datasetId || first?.dataset_id;
    return typeof id === 'string' ? id : '';
  } catch {
    return '';
  }
}

export function unreadableFile(name: string): string {
  return `Could not read ${name}. Check that the file still exists and try again.`;
}

/** The whole file, or the error that names it. */
async function fileBytes(file: LocalFile): Promise<ArrayBuffer> {
  try {
    return await bytesOf(file);
  } catch {
    throw new Error(unreadableFile(file.name));
  }
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return '';
}

export async function uploadKnowledgeFile(file: LocalFile): Promise<KnowledgeUploadResult> {
  const identity = await currentAccountIdentity();
  if (!identity?.userId) throw new Error(SIGN_IN_REQUIRED);
  if (!identity.organisationId) throw new Error(WORKSPACE_NOT_READY);
  const datasetId = await knowledgeDatasetIdOf(identity.userId);
  if (!datasetId) throw new Error(NO_DATASET);
  const base64 = bytesToBase64(new Uint8Array(await fileBytes(file)));
  const answer = await apiPost<unknown>('/agent/knowledge', {
    action: 'uploadDocument',
    datasetId,
    fileName: file.name,
    mimeType: file.type || 'application/octet-stream',
    base64,
  });
  const body = isRecord(answer) ? answer : {};
  const documentId = (isRecord(body.document) ? idText(body.document.id) : '') || idText(body.id);
  if (!documentId) throw new Error(NO_DOCUMENT_ID);
  return { documentId, datasetId, sourceName: file.name };
}
