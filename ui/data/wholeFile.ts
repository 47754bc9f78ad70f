// Sending a whole file to the service after an import has stored its first rows, so that the
// source's table holds every row. The file travels as CSV bytes in pieces (a workbook's first
// sheet turned into CSV here), each piece a request of its own, which gives real progress and a
// Cancel that stops between pieces. A service without this path (404) leaves the import as it
// was. Running uploads are kept here so the data screen can show and cancel them too.
// Page thread; the upload list is the module's only state.
import { ApiError, apiRequest } from '../services/api';
import { bytesOf } from '../services/files';
import type { ParsedTable } from './tabular';

export type WholeFileStatus = 'whole' | 'unavailable' | 'refused' | 'cancelled' | 'failed';

export interface WholeFileOutcome {
  status: WholeFileStatus;
  /** Rows the service's table holds (status "whole"). */
  rows?: number;
  /** What to tell the user when the whole file did not arrive. */
  message?: string;
}

export interface WholeFileUpload {
  integrationId: string;
  name: string;
  sent: number;
  total: number;
}

export const WHOLE_FILE_TEXTS = {
  cancelled: (stored: number) => `Sending the whole file was cancelled: answers use the ${stored} stored rows.`,
  replaceCancelled: 'Importing the file again was cancelled: the earlier source is kept as it was.',
  failed: (stored: number, reason: string) => `The whole file could not be sent (${reason}): answers use the ${stored} stored rows.`,
} as const;

interface Session {
  uploadId: string;
  chunkBytes: number;
}

interface Running {
  upload: WholeFileUpload;
  controller: AbortController;
}

const running = new Map<string, Running>();
const listeners = new Set<() => void>();
let snapshot: WholeFileUpload[] = [];

function changed(): void {
  snapshot = [...running.values()].map((entry) => ({ ...entry.upload }));
  for (const listener of listeners) listener();
}

/** The uploads running now (a stable list between changes, for useSyncExternalStore). */
export function currentUploads(): WholeFileUpload[] {
  return snapshot;
}

export function subscribeUploads(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Stops a running upload between pieces; the source keeps its stored rows. */
export function cancelWholeFileUpload(integrationId: string): void {
  running.get(integrationId)?.controller.abort();
}

function query(organisationId: string): string {
  return `organisationId=${encodeURIComponent(organisationId)}`;
}

function reason(err: unknown): string {
  return err instanceof Error && err.message ? err.message : 'no answer from the service';
}

/** A cell as CSV writes it: quoted when it holds a quote, a comma or a line break. */
function csvCell(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The page's reading of a workbook as CSV text, header row first. */
export function tableAsCsv(table: ParsedTable): string {
  const lines = [table.headers.map(csvCell).join(',')];
  for (const row of table.rows) lines.push(table.headers.map((header) => csvCell(row[header] ?? '')).join(','));
  return `${lines.join('\n')}\n`;
}

export interface WholeFileTarget {
  organisationId: string;
  integrationId: string;
  endpointId: string;
  sourceName: string;
  rows: number;
  /** Rows the import stores as documents: what answers use without the whole file. */
  storedRows: number;
  replace?: boolean;
}

/**
 * Opens an upload before anything of the import is written, so that a file past the service's
 * limit is refused first. Gives the session, or the outcome when there will be no upload.
 */
export async function openWholeFile(target: WholeFileTarget, body: Blob): Promise<Session | WholeFileOutcome> {
  try {
    const answer = await apiRequest<{ uploadId?: unknown; chunkBytes?: unknown }>(`/data/whole-file?${query(target.organisationId)}`, {
      method: 'POST',
      body: JSON.stringify({
        integrationId: target.integrationId,
        endpointId: target.endpointId,
        sourceName: target.sourceName,
        bytes: body.size,
        rows: target.rows,
        replace: target.replace === true,
      }),
    });
    if (typeof answer.uploadId !== 'string') return { status: 'unavailable' };
    const chunkBytes = typeof answer.chunkBytes === 'number' && answer.chunkBytes > 0 ? answer.chunkBytes : 4 << 20;
    return { uploadId: answer.uploadId, chunkBytes };
  } catch (err) {
    if (err instanceof ApiError && (err.status === 404 || err.status === 405)) return { status: 'unavailable' };
    if (err instanceof ApiError && err.status === 413) return { status: 'refused', message: err.message };
    return { status: 'failed', message: WHOLE_FILE_TEXTS.failed(target.storedRows, reason(err)) };
  }
}

export function isSession(value: Session | WholeFileOutcome): value is Session {
  return typeof (value as Session).uploadId === 'string';
}

/** Ends an opened upload without sending it (the import failed before the file was sent). */
export async function dropWholeFile(session: Session): Promise<void> {
  try {
    await apiRequest(`/data/whole-file/${session.uploadId}`, { method: 'DELETE' });
  } catch {
    // an upload nobody continues is dropped by the service after a while
  }
}

/**
 * Sends the file piece by piece and builds the table. Progress is reported after every piece;
 * cancelling (here or from the data screen) stops between pieces and tells the service.
 */
export async function sendWholeFile(
  session: Session,
  body: Blob,
  upload: { integrationId: string; name: string; storedRows: number; replacing?: boolean },
  onProgress?: (sent: number, total: number) => void,
): Promise<WholeFileOutcome> {
  const controller = new AbortController();
  const entry: Running = {
    upload: { integrationId: upload.integrationId, name: upload.name, sent: 0, total: body.size },
    controller,
  };
  running.set(upload.integrationId, entry);
  changed();
  onProgress?.(0, body.size);
  const { signal } = controller;
  try {
    for (let offset = 0; offset < body.size;) {
      if (signal.aborted) break;
      const piece = new Uint8Array(await bytesOf(body.slice(offset, offset + session.chunkBytes)));
      if (signal.aborted) break;
      await apiRequest(`/data/whole-file/${session.uploadId}?offset=${offset}`, {
        method: 'PUT',
        body: piece,
        headers: { 'Content-Type': 'application/octet-stream' },
        signal,
      });
      offset += piece.byteLength;
      entry.upload.sent = offset;
      changed();
      onProgress?.(offset, body.size);
    }
    if (signal.aborted) throw new DOMException('cancelled', 'AbortError');
    const done = await apiRequest<{ rows?: unknown }>(`/data/whole-file/${session.uploadId}/finish`, { method: 'POST', signal });
    return { status: 'whole', rows: typeof done.rows === 'number' ? done.rows : undefined };
  } catch (err) {
    void dropWholeFile(session);
    if (signal.aborted) {
      const message = upload.replacing ? WHOLE_FILE_TEXTS.replaceCancelled : WHOLE_FILE_TEXTS.cancelled(upload.storedRows);
      return { status: 'cancelled', message };
    }
    if (err instanceof ApiError && err.status === 413) return { status: 'refused', message: err.message };
    return { status: 'failed', message: WHOLE_FILE_TEXTS.failed(upload.storedRows, reason(err)) };
  } finally {
    running.delete(upload.integrationId);
    changed();
  }
}
