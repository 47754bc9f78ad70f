// The data screen's tabs and search over the source list: what each tab counts and selects, and
// the name search. Pure.
import type { DataSource } from './dataSources';

export type SourceTab = 'all' | 'files' | 'connected' | 'datasets' | 'knowledge';

export const SOURCE_TABS: readonly { key: SourceTab; label: string }[] = [
  { key: 'all', label: 'All' },
  { key: 'files', label: 'Files' },
  { key: 'connected', label: 'Connected' },
  { key: 'datasets', label: 'Datasets' },
  { key: 'knowledge', label: 'Knowledge' },
];

const IN_TAB: Record<SourceTab, (source: DataSource) => boolean> = {
  all: () => true,
  files: (s) => s.category === 'file',
  connected: (s) => s.category === 'connected',
  // Every source with stored records, whatever its category.
  datasets: (s) => s.recordCount > 0,
  knowledge: (s) => s.category === 'knowledge',
};

export function tabCounts(sources: readonly DataSource[]): Record<SourceTab, number> {
  const counts = { all: 0, files: 0, connected: 0, datasets: 0, knowledge: 0 };
  for (const source of sources) {
    for (const { key } of SOURCE_TABS) if (IN_TAB[key](source)) counts[key]++;
  }
  return counts;
}

/** The sources of the tab whose lower-cased name holds the trimmed, lower-cased search text. */
export function visibleSources(sources: readonly DataSource[], tab: SourceTab, search: string): DataSource[] {
  const needle = search.trim().toLowerCase();
  return sources.filter((s) => IN_TAB[tab](s) && s.name.toLowerCase().includes(needle));
}

/** "ready" → "Ready", "not started" → "Not Started". */
export function statusWord(status: string): string {
  return status.replace(/(^|[\s_-])(\p{L})/gu, (_, gap: string, letter: string) => gap + letter.toUpperCase());
}

export type StatusTone = 'error' | 'pending' | 'disabled' | 'ready';

export function statusTone(status: string): StatusTone {
  if (status === 'error') return 'error';
  if (status === 'pending') return 'pending';
  if (status === 'disabled') return 'disabled';
  return 'ready';
}
