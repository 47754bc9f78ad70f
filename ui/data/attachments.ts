// How an attached file is described to the decision service: its kind from the name, its media
// type and size and, for a spreadsheet that can be read, its rows, headers and guessed domain.
// Never fails. Page thread.
import { isImportableFile } from './fileNames';
import { profileFile } from './profile';
import { guessDataDomain } from './profileText';
import type { NamedBlob } from './tabular';

export type FileKind = 'spreadsheet' | 'document' | 'image' | 'other';

export interface AttachmentDescriptor {
  name: string;
  kind: FileKind;
  mimeType: string;
  size: number;
  contexts: string[];
  rowCount?: number;
  sheetCount?: number;
  headers?: string[];
  domain?: string | null;
}

const DOCUMENT = /\.(pdf|doc|docx|txt|md|rtf|ppt|pptx)$/i;
const IMAGE = /\.(png|jpg|jpeg|gif|webp|bmp|svg)$/i;

/** What describeAttachment needs of a file: a File, or any blob with a name. */
export type AttachedFile = NamedBlob;

export function fileKind(file: Pick<AttachedFile, 'name'>): FileKind {
  if (isImportableFile(file.name)) return 'spreadsheet';
  if (DOCUMENT.test(file.name)) return 'document';
  if (IMAGE.test(file.name)) return 'image';
  return 'other';
}

export async function describeAttachment(file: AttachedFile): Promise<AttachmentDescriptor> {
  const kind = fileKind(file);
  const descriptor: AttachmentDescriptor = {
    name: file.name,
    kind,
    mimeType: file.type || 'application/octet-stream',
    size: file.size,
    contexts: [],
  };
  if (kind !== 'spreadsheet') return descriptor;
  try {
    const profile = await profileFile(file);
    return { ...descriptor, rowCount: profile.rowCount, sheetCount: 1, headers: profile.headers, domain: guessDataDomain(profile.headers) };
  } catch {
    return descriptor;
  }
}

/** Several files described at once, in the order given. */
export function describeAttachments(files: readonly AttachedFile[]): Promise<AttachmentDescriptor[]> {
  return Promise.all(files.map(describeAttachment));
}
