import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ apiPost: vi.fn() }));
const appwrite = vi.hoisted(() => ({ listDocuments: vi.fn() }));
const workspace = vi.hoisted(() => ({ currentAccountIdentity: vi.fn() }));
vi.mock('../services/api', () => api);
vi.mock('../services/appwrite', async (original) => ({ ...(await original<object>()), listDocuments: appwrite.listDocuments }));
vi.mock('../services/workspace', () => workspace);

import { NO_DATASET, NO_DOCUMENT_ID, SIGN_IN_REQUIRED, WORKSPACE_NOT_READY, uploadKnowledgeFile } from './uploadKnowledgeFile';

const file = Object.assign(new Blob(['hello'], { type: 'text/plain' }), { name: 'notes.txt' });

beforeEach(() => {
  vi.resetAllMocks();
  workspace.currentAccountIdentity.mockResolvedValue({ userId: 'u1', email: 'a@b', organisationId: 'o1' });
  appwrite.listDocuments.mockResolvedValue({ total: 1, documents: [{ dataset_id: 'ds-1' }] });
});

describe('uploadKnowledgeFile', () => {
  it('posts the file to the first dataset of the user and gives the document id', async () => {
    api.apiPost.mockResolvedValue({ document: { id: 'doc-1' } });
    await expect(uploadKnowledgeFile(file)).resolves.toEqual({ documentId: 'doc-1', datasetId: 'ds-1', sourceName: 'notes.txt' });
    expect(api.apiPost).toHaveBeenCalledWith('/agent/knowledge', {
      action: 'uploadDocument',
      datasetId: 'ds-1',
      fileName: 'notes.txt',
      mimeType: 'text/plain',
      base64: btoa('hello'),
    });
  });

  it.each([
    ['no one is signed in', () => workspace.currentAccountIdentity.mockResolvedValue(null), SIGN_IN_REQUIRED],
    [
      'there is no workspace',
      () => workspace.currentAccountIdentity.mockResolvedValue({ userId: 'u1', email: '', organisationId: '' }),
      WORKSPACE_NOT_READY,
    ],
    ['the listing fails', () => appwrite.listDocuments.mockRejectedValue(new Error('down')), NO_DATASET],
    ['the user has no dataset', () => appwrite.listDocuments.mockResolvedValue({ total: 0, documents: [] }), NO_DATASET],
    ['the service gives no document id', () => api.apiPost.mockResolvedValue({ document: {} }), NO_DOCUMENT_ID],
    ['the service refuses', () => api.apiPost.mockRejectedValue(new Error('Too large')), 'Too large'],
  ])('fails when %s', async (_name, given, message) => {
    api.apiPost.mockResolvedValue({ id: 7 });
    given();
    await expect(uploadKnowledgeFile(file)).rejects.toThrow(message);
  });

  it('takes the response’s own id when it has no document', async () => {
    api.apiPost.mockResolvedValue({ id: 7 });
    expect((await uploadKnowledgeFile(file)).documentId).toBe('7');
  });
});
