// Per-workspace tracking of insights in local storage: the seen map the poller keeps and the read
// map the AI feed keeps, plus the window event that tells the frame the read map changed.
// Storage failures never escape: a map that cannot be read is empty, a write that fails is skipped.
import { type Insight, insightKey, isInsightOpen } from './insight';

/** Identity key → detection time. Values read back from storage are kept as they are: for the seen
 *  map an entry counts whatever its value, for the read map only a non-empty value counts. */
export type InsightMap = Record<string, unknown>;

export const SEEN_PREFIX = 'velmora_insight_seen:';
export const READ_PREFIX = 'velmora_insight_read:';
export const INSIGHTS_READ_EVENT = 'velmora:insights-read';

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/** Own entries only, so an insight titled "constructor" is not mistaken for a known one. */
export function entryOf(map: InsightMap, key: string): unknown {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

export function hasEntry(map: InsightMap, key: string): boolean {
  return Object.hasOwn(map, key);
}

/** A plain assignment of "__proto__" would change the prototype instead of adding an entry. */
export function setEntry(map: InsightMap, key: string, value: string): void {
  Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
}

function readMap(key: string): InsightMap {
  try {
    const text = storage()?.getItem(key);
    if (!text) return {};
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
    return { ...(value as InsightMap) };
  } catch {
    return {};
  }
}

function writeMap(key: string, map: InsightMap): void {
  try {
    storage()?.setItem(key, JSON.stringify(map));
  } catch {
    /* a full or blocked storage only costs us the record; polling goes on */
  }
}

/** Whether the poller has run before for this workspace: only the key's presence counts. */
export function hasSeenMap(organisationId: string): boolean {
  try {
    return storage()?.getItem(SEEN_PREFIX + organisationId) != null;
  } catch {
    return false;
  }
}

export function readSeenMap(organisationId: string): InsightMap {
  return readMap(SEEN_PREFIX + organisationId);
}

export function writeSeenMap(organisationId: string, map: InsightMap): void {
  writeMap(SEEN_PREFIX + organisationId, map);
}

export function readReadMap(organisationId: string): InsightMap {
  return readMap(READ_PREFIX + organisationId);
}

/** Records every listed insight (closed ones too) as read and tells the frame to drop its badge. */
export function markInsightsRead(organisationId: string, insights: readonly Insight[]): void {
  const map = readReadMap(organisationId);
  for (const insight of insights) {
    setEntry(map, insightKey(insight), insight.last_detected_at || new Date().toISOString());
  }
  writeMap(READ_PREFIX + organisationId, map);
  try {
    window.dispatchEvent(new Event(INSIGHTS_READ_EVENT));
  } catch {
    /* nobody to tell */
  }
}

/** Open insights whose key has no non-empty read entry; the map is read afresh each time. */
export function countUnreadInsights(organisationId: string, insights: readonly Insight[]): number {
  const read = readReadMap(organisationId);
  return insights.filter((insight) => isInsightOpen(insight) && !hasValue(entryOf(read, insightKey(insight)))).length;
}

function hasValue(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}
