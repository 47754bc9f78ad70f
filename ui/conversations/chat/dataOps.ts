// The data operations the chat uses (reading, profiling and importing files, the source list, the
// staged-files hand-off), gathered in one place so the chat depends on their names only.
// Interim stand-ins until the data room's modules are merged: files are told apart by name, and
// anything that needs the reader reports that it is not available yet.
import type { LocalFile } from '../agentStream';
import type { AttachmentDescriptor } from '../decisions/decisionTypes';

export interface FieldProfile {
  name: string;
  kind: 'number' | 'date' | 'boolean' | 'text' | string;
  distinct?: number;
  missing?: number;
  top?: { value: string; count: number }[];
  [member: string]: unknown;
}

export interface DatasetProfile {
  sourceName: string;
  rowCount: number;
  headers: string[];
  fields: FieldProfile[];
  preview: Record<string, string>[];
}

export interface DescribeOptions {
  temporary?: boolean;
  fileName?: string;
  storedRows?: number;
  integrationId?: string;
  aiFeed?: boolean;
  knowledge?: boolean;
}

export interface ImportResult {
  integrationId: string;
  storedRows: number;
  rowCount: number;
  headers: string[];
}

export interface DataSourceSummary {
  name: string;
  structured: boolean;
}

const NOT_READY = 'Reading spreadsheets is not available in this build yet.';

export function isImportableFile(name: string): boolean {
  return /\.(csv|xlsx|xls)$/i.test(name);
}

export function sourceNameOf(name: string): string {
  const stripped = name.replace(/\.[^.]*$/, '');
  return stripped || name;
}

export async function profileFile(_file: LocalFile): Promise<DatasetProfile> {
  throw new Error(NOT_READY);
}

export function describeProfile(profile: DatasetProfile, options: DescribeOptions = {}): string {
  const head = options.temporary
    ? `Attached file (temporary analysis only — NOT saved): ${options.fileName || profile.sourceName}`
    : `Imported dataset (already saved — do not import it again): ${profile.sourceName}`;
  return `${head}\nRows: ${profile.rowCount}; fields: ${profile.headers.length}`;
}

export function fieldQuestion(profile: DatasetProfile, field: FieldProfile): string {
  return `In ${profile.sourceName}, show the top values and counts for "${field.name}" and what stands out. Do not print the dataset.`;
}

export async function describeAttachment(file: LocalFile): Promise<AttachmentDescriptor> {
  const kind = isImportableFile(file.name)
    ? 'spreadsheet'
    : /\.(pdf|docx?|txt|md|rtf|pptx?)$/i.test(file.name)
      ? 'document'
      : /\.(png|jpe?g|gif|webp|bmp|svg)$/i.test(file.name)
        ? 'image'
        : 'other';
  return { name: file.name, kind, mimeType: file.type || 'application/octet-stream', size: file.size, contexts: [] };
}

export async function importFileAsDataSource(_file: LocalFile, _aiFeed: boolean, _pushToKnowledge = false): Promise<ImportResult> {
  throw new Error(NOT_READY);
}

export async function listDataSources(): Promise<DataSourceSummary[]> {
  return [];
}

let staged: LocalFile[] = [];

export function stageFilesForChat(files: LocalFile[]): void {
  staged = [...files];
}

export function takeStagedFiles(): LocalFile[] {
  const taken = staged;
  staged = [];
  return taken;
}
