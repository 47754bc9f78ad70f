// Importing a CSV or workbook as a data source: a file entry at the front of the integration
// list and up to 300 row documents (plus a summary for a longer file) in integration_data, one
// after another, each retried while the accounts backend says it is rate limited. Progress is
// reported after every row and the import can be cancelled between rows; a cancelled or failed
// import keeps what it stored and marks its entry as failed, saying how many rows arrived.
// Page thread; no state between calls.
import { COLLECTIONS, createDocument, uniqueDocumentId, type IntegrationData } from '../services/appwrite';
import { currentAccountIdentity, type AccountIdentity } from '../services/workspace';
import { isImportableFile, isSpreadsheetFile, sourceNameOf } from './fileNames';
import { updateIntegrationList, type IntegrationConfig } from './integrationList';
import { readTabularFile, type NamedBlob } from './tabular';
import { isSession, openWholeFile, dropWholeFile, sendWholeFile, tableAsCsv, type WholeFileOutcome } from './wholeFile';

export const IMPORT_MESSAGES = {
  notImportable: 'Only CSV and Excel files can be imported as data sources.',
  signedOut: 'You need to be signed in to upload data.',
  noWorkspace: 'Your workspace is not ready yet. Finish onboarding first.',
  noHeader: 'The file has no header row.',
  noRows: 'The file has no data rows.',
} as const;

export const REPLACE_KEPT = 'The earlier source could not be replaced, so both are kept.';

/** Row documents an import writes at most; a longer file adds one summary document. */
export const MAX_STORED_ROWS = 300;

export interface ImportResult {
  integrationId: string;
  sourceName: string;
  /** Data rows in the file. */
  rowCount: number;
  /** Row documents written (at most 300). */
  storedRows: number;
  headers: string[];
  /** What became of sending the whole file (absent when it was not offered). */
  wholeFile?: WholeFileOutcome;
}

export interface ImportOptions {
  /** Called with the rows written so far and the rows to write: once at the start, then after each row. */
  onProgress?: (written: number, toWrite: number) => void;
  /** Cancels the import between rows (and ends a rate-limit wait at once). */
  signal?: AbortSignal;
  /** Offer the whole file to the service once the rows are stored (on unless false). */
  wholeFile?: boolean;
  /**
   * The source this file is imported again in place of: its id is kept and, once the whole file
   * has arrived, its earlier rows give way. Where the service cannot take the whole file the
   * import is made beside it instead, and says so.
   */
  replaceId?: string;
  /** Called with the bytes of the whole file sent so far and its size. */
  onUpload?: (sent: number, total: number, integrationId: string) => void;
}

/** A failed or cancelled import after its entry was saved: what was stored stays. */
export class ImportError extends Error {
  readonly integrationId: string;
  readonly storedRows: number;
  readonly cancelled: boolean;

  constructor(message: string, details: { integrationId: string; storedRows: number; cancelled: boolean; cause?: unknown }) {
    super(message, { cause: details.cause });
    this.name = 'ImportError';
    this.integrationId = details.integrationId;
    this.storedRows = details.storedRows;
    this.cancelled = details.cancelled;
  }
}

// --- rate-limit retry ------------------------------------------------------------------------

export const RATE_LIMIT_ATTEMPTS = 6;
export const RATE_LIMIT_WAIT_MS = 65_000;
export const RATE_LIMIT_JITTER_MS = 5_000;

/** A 429 answer, or a message that says "rate limit" in any letter case. */
export function isRateLimited(err: unknown): boolean {
  if (typeof err !== 'object' || err === null) return false;
  const { code, message } = err as { code?: unknown; message?: unknown };
  if (code === 429 || code === '429') return true;
  return typeof message === 'string' && message.toLowerCase().includes('rate limit');
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The import was cancelled.', 'AbortError');
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError(signal));
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export type IntegrationDataFields = Omit<IntegrationData, '$id' | '$createdAt' | '$updatedAt'>;

/**
 * Creates one integration_data document. While the backend reports a rate limit, waits 65 s
 * plus up to 5 s and tries again, six attempts in all; any other error, or the sixth rate
 * limit, is passed on.
 */
