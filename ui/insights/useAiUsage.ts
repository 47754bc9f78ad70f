// The workspace's usage record, kept fresh by one shared refresh however many meters are drawn: the
// first meter starts it (a refresh at once, then one every 20 seconds on a fixed interval, so a slow
// answer does not hold the next one back), every meter reads the same record, and the last one to
// go stops it and forgets the record. Failures keep the last good record; an answer that arrives
// after the stop is dropped.
import { useSyncExternalStore } from 'react';
import { isRecord } from '../services/values';
import { organisationIdFor } from '../services/workspace';
import { type AiUsage, USAGE_REFRESH_MS, fetchAiUsage } from './aiUsage';

let usage: AiUsage | null = null;
let stopRefresh: (() => void) | null = null;
const readers = new Set<() => void>();

function startRefresh(): () => void {
  let alive = true;
  const refresh = async () => {
    try {
      const organisationId = await organisationIdFor();
      if (!organisationId || !alive) return;
      const next = await fetchAiUsage(organisationId);
      if (!alive || !isRecord(next)) return;
      usage = next;
      for (const reader of [...readers]) reader();
    } catch {
      /* background refresh: keep what we had */
    }
  };
  void refresh();
  const interval = setInterval(() => void refresh(), USAGE_REFRESH_MS);
  return () => {
    alive = false;
    clearInterval(interval);
  };
}

function subscribe(reader: () => void): () => void {
  readers.add(reader);
  if (!stopRefresh) stopRefresh = startRefresh();
  return () => {
    readers.delete(reader);
    if (readers.size > 0 || !stopRefresh) return;
    stopRefresh();
    stopRefresh = null;
    usage = null;
  };
}

function snapshot(): AiUsage | null {
  return usage;
}

export function useAiUsage(): AiUsage | null {
  return useSyncExternalStore(subscribe, snapshot);
}
