// Files into the workspace, as other screens offer it (the chat's import card): which uses a set of
// files starts with, how their profiles change that, and the import itself, file by file, reporting
// each step so a card can show progress. The caller holds the open card and applies the results;
// the knowledge upload is handed in, so this room does not reach into the knowledge room.
import type { LocalFile } from '../services/files';
import { listDataSources, type DataSource } from './dataSources';
import { isImportableFile, sourceNameOf } from './fileNames';
import { importFileAsDataSource } from './importFile';
import { profileFile, type DatasetProfile, type FieldProfile } from './profile';

export const CHOOSE_USE = 'Choose Analytics, AI Knowledge, or both.';
export const NOTHING_IMPORTED = 'Nothing was imported.';
export const PROFILE_FAILED = 'Could not read this file';
export const IMPORT_FAILED = 'Import failed';
export const KNOWLEDGE_FAILED = 'Could not upload to AI Knowledge.';
export const ASK_ONLY_QUESTION =
  'Analyse the attached file(s) only. Do not save or import them; summarise what they contain and what stands out.';

export interface PendingFile {
  file: LocalFile;
  profile: DatasetProfile | null;
  error: string | null;
  /** A file source of the same name already in the workspace (its integration id). */
  existing?: string | null;
  /** Import in place of that source (the default) rather than beside it. */
  replace?: boolean;
}

export interface PendingImport {
  files: PendingFile[];
  question: string;
  analytics: boolean;
  knowledge: boolean;
  feed: boolean;
  busy: boolean;
  error: string;
  /** While importing: which file of how many is being worked on. */
  progress?: {
    index: number;
    total: number;
    name: string;
    step: 'analytics' | 'knowledge';
    /** Rows written so far of the rows to write, while importing for analytics. */
    rows?: { written: number; toWrite: number };
    /** Bytes of the whole file sent so far, once the rows are stored. */
    upload?: { sent: number; total: number; integrationId: string };
  } | null;
}

export type ImportIntent = 'data' | 'knowledge';

/** One file imported; the chat shows it under its import message as a dataset card. */
export interface ImportedItem {
  sourceName: string;
  integrationId?: string | null;
  rowCount: number;
  storedRows?: number | null;
  headers: string[];
  fields: FieldProfile[];
  preview: Record<string, string>[];
  aiFeed: boolean;
  knowledge: boolean;
  knowledgeError?: string | null;
  /** Why the whole file did not reach the service, when it did not. */
  wholeFileNote?: string | null;
}

export function openCard(files: readonly LocalFile[], question = '', intent: ImportIntent = 'data'): PendingImport {
  const anySheet = files.some((file) => isImportableFile(file.name));
  return {
    files: files.map((file) => ({ file, profile: null, error: null })),
    question,
    analytics: intent === 'knowledge' ? false : anySheet,
    knowledge: intent === 'knowledge' ? true : !anySheet,
    feed: false,
    busy: false,
    error: '',
    progress: null,
  };
}