export async function storeIntegrationData(document: IntegrationDataFields, signal?: AbortSignal): Promise<IntegrationData> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await createDocument<IntegrationData>(COLLECTIONS.integrationData, { ...document });
    } catch (err) {
      if (!isRateLimited(err) || attempt >= RATE_LIMIT_ATTEMPTS) throw err;
      await wait(RATE_LIMIT_WAIT_MS + Math.floor(Math.random() * RATE_LIMIT_JITTER_MS), signal);
    }
  }
}

// --- documents -------------------------------------------------------------------------------

interface ImportContext {
  integrationId: string;
  type: 'csv' | 'excel';
  fileName: string;
  sourceName: string;
  organisationId: string;
}

function commonFields(ctx: ImportContext) {
  return {
    integration_id: ctx.integrationId,
    endpoint_id: `${ctx.type}_${ctx.fileName}`,
    source_type: ctx.type,
    data_type: ctx.sourceName,
    organisation_id: ctx.organisationId,
  };
}

export function rowDocument(
  ctx: ImportContext,
  row: Record<string, string>,
  index: number,
  totalRows: number,
  now = new Date(),
): IntegrationDataFields {
  return {
    ...commonFields(ctx),
    raw_data: JSON.stringify({ ...row, _rowIndex: index, _totalRows: totalRows }),
    record_key: `${ctx.type}_${ctx.fileName}_row_${index}_${now.getTime()}`,
    label: `${ctx.sourceName} - Row ${index + 1}`,
    synced_at: now.toISOString(),
  };
}

export function summaryDocument(
  ctx: ImportContext,
  headers: string[],
  totalRows: number,
  storedRows: number,
  now = new Date(),
): IntegrationDataFields {
  return {
    ...commonFields(ctx),
    raw_data: JSON.stringify({
      headers,
      totalRows,
      storedRows,
      truncated: true,
      note: `Truncated. Showing ${storedRows} of ${totalRows} rows.`,
    }),
    record_key: `${ctx.type}_${ctx.fileName}_summary_${now.getTime()}`,
    label: `${ctx.sourceName} - Summary (${totalRows} total rows)`,
    synced_at: now.toISOString(),
  };
}

/** The file's entry in the integration list, fields in their stored order. */
export function fileEntry(
  ctx: Pick<ImportContext, 'integrationId' | 'sourceName' | 'type'>,
  includeInAiFeed: boolean,
  pushToKnowledge: boolean,
  now = new Date(),
): IntegrationConfig {
  return {
    id: ctx.integrationId,
    name: ctx.sourceName,
    type: ctx.type,
    grantType: 'client_credentials',
    tokenUrl: '',
    clientId: '',
    clientSecret: '',
    apiKey: '',
    username: '',
    password: '',
    scope: '',
    endpoints: [],
    enabled: true,
    ai_feed_enabled: includeInAiFeed,
    push_to_knowledge: pushToKnowledge,
    lastSyncAt: now.toISOString(),
    lastSyncStatus: 'success',
  };
}

// --- the import ------------------------------------------------------------------------------

function describeFailure(cause: unknown): string {
  return cause instanceof Error && cause.message ? cause.message : 'unknown error';
}

/** Marks the entry as failed; the entry is left alone when it is no longer in the list. */
async function markFailed(owner: AccountIdentity, integrationId: string, message: string): Promise<void> {
  await updateIntegrationList(owner, (list) =>
    list.map((entry) => (entry.id === integrationId ? { ...entry, lastSyncStatus: 'error' as const, lastSyncMessage: message } : entry)),
  );
}

/**
 * Imports a CSV or workbook as a data source. Fails with one of IMPORT_MESSAGES before anything
 * is written, with the settings service's error when the list can't be read or saved, and with
 * an ImportError (the entry marked "error") when a row write fails or the import is cancelled.
 */
