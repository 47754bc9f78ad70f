// The knowledge screen's pure rules: which documents a search shows, how they page, the texts of
// a document row, and the AI Feed preference's key and reading.
import type { KnowledgeDocument } from '../data';

export const PAGE_SIZE = 10;

export function feedPreferenceKey(datasetId: string): string {
  return `ai_instruction:knowledge_base:${datasetId}`;
}

/** A stored preference is off only when its `ai_feed_enabled` is false; a JSON text is decoded. */
export function feedPreferenceOn(value: unknown): boolean {
  let decoded = value;
  if (typeof value === 'string') {
    try {
      decoded = JSON.parse(value);
    } catch {
      return true;
    }
  }
  return !(decoded && typeof decoded === 'object' && (decoded as { ai_feed_enabled?: unknown }).ai_feed_enabled === false);
}

export function matchingDocuments(documents: readonly KnowledgeDocument[], search: string): KnowledgeDocument[] {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return [...documents];
  return documents.filter((doc) =>
    String(doc.name ?? '')
      .toLowerCase()
      .includes(wanted),
  );
}

export function pageCount(count: number): number {
  return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

export function pageOf<T>(items: readonly T[], page: number): T[] {
  return items.slice(PAGE_SIZE * (page - 1), PAGE_SIZE * page);
}

export function documentLine(doc: KnowledgeDocument): string {
  const status = typeof doc.indexing_status === 'string' && doc.indexing_status ? doc.indexing_status : 'indexed';
  return typeof doc.word_count === 'number' ? `${status} · ${doc.word_count.toLocaleString()} words` : status;
}

export function countLine(count: number, searching: boolean): string {
  return `${count} document${count === 1 ? '' : 's'}${searching ? ' found' : ' in this knowledge base'}`;
}

export function deleteQuestion(name: string): string {
  return `Delete “${name}” from this knowledge base? This cannot be undone.`;
}

export const ASK_QUESTION = 'Help me add a document to my knowledge base';

export function summaryQuestion(names: readonly string[]): string {
  return `Summarise ${names.join(', ')} and highlight what stands out.`;
}
