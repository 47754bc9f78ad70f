// How the chat carries attached files: whether the user's words allow keeping them, the profile
// context of spreadsheets analysed for one answer, and the context of items imported during the
// chat, which each go to the agent exactly once.
import type { ImportedItem } from '../../data';
import type { AttachedTable, LocalFile } from '../agentStream';
import { describeProfile, isImportableFile, profileFile, readTabularFile, type DatasetProfile } from './dataOps';

export type { ImportedItem };

export const CONTEXT_LIMIT = 8000;

const NEGATION =
  /(?<![\p{L}\p{N}_])(?:do not|don't|don’t|dont|no need to|never|without)(?![\p{L}\p{N}_])[^.!?\n]{0,40}?(?<![\p{L}\p{N}_])(?:save|saving|import|importing|upload|uploading|store|storing|index|indexing)(?![\p{L}\p{N}_])/iu;

const WANTS = [
  /(?<![\p{L}\p{N}_])(?:save|saved|import|upload|persist)(?![\p{L}\p{N}_])/iu,
  /(?<![\p{L}\p{N}_])store (?:this|it|the file|these files|the data)(?![\p{L}\p{N}_])/iu,
  /(?<![\p{L}\p{N}_])add (?:this|it|the file|these files|the data) to(?![\p{L}\p{N}_])/iu,
  /(?<![\p{L}\p{N}_])index (?:this|it|the file|these files|the document)(?![\p{L}\p{N}_])/iu,
  /(?<![\p{L}\p{N}_])(?:knowledge base|ai knowledge|my workspace|the workspace)(?![\p{L}\p{N}_])[^\n]*?(?<![\p{L}\p{N}_])(?:add|save|import|upload|store|index)(?![\p{L}\p{N}_])/iu,
];

/** Whether the user's words allow attached files to be kept in the workspace. */
export function wantsToSave(text: string | null | undefined): boolean {
  if (!text || !text.trim()) return false;
  if (NEGATION.test(text)) return false;
  return WANTS.some((pattern) => pattern.test(text));
}

export function cutContext(text: string, limit = CONTEXT_LIMIT): string {
  return text.length > limit ? `${text.slice(0, limit)}\n…` : text;
}

/** Rows of one attached spreadsheet the server may hold for the conversation; the rest is counted, not sent. */
export const ATTACHED_ROW_LIMIT = 50_000;

export interface FileContext {
  text: string;
  inline: LocalFile[];
  /** The rows of the spreadsheets analysed here only, so the agent can compute from them. */
  tables: AttachedTable[];
}

async function attachedTable(file: LocalFile): Promise<AttachedTable | null> {
  try {
    const { headers, rows } = await readTabularFile(file);
    const sent = rows.slice(0, ATTACHED_ROW_LIMIT).map((row) => headers.map((header) => row[header] ?? ''));
    return { name: file.name, headers, rows: sent, totalRows: rows.length };
  } catch {
    return null;
  }
}

/**
 * Spreadsheets not to be kept travel as profile text, with their rows as tables the server holds
 * for this conversation only; everything else, and everything when the
 * files may be kept, goes inline. Never fails: a file whose profile fails goes inline.
 */
export async function buildFileContext(files: readonly LocalFile[], upload: boolean, limit = CONTEXT_LIMIT): Promise<FileContext> {
  if (!files.length) return { text: '', inline: [], tables: [] };
  const pieces: string[] = [];
  const inline: LocalFile[] = [];
  const tables: AttachedTable[] = [];
  for (const file of files) {
    if (upload || !isImportableFile(file.name)) {
      inline.push(file);
      continue;
    }
    try {
      const profile = await profileFile(file);
      pieces.push(describeProfile(profile, { temporary: true, fileName: file.name }));
    } catch {
      inline.push(file);
      continue;
    }
    const table = await attachedTable(file);
    if (table) tables.push(table);
  }
  return { text: cutContext(pieces.join('\n\n'), limit), inline, tables };
}

export function profileOfItem(item: ImportedItem): DatasetProfile {
  return { sourceName: item.sourceName, rowCount: item.rowCount, headers: item.headers, fields: item.fields, preview: item.preview };
}

export function itemContext(item: ImportedItem): string {
  if (!item.headers.length) {
    return (
      `Imported document (already saved — do not upload it again): ${item.sourceName}. AI Knowledge: ` +
      `${item.knowledge ? 'indexed' : 'not indexed'}. Use knowledge search to answer; never print the whole document.`
    );
  }
  return describeProfile(profileOfItem(item), {
    integrationId: item.integrationId ?? undefined,
    storedRows: item.storedRows ?? undefined,
    aiFeed: item.aiFeed,
    knowledge: item.knowledge,
  });
}

/** The context of items not yet given to the agent; their names join `given`. */
export function importedItemsContext(items: readonly ImportedItem[], given: Set<string>): string {
  const fresh = items.filter((item) => !given.has(item.sourceName));
  for (const item of fresh) given.add(item.sourceName);
  return fresh.map(itemContext).join('\n\n');
}

/** The Markdown of the message that reports one imported item. */
export function itemMessage(item: ImportedItem): string {
  let text: string;
  if (!item.headers.length) {
    text = item.knowledge ? `Added **${item.sourceName}** to AI Knowledge.` : `Could not add **${item.sourceName}** to AI Knowledge.`;
  } else {
    const rows =
      item.storedRows !== undefined && item.storedRows !== null ? `${item.storedRows} of ${item.rowCount} rows` : `${item.rowCount} rows`;
    const uses = [item.integrationId ? 'Analytics' : '', item.knowledge ? 'AI Knowledge' : ''].filter(Boolean).join(' + ');
    text = `Imported **${item.sourceName}** — ${rows}, ${item.headers.length} fields${uses ? ` · ${uses}` : ''}.`;
  }
  if (item.wholeFileNote) text += `\n\n${item.wholeFileNote}`;
  if (item.knowledgeError) text += `\n\nAI Knowledge: ${item.knowledgeError}`;
  if (item.headers.length) text += '\n\nClick a field below to ask about it, or ask your own question.';
  return text;
}

/** Attachment size as the composer's chips show it. */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  // A size that rounds up to 1024 KB is shown as the megabyte it nearly is.
  if (bytes < 1024 * 1024 && Math.round(bytes / 1024) < 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