export async function importFileAsDataSource(
  file: NamedBlob,
  includeInAiFeed: boolean,
  pushToKnowledge = false,
  options: ImportOptions = {},
): Promise<ImportResult> {
  const { onProgress, signal } = options;
  if (!isImportableFile(file.name)) throw new Error(IMPORT_MESSAGES.notImportable);
  const identity = await currentAccountIdentity();
  if (!identity?.userId) throw new Error(IMPORT_MESSAGES.signedOut);
  if (!identity.organisationId) throw new Error(IMPORT_MESSAGES.noWorkspace);

  const table = await readTabularFile(file, signal);
  if (table.headers.length === 0) throw new Error(IMPORT_MESSAGES.noHeader);
  if (table.rows.length === 0) throw new Error(IMPORT_MESSAGES.noRows);

  const ctx: ImportContext = {
    integrationId: options.replaceId || `file_${uniqueDocumentId()}`,
    type: isSpreadsheetFile(file.name) ? 'excel' : 'csv',
    fileName: file.name,
    sourceName: sourceNameOf(file.name),
    organisationId: identity.organisationId,
  };
  signal?.throwIfAborted();
  // Asked before anything is written, so that a file past the service's limit is refused first.
  const wholeBody = options.wholeFile === false ? null : ctx.type === 'csv' ? file : new Blob([tableAsCsv(table)], { type: 'text/csv' });
  const target = () => ({
    organisationId: ctx.organisationId,
    integrationId: ctx.integrationId,
    endpointId: commonFields(ctx).endpoint_id,
    sourceName: ctx.sourceName,
    rows: table.rows.length,
    storedRows: Math.min(table.rows.length, MAX_STORED_ROWS),
    replace: Boolean(options.replaceId),
  });
  let opened = wholeBody ? await openWholeFile(target(), wholeBody) : null;
  let keptNote: string | undefined;
  if (options.replaceId && !(opened && isSession(opened))) {
    // Only the whole-file path can take the earlier rows away: import beside the source instead.
    ctx.integrationId = `file_${uniqueDocumentId()}`;
    keptNote = REPLACE_KEPT;
    if (wholeBody && opened?.status !== 'unavailable') opened = await openWholeFile(target(), wholeBody);
  }
  const session = opened && isSession(opened) ? opened : null;
  const entry = fileEntry(ctx, includeInAiFeed, pushToKnowledge);
  await updateIntegrationList(identity, (list) => [entry, ...list.filter((other) => other.id !== entry.id)]);

  const rowCount = table.rows.length;
  const toWrite = Math.min(rowCount, MAX_STORED_ROWS);
  let written = 0;
  onProgress?.(written, toWrite);
  try {
    for (; written < toWrite;) {
      signal?.throwIfAborted();
      await storeIntegrationData(rowDocument(ctx, table.rows[written], written, rowCount), signal);
      written++;
      onProgress?.(written, toWrite);
    }
    if (rowCount > MAX_STORED_ROWS) {
      signal?.throwIfAborted();
      await storeIntegrationData(summaryDocument(ctx, table.headers, rowCount, written), signal);
    }
  } catch (cause) {
    if (session) void dropWholeFile(session);
    const cancelled = signal?.aborted === true;
    const stored = `${written} of ${toWrite} rows were stored`;
    const message = cancelled ? `Import cancelled: ${stored}.` : `Import failed: ${stored}. ${describeFailure(cause)}`;
    let note = message;
    try {
      await markFailed(identity, ctx.integrationId, message);
    } catch (markErr) {
      note = `${message} The source could not be marked as failed: ${describeFailure(markErr)}`;
    }
    throw new ImportError(note, { integrationId: ctx.integrationId, storedRows: written, cancelled, cause });
  }

  let wholeFile: WholeFileOutcome | undefined = opened && !isSession(opened) ? opened : undefined;
  if (keptNote)
    wholeFile = { ...(wholeFile ?? { status: 'unavailable' }), message: [keptNote, wholeFile?.message].filter(Boolean).join(' ') };
  if (session && wholeBody) {
    wholeFile = await sendWholeFile(
      session,
      wholeBody,
      { integrationId: ctx.integrationId, name: ctx.sourceName, storedRows: written, replacing: Boolean(options.replaceId) },
      (sent, size) => options.onUpload?.(sent, size, ctx.integrationId),
    );
  }
  return { integrationId: ctx.integrationId, sourceName: ctx.sourceName, rowCount, storedRows: written, headers: table.headers, wholeFile };
}
