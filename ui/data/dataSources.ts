// The workspace's data sources, assembled in the page from the integration list, counts of the
// stored integration_data records (the newest 200) and the user's knowledge documents. Reads
// that only feed a screen: they never fail, except the knowledge document listing, whose
// caller drops a failing dataset. Page thread; no state.
import { apiGet, apiPost } from '../services/api';
import { COLLECTIONS, Query, listDocuments, type IntegrationData, type LlmUserSettings } from '../services/appwrite';
import { currentAccountIdentity } from '../services/workspace';
import { isImportedFile, readIntegrationList, type IntegrationConfig } from './integrationList';

export type SourceCategory = 'file' | 'connected' | 'dataset' | 'knowledge';

export interface DataSource {
  id: string;
  name: string;
  category: SourceCategory;
  format: string;
  structured: boolean;
  /** "ready", "pending", "error", "disabled", or a knowledge document's indexing status. */
  status: string;
  recordCount: number;
  aiFeedEnabled: boolean;
  aiKnowledge?: boolean;
  integrationId?: string;
  endpointId?: string;
  dataType?: string;
  lastSyncedAt?: string;
}

export interface KnowledgeDataset {
  id: string;
  name: string;
  datasetId: string;
}

export interface KnowledgeDocument {
  id: string;
  name?: string;
  indexing_status?: string;
  word_count?: number;
  [member: string]: unknown;
}

export interface RecordCount {
  count: number;
  syncedAt?: string;
}

/** Counts per "{integrationId}::{endpointId}", keys in the order first met (newest record first). */
export type RecordCounts = Map<string, RecordCount>;

export const COUNTED_RECORDS = 200;
export const UNTITLED_SOURCE = 'Untitled source';
export const UNTITLED_DOCUMENT = 'Untitled document';