function message(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** Profiles of the card's spreadsheets, by position; entries for other files stay as they are. */
export async function profileCardFiles(
  card: PendingImport,
  profile: ImportOperations['profileFile'] = profileFile,
): Promise<PendingFile[]> {
  return Promise.all(
    card.files.map(async (entry) => {
      if (!isImportableFile(entry.file.name)) return entry;
      try {
        return { ...entry, profile: await profile(entry.file), error: null };
      } catch (err) {
        return { ...entry, profile: null, error: message(err, PROFILE_FAILED) };
      }
    }),
  );
}

/** The workspace's file sources by name, so that a file imported again can replace its source. */
export async function existingFileSources(list: ImportOperations['listDataSources'] = listDataSources): Promise<Map<string, string>> {
  const files = new Map<string, string>();
  try {
    for (const source of await list()) {
      if (source.category === 'file' && source.integrationId && !files.has(source.name)) files.set(source.name, source.integrationId);
    }
  } catch {
    // without the list, every file is imported as a new source
  }
  return files;
}

/** The card with each spreadsheet's namesake source, offered for replacing (the default). */
export function withExisting(card: PendingImport, sources: ReadonlyMap<string, string>): PendingImport {
  return {
    ...card,
    files: card.files.map((entry) => {
      const existing = isImportableFile(entry.file.name) ? (sources.get(sourceNameOf(entry.file.name)) ?? null) : null;
      return existing ? { ...entry, existing, replace: entry.replace ?? true } : entry;
    }),
  };
}

export function withReplace(card: PendingImport, file: LocalFile, replace: boolean): PendingImport {
  return { ...card, files: card.files.map((entry) => (entry.file === file ? { ...entry, replace } : entry)) };
}

/** The card once its profiles are known, applied to the card as it is at that moment. */
export function withProfiles(card: PendingImport, profiled: readonly PendingFile[]): PendingImport {
  const files = card.files.map((entry) => {
    const found = profiled.find((other) => other.file === entry.file);
    // The namesake source may have been found first: the profile does not undo that.
    return found ? { ...found, existing: entry.existing, replace: entry.replace } : entry;
  });
  const anyProfile = files.some((entry) => entry.profile);
  return { ...card, files, analytics: card.analytics && anyProfile, knowledge: card.knowledge || !anyProfile };
}

export function withoutFile(card: PendingImport, file: LocalFile): PendingImport | null {
  const files = card.files.filter((entry) => entry.file !== file);
  if (!files.length) return null;
  return { ...card, files, analytics: card.analytics && files.some((entry) => entry.profile) };
}

export function cardHasProfile(card: PendingImport): boolean {
  return card.files.some((entry) => entry.profile);
}

export type ImportProgress = NonNullable<PendingImport['progress']>;

/** What an import reaches: the data room's reader and importer, and the knowledge upload. */
export interface ImportOperations {
  profileFile: (file: LocalFile) => Promise<DatasetProfile>;
  listDataSources: () => Promise<DataSource[]>;
  importFileAsDataSource: typeof importFileAsDataSource;
  uploadKnowledgeFile: (file: LocalFile) => Promise<unknown>;
}

export interface ImportDeps {
  uploadKnowledgeFile: (file: LocalFile) => Promise<unknown>;
  importFileAsDataSource?: ImportOperations['importFileAsDataSource'];
  onProgress?: (progress: ImportProgress) => void;
}

export interface ImportOutcome {
  items: ImportedItem[];
  failures: string[];
}

/** Imports the card's files in order; a failed analytics import skips the file, a failed upload does not. */
export async function runImport(card: PendingImport, deps: ImportDeps): Promise<ImportOutcome> {
  const items: ImportedItem[] = [];
  const failures: string[] = [];
  const total = card.files.length;
  for (const [index, { file, profile, existing, replace }] of card.files.entries()) {
    const analytics = Boolean(profile) && card.analytics;
    const knowledge = card.knowledge;
    if (!analytics && !knowledge) continue;
    const headers0 = profile?.headers ?? [];
    const item: ImportedItem = {
      sourceName: profile?.sourceName || sourceNameOf(file.name),
      integrationId: null,
      rowCount: 0,
      storedRows: null,
      headers: [],
      fields: [],
      preview: [],
      aiFeed: false,
      knowledge: false,
      knowledgeError: null,
    };
    if (analytics && profile) {
      deps.onProgress?.({ index: index + 1, total, name: file.name, step: 'analytics' });
      try {
        const result = await (deps.importFileAsDataSource ?? importFileAsDataSource)(file, card.feed, knowledge, {
          replaceId: existing && replace !== false ? existing : undefined,
          onProgress: (written, toWrite) =>
            deps.onProgress?.({ index: index + 1, total, name: file.name, step: 'analytics', rows: { written, toWrite } }),
          onUpload: (sent, size, integrationId) =>
            deps.onProgress?.({
              index: index + 1,
              total,
              name: file.name,
              step: 'analytics',
              upload: { sent, total: size, integrationId },
            }),
        });
        item.integrationId = result.integrationId;
        item.storedRows = result.wholeFile?.status === 'whole' ? (result.wholeFile.rows ?? result.rowCount) : result.storedRows;
        item.wholeFileNote = result.wholeFile?.message ?? null;
        item.rowCount = result.rowCount;
        item.headers = result.headers?.length ? result.headers : headers0;
        item.fields = profile.fields?.length
          ? profile.fields
          : item.headers.map((name) => ({ name, kind: 'text' as const, distinct: 0, missing: 0, top: [] }));
        item.preview = profile.preview ?? [];
        item.aiFeed = card.feed;
      } catch (err) {
        failures.push(`${file.name}: ${message(err, IMPORT_FAILED)}`);
        continue;
      }
    }
    if (knowledge) {
      deps.onProgress?.({ index: index + 1, total, name: file.name, step: 'knowledge' });
      try {
        await deps.uploadKnowledgeFile(file);
        item.knowledge = true;
      } catch (err) {
        item.knowledgeError = message(err, KNOWLEDGE_FAILED);
      }
    }
    items.push(item);
  }
  return { items, failures };
}

export function failureMessage(failures: readonly string[]): string {
  return `Some files could not be imported:\n${failures.join('\n')}`;
}

/**
 * The data room's import for other screens: a card's profiles, the workspace's namesake sources and
 * the import itself, over one set of operations (the real ones, or a test's).
 */
export interface FileImports {
  profiles(card: PendingImport): Promise<PendingFile[]>;
  existingSources(): Promise<Map<string, string>>;
  run(card: PendingImport, onProgress?: (progress: ImportProgress) => void): Promise<ImportOutcome>;
}

export function fileImports(operations: Partial<ImportOperations> & Pick<ImportOperations, 'uploadKnowledgeFile'>): FileImports {
  const ops: ImportOperations = { profileFile, listDataSources, importFileAsDataSource, ...operations };
  return {
    profiles: (card) => profileCardFiles(card, ops.profileFile),
    existingSources: () => existingFileSources(ops.listDataSources),
    run: (card, onProgress) =>
      runImport(card, { uploadKnowledgeFile: ops.uploadKnowledgeFile, importFileAsDataSource: ops.importFileAsDataSource, onProgress }),
  };
}
