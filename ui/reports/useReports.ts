// State and actions of the reports screen: the merged list (loaded on opening and on demand),
// the report shown in the viewer, and deletion with confirmation. Results that arrive after the
// screen closed are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../services/values';
import { DELETE_FAILED, LOAD_FAILED, deleteReport, loadReports, type Report } from './reports';

export const deleteQuestion = (title: string) => `Delete “${title}”? This cannot be undone.`;

export function useReports() {
  const [reports, setReports] = useState<Report[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [viewing, setViewing] = useState<Report | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const open = useRef(true);

  // The state changes only in the promise's callbacks, whoever starts it.
  const fetchReports = useCallback(() => {
    loadReports()
      .then(
        (list) => open.current && setReports(list),
        (err: unknown) => open.current && setError(errorMessage(err, LOAD_FAILED)),
      )
      .finally(() => open.current && setLoading(false));
  }, []);

  const load = useCallback(() => {
    setLoading(true);
    setError('');
    fetchReports();
  }, [fetchReports]);

  useEffect(() => {
    open.current = true;
    fetchReports();
    return () => {
      open.current = false;
    };
  }, [fetchReports]);

  const remove = useCallback(async (report: Report) => {
    if (!window.confirm(deleteQuestion(report.title))) return;
    setDeletingId(report.id);
    setError('');
    try {
      await deleteReport(report);
      if (!open.current) return;
      setReports((list) => list.filter((r) => !(r.id === report.id && Boolean(r.legacy) === Boolean(report.legacy))));
      setViewing((shown) => (shown && shown.id === report.id ? null : shown));
    } catch (err) {
      if (open.current) setError(errorMessage(err, DELETE_FAILED));
    } finally {
      if (open.current) setDeletingId(null);
    }
  }, []);

  const close = useCallback(() => setViewing(null), []);
  return { reports, loading, error, viewing, deletingId, refresh: load, view: setViewing, close, remove };
}
