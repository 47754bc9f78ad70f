// The data screen's list: the data sources with the knowledge documents added, loaded when the
// screen opens and again on request. Results that arrive after the screen closed, or after a
// newer load began, are dropped. Page thread.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listDataSources, listKnowledgeDatasets, withKnowledgeSources, type DataSource } from './dataSources';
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
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    const current = () => generation.current === mine;
    setLoading(true);
    setError('');
    (async () => {
      try {
        const [found, datasets] = await Promise.all([listDataSources(), listKnowledgeDatasets()]);
        const all = await withKnowledgeSources(found, datasets);
        if (current()) setSources(all);
      } catch (err) {
        // The previous list stays.
        if (current()) setError(err instanceof Error && err.message ? err.message : DATA_TEXTS.loadFailed);
      } finally {
        if (current()) setLoading(false);
      }
    })();
  }, []);

  useEffect(() => {
    reload();
    return () => {
      generation.current++; // the screen closed: late answers are dropped
    };
  }, [reload]);

  return { sources, loading, error, reload };
}
