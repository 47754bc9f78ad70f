// Keeps one meter's usage record fresh: a refresh when mounted, then one every 20 seconds on a fixed
// interval (a slow answer does not hold the next one back). Failures keep the last good record;
// answers that arrive after unmount are dropped.
import { useEffect, useState } from 'react';
import { organisationIdFor } from '../services/workspace';
import { type AiUsage, USAGE_REFRESH_MS, fetchAiUsage } from './aiUsage';

export function useAiUsage(): AiUsage | null {
  const [usage, setUsage] = useState<AiUsage | null>(null);

  useEffect(() => {
    let alive = true;
    const refresh = async () => {
      try {
        const organisationId = await organisationIdFor();
        if (!organisationId || !alive) return;
        const next = await fetchAiUsage(organisationId);
        if (alive && typeof next === 'object' && next !== null) setUsage(next);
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
  }, []);

  return usage;
}