/** Without the last extension, runs of blanks, underscores and hyphens as one space, trimmed, lower case. */
export function normaliseSourceName(name: string): string {
  return name
    .replace(/\.[^.]*$/, '')
    .replace(/[\s_-]+/g, ' ')
    .trim()
    .toLowerCase();
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** Counts of the records in the order listed (newest first); the time of a key is its newest record's. */
export function countRecords(documents: readonly IntegrationData[]): RecordCounts {
  const counts: RecordCounts = new Map();
  for (const doc of documents) {
    const key = `${text(doc.integration_id)}::${text(doc.endpoint_id)}`;
    const known = counts.get(key);
    if (known) known.count++;
    else counts.set(key, { count: 1, syncedAt: text(doc.synced_at) || text(doc.$createdAt) || undefined });
  }
  return counts;
}

interface CountsAnswer {
  counts?: { integrationId?: unknown; endpointId?: unknown; count?: unknown; syncedAt?: unknown }[];
  wholeFiles?: { sourceKey?: unknown; rows?: unknown }[];
}

/**
 * The true counts from the service's counters (every key of the workspace, newest first, and the
 * rows of sources built from a whole file); nothing when the service does not offer them.
 */
interface StoredCounts {
  counts: RecordCounts;
  /** Rows of the sources whose table holds a whole file, by source id. */
  wholeFiles: Map<string, number>;
}

async function serviceCounts(organisationId: string): Promise<StoredCounts | null> {
  let answer: CountsAnswer;
  try {
    answer = await apiGet<CountsAnswer>(`/data/counts?organisationId=${encodeURIComponent(organisationId)}`);
  } catch {
    return null;
  }
  if (!Array.isArray(answer?.counts)) return null;
  const counts: RecordCounts = new Map();
  const wholeFiles = new Map<string, number>();
  for (const item of answer.counts) {
    if (typeof item?.count !== 'number') continue;
    const syncedAt = text(item.syncedAt);
    counts.set(`${text(item.integrationId)}::${text(item.endpointId)}`, { count: item.count, ...(syncedAt ? { syncedAt } : {}) });
  }
  for (const item of Array.isArray(answer.wholeFiles) ? answer.wholeFiles : []) {
    if (typeof item?.rows === 'number' && text(item.sourceKey)) wholeFiles.set(text(item.sourceKey), item.rows);
  }
  return { counts, wholeFiles };
}

async function recordCountsOf(organisationId: string): Promise<StoredCounts> {
  const none = { counts: new Map(), wholeFiles: new Map() };
  if (!organisationId) return none;
  const counted = await serviceCounts(organisationId);
  if (counted) return counted;
  try {
    const list = await listDocuments<IntegrationData>(COLLECTIONS.integrationData, [
      Query.equal('organisation_id', organisationId),
      Query.limit(COUNTED_RECORDS),
      Query.orderDesc('$createdAt'),
    ]);
    return { counts: countRecords(Array.isArray(list?.documents) ? list.documents : []), wholeFiles: new Map() };
  } catch {
    return none;
  }
}

function entryStatus(entry: IntegrationConfig): string {
  if (entry.enabled === false) return 'disabled';
  if (entry.lastSyncStatus === 'error') return 'error';
  return 'ready';
}

/** The sources of the integration list and of the records that no entry claims. */
export function buildDataSources(
  entries: readonly IntegrationConfig[],
  counts: RecordCounts,
  wholeFiles: ReadonlyMap<string, number> = new Map(),
): DataSource[] {
  const sources: DataSource[] = [];
  // A file's rows are stored under "{type}_{file name}" while its entry has no endpoints: they
  // are that file's records, not a dataset of their own to list a second time.
  const files = new Set<string>();
  for (const entry of entries) {
    if (!entry || typeof entry !== 'object') continue;
    const id = text(entry.id);
    const category: SourceCategory = isImportedFile(entry) ? 'file' : 'connected';
    const aiFeedEnabled = entry.ai_feed_enabled !== false;
    const endpoints = Array.isArray(entry.endpoints) ? entry.endpoints : [];
    if (endpoints.length === 0) {
      let recordCount = counts.get(`${id}::`)?.count ?? 0;
      if (recordCount === 0) {
        for (const [key, value] of counts) if (key.startsWith(`${id}::`)) recordCount += value.count;
      }
      recordCount = wholeFiles.get(`src:integration:${id}`) ?? recordCount;
      if (category === 'file') files.add(id);
      sources.push({
        id: `src:integration:${id}`,
        name: text(entry.name) || UNTITLED_SOURCE,
        category,
        format: text(entry.type).toUpperCase() || 'CUSTOM',
        structured: true,
        status: entryStatus(entry),
        recordCount,
        aiFeedEnabled,
        integrationId: id,
        ...(entry.lastSyncAt ? { lastSyncedAt: entry.lastSyncAt } : {}),
      });
      continue;
    }
    for (const endpoint of endpoints) {
      const endpointId = text(endpoint?.id);
      const known = counts.get(`${id}::${endpointId}`);
      const lastSyncedAt = text(endpoint?.lastSyncAt) || known?.syncedAt;
      sources.push({
        id: `src:integration:${id}:${endpointId}`,
        name: text(endpoint?.label) || text(entry.name) || UNTITLED_SOURCE,
        category,
        format: (text(endpoint?.dataType) || text(entry.type)).toUpperCase() || 'CUSTOM',
        structured: true,
        status: endpoint?.lastSyncStatus === 'error' ? 'error' : endpoint?.lastSyncAt ? 'ready' : 'pending',
        recordCount: known?.count ?? 0,
        aiFeedEnabled,
        integrationId: id,
        endpointId,
        dataType: text(endpoint?.dataType),
        ...(lastSyncedAt ? { lastSyncedAt } : {}),
      });
    }
  }

  for (const [key, value] of counts) {
    const parts = key.split('::');
    const integrationPart = parts[0];
    const endpointPart = parts[1] ?? '';
    if (!integrationPart || files.has(integrationPart)) continue;
    const claimed = sources.some((s) => s.integrationId === integrationPart && (s.endpointId ?? '') === endpointPart);
    if (claimed) continue;
    sources.push({
      id: `src:dataset:${key}`,
      name: endpointPart || integrationPart,
      category: 'dataset',
      format: 'DATASET',
      structured: true,
      status: 'ready',
      recordCount: value.count,
      aiFeedEnabled: true,
      integrationId: integrationPart,
      endpointId: endpointPart,
      ...(value.syncedAt ? { lastSyncedAt: value.syncedAt } : {}),
    });
  }
  return sources;
}

/** Every configured and stored source of the workspace; the empty list when no one is signed in. */
export async function listDataSources(): Promise<DataSource[]> {
  const identity = await currentAccountIdentity();
  if (!identity?.userId) return [];
  const [entries, { counts, wholeFiles }] = await Promise.all([
    readIntegrationList(identity, false).catch(() => [] as IntegrationConfig[]),
    recordCountsOf(identity.organisationId),
  ]);
  return buildDataSources(entries, counts, wholeFiles);
}

/** The user's knowledge datasets; the empty list when signed out or on any error. */
export async function listKnowledgeDatasets(): Promise<KnowledgeDataset[]> {
  try {
    const identity = await currentAccountIdentity();
    if (!identity?.userId) return [];
    const list = await listDocuments<LlmUserSettings>(COLLECTIONS.llmUserSettings, [
      Query.equal('userId', identity.userId),
      Query.limit(50),
    ]);
    const datasets: KnowledgeDataset[] = [];
    for (const doc of list?.documents ?? []) {
      const datasetId = text(doc.datasetId) || text(doc.dataset_id);
      if (datasetId) datasets.push({ id: doc.$id, name: text(doc.name) || datasetId, datasetId });
    }
    return datasets;
  } catch {
    return [];
  }
}

/** The documents of one knowledge dataset (at most 100); fails with the API client's error. */
export async function listKnowledgeDocuments(datasetId: string): Promise<KnowledgeDocument[]> {
  const answer = await apiPost<{ data?: unknown }>('/agent/knowledge', { action: 'listDocuments', datasetId, maxDocuments: 100 });
  return Array.isArray(answer?.data) ? (answer.data as KnowledgeDocument[]) : [];
}

function documentFormat(name: string): string {
  const dot = name.lastIndexOf('.');
  const format = (dot >= 0 ? name.slice(dot + 1) : name).toUpperCase();
  return format || 'DOCUMENT';
}

/**
 * The data screen's list: the data sources, then a row for each knowledge document that no file
 * source carries by name (a matching file source is marked as available to AI instead). A
 * dataset whose listing fails is left out.
 */
export async function withKnowledgeSources(
  sources: readonly DataSource[],
  datasets: readonly KnowledgeDataset[],
  listDocumentsOf: (datasetId: string) => Promise<KnowledgeDocument[]> = listKnowledgeDocuments,
): Promise<DataSource[]> {
  const result = sources.map((s) => ({ ...s }));
  const filesByName = new Map<string, DataSource>();
  for (const source of result) {
    if (source.category !== 'file') continue;
    const key = normaliseSourceName(source.name);
    if (!filesByName.has(key)) filesByName.set(key, source);
  }
  const knowledge: DataSource[] = [];
  for (const dataset of datasets) {
    let documents: KnowledgeDocument[];
    try {
      documents = await listDocumentsOf(dataset.datasetId);
    } catch {
      continue;
    }
    for (const doc of documents) {
      const name = text(doc.name);
      const key = normaliseSourceName(name);
      const file = key ? filesByName.get(key) : undefined;
      if (file) {
        file.aiKnowledge = true;
        continue;
      }
      knowledge.push({
        id: `src:knowledge:${text(doc.id)}`,
        name: name || UNTITLED_DOCUMENT,
        category: 'knowledge',
        format: documentFormat(name),
        structured: false,
        status: text(doc.indexing_status) || 'ready',
        recordCount: 0,
        aiFeedEnabled: true,
        aiKnowledge: true,
        integrationId: text(doc.id),
        dataType: dataset.name,
      });
    }
  }
  return [...result, ...knowledge];
}
