// The integrations screen's state and actions: the list loaded for the signed-in user and their
// workspace, the editor, the busy integration and the one result shown under it. Every change
// goes through the list's queue (ui/data/integrationList.ts): a strict read of the stored list,
// the change applied to that list, and the write, so a change made meanwhile elsewhere is never
// written over and a list that could not be read is never replaced. Results that arrive after
// the screen closed are dropped. Page thread.
import { useCallback, useEffect, useRef, useState } from 'react';
import { updateIntegrationList, readIntegrationList, type ListOwner } from '../data';
import { apiPost } from '../services/api';
import { errorMessage } from '../services/values';
import { currentUserId, organisationIdFor } from '../services/workspace';
import { AUDIT, NOT_SIGNED_IN, knowledgeSyncAudit, writeAudit, type IntegrationConfig } from './integrationRecords';
import {
  changeEntry,
  entryToSave,
  fetchOutcome,
  knowledgeOutcome,
  newScreenEntry,
  normaliseList,
  replaceOrAppend,
  shownList,
  testResultText,
  withEnabled,
  without,
  type FetchAnswer,
  type KnowledgeAnswer,
  type TestAnswer,
} from './integrationScreen';
import { INTEGRATION_TEXTS as T, deleteQuestion } from './integrationTexts';

export interface ActionResult {
  integrationId: string;
  ok: boolean;
  text: string;
}

export interface IntegrationsState {
  list: IntegrationConfig[];
  loading: boolean;
  error: string;
  saving: boolean;
  editor: IntegrationConfig | null;
  editorIsNew: boolean;
  busyId: string;
  result: ActionResult | null;
  reload: () => void;
  openNew: () => void;
  openEdit: (entry: IntegrationConfig) => void;
  closeEditor: () => void;
  editEditor: (entry: IntegrationConfig) => void;
  saveEditor: () => Promise<void>;
  toggle: (entry: IntegrationConfig) => Promise<void>;
  remove: (entry: IntegrationConfig) => Promise<void>;
  test: (entry: IntegrationConfig) => Promise<void>;
  fetchRecords: (entry: IntegrationConfig) => Promise<void>;
  syncKnowledge: (entry: IntegrationConfig) => Promise<void>;
}

