// The data screen's list: the data sources with the knowledge documents added, loaded when the
// screen opens and again on request. Results that arrive after the screen closed, or after a
// newer load began, are dropped. Page thread.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listDataSources, listKnowledgeDatasets, listKnowledgeDocuments, withKnowledgeSources, type DataSource } from './dataSources';
import { DATA_TEXTS } from './dataScreenTexts';

export interface DataSourcesState {
  sources: DataSource[];
  loading: boolean;
  error: string;
  reload: () => void;
}

export function useDataSources(): DataSourcesState {
  const [sources, setSources] = useState<DataSource[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  // Bumped by every load and when the screen closes: only the latest load may set state.
  const generation = useRef(0);

  const fetchInto = useCallback(async (mine: number) => {
    const current = () => generation.current === mine;
    try {
      const [found, datasets] = await Promise.all([listDataSources(), listKnowledgeDatasets()]);
      const all = await withKnowledgeSources(found, datasets, listKnowledgeDocuments);
      if (current()) setSources(all);
    } catch (err) {
      // The previous list stays.
      if (current()) setError(err instanceof Error && err.message ? err.message : DATA_TEXTS.loadFailed);
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setLoading(true);
    setError('');
    void fetchInto(mine);
  }, [fetchInto]);

  useEffect(() => {
    const counter = generation;
    void fetchInto(++counter.current); // the first load: state starts as loading
    return () => {
      counter.current++; // the screen closed: late answers are dropped
    };
  }, [fetchInto]);

  return { sources, loading, error, reload };
}