export function useIntegrations(confirm: (question: string) => boolean = (q) => window.confirm(q)): IntegrationsState {
  const [list, setList] = useState<IntegrationConfig[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const [editor, setEditor] = useState<IntegrationConfig | null>(null);
  const [busyId, setBusyId] = useState('');
  const [result, setResult] = useState<ActionResult | null>(null);
  const owner = useRef<ListOwner | null>(null);
  const loaded = useRef(false);
  const alive = useRef(true);
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    const current = () => alive.current && generation.current === mine;
    setLoading(true);
    setError('');
    (async () => {
      try {
        const userId = await currentUserId();
        const organisationId = userId ? await organisationIdFor(userId) : undefined;
        if (!current()) return;
        owner.current = userId ? { userId, ...(organisationId ? { organisationId } : {}) } : null;
        const stored = userId ? await readIntegrationList(owner.current!, true) : [];
        if (!current()) return;
        setList(shownList(stored));
        loaded.current = Boolean(userId);
      } catch (err) {
        if (current()) setError(errorMessage(err, T.loadFailed));
      } finally {
        if (current()) setLoading(false);
      }
    })();
  }, []);

  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  /** One change of the stored list; the screen then shows the list as written. */
  const change = useCallback(async (apply: (stored: IntegrationConfig[]) => IntegrationConfig[]) => {
    if (!owner.current) throw new Error(NOT_SIGNED_IN);
    if (!loaded.current) throw new Error(T.notLoaded);
    const written = await updateIntegrationList(owner.current, (stored) => apply(normaliseList(stored)));
    if (alive.current) setList(shownList(written));
  }, []);

  const show = (apply: () => void) => {
    if (alive.current) apply();
  };

  const busy = async (entry: IntegrationConfig, run: () => Promise<void>) => {
    setBusyId(entry.id);
    try {
      await run();
    } finally {
      show(() => setBusyId(''));
    }
  };

  const saveEditor = async () => {
    if (!editor) return;
    let entry: IntegrationConfig;
    try {
      entry = entryToSave(editor);
    } catch (err) {
      setError(errorMessage(err, T.saveFailed));
      return;
    }
    const isNew = !list.some((other) => other.id === entry.id);
    setSaving(true);
    setError('');
    try {
      await change((stored) => replaceOrAppend(stored, entry));
      await writeAudit(isNew ? AUDIT.screenSave : AUDIT.screenUpdate, entry.name ?? '');
      show(() => setEditor(null));
    } catch (err) {
      show(() => setError(errorMessage(err, T.saveFailed))); // the editor stays open with its contents
    } finally {
      show(() => setSaving(false));
    }
  };

  const toggle = (entry: IntegrationConfig) =>
    busy(entry, async () => {
      setError('');
      const enabling = entry.enabled === false;
      try {
        await change((stored) => withEnabled(stored, entry.id, enabling));
        await writeAudit(enabling ? AUDIT.enable : AUDIT.disable, entry.name ?? '');
      } catch (err) {
        show(() => setError(errorMessage(err, T.updateFailed)));
      }
    });

  const remove = async (entry: IntegrationConfig) => {
    if (!confirm(deleteQuestion(entry.name ?? ''))) return;
    await busy(entry, async () => {
      setError('');
      try {
        await change((stored) => without(stored, entry.id));
        await writeAudit(AUDIT.remove, entry.name ?? '');
        show(() => setEditor((open) => (open?.id === entry.id ? null : open)));
      } catch (err) {
        show(() => setError(errorMessage(err, T.deleteFailed)));
      }
    });
  };

  const test = (entry: IntegrationConfig) =>
    busy(entry, async () => {
      setError('');
      setResult(null);
      try {
        const answer = (await apiPost('/integrations/test', { integrationId: entry.id })) as TestAnswer;
        show(() => setResult({ integrationId: entry.id, ok: true, text: testResultText(answer) }));
      } catch (err) {
        show(() => setResult({ integrationId: entry.id, ok: false, text: errorMessage(err, T.testFailed) }));
      }
    });

  const fetchRecords = (entry: IntegrationConfig) =>
    busy(entry, async () => {
      setError('');
      setResult(null);
      try {
        const answer = (await apiPost('/integrations/sync', { integrationId: entry.id })) as FetchAnswer;
        const outcome = fetchOutcome(entry, answer);
        await change((stored) => changeEntry(stored, entry.id, outcome.stamp));
        show(() => setResult({ integrationId: entry.id, ok: outcome.ok, text: outcome.text }));
      } catch (err) {
        show(() => setResult({ integrationId: entry.id, ok: false, text: errorMessage(err, T.fetchFailed) }));
      }
    });

  const syncKnowledge = (entry: IntegrationConfig) =>
    busy(entry, async () => {
      setError('');
      setResult(null);
      try {
        const organisationId = owner.current?.organisationId;
        const answer = (await apiPost('/integrations/sync-knowledge', {
          integrationId: entry.id,
          ...(organisationId ? { organisationId } : {}),
        })) as KnowledgeAnswer;
        const outcome = knowledgeOutcome(answer);
        await change((stored) => changeEntry(stored, entry.id, outcome.stamp));
        await writeAudit(knowledgeSyncAudit(outcome.created, outcome.total, outcome.failed), entry.name ?? '');
        show(() => setResult({ integrationId: entry.id, ok: outcome.ok, text: outcome.text }));
      } catch (err) {
        show(() => setResult({ integrationId: entry.id, ok: false, text: errorMessage(err, T.syncFailed) }));
      }
    });

  return {
    list,
    loading,
    error,
    saving,
    editor,
    editorIsNew: editor ? !list.some((other) => other.id === editor.id) : false,
    busyId,
    result,
    reload,
    openNew: () => {
      setEditor(newScreenEntry());
      setError('');
    },
    openEdit: (entry) => {
      setEditor(structuredClone(entry));
      setError('');
    },
    closeEditor: () => setEditor(null),
    editEditor: setEditor,
    saveEditor,
    toggle,
    remove,
    test,
    fetchRecords,
    syncKnowledge,
  };
}
