// The knowledge screen at /knowledge: the user's knowledge datasets, their documents with search,
// paging and delete, the per-dataset AI Feed preference, and files handed to the chat (which asks
// before anything is indexed). Results that arrive after the screen closed, or after another
// dataset was selected, are dropped.
import '../../assets/styles/chat.css';
import { BookOpen, ChevronLeft, ChevronRight, Plus, RefreshCw, Trash2, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useOpenChat } from '../components/handOver';
import { Spinner } from '../components/Spinner';
import { useFileDrop } from '../components/useFileDrop';
import { listKnowledgeDatasets, listKnowledgeDocuments, useFileHandOver, type KnowledgeDataset, type KnowledgeDocument } from '../data';
import { apiPost, parseSettingValue, settingsList, settingsUpsert } from '../services/api';
import { PORTAL_URL } from '../services/endpoints';
import { currentAccountIdentity } from '../services/workspace';
import {
  ASK_QUESTION,
  countLine,
  deleteQuestion,
  documentLine,
  feedPreferenceKey,
  feedPreferenceOn,
  matchingDocuments,
  pageCount,
  pageOf,
  summaryQuestion,
} from './knowledgeView';

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

export function KnowledgeScreen({ confirm = (text: string) => window.confirm(text) }: { confirm?: (text: string) => boolean }) {
  const openChat = useOpenChat();
  const handOver = useFileHandOver();
  const [datasets, setDatasets] = useState<KnowledgeDataset[]>([]);
  const [selected, setSelected] = useState<KnowledgeDataset | null>(null);
  const [documents, setDocuments] = useState<KnowledgeDocument[]>([]);
  const [loading, setLoading] = useState(true);
  const [docsLoading, setDocsLoading] = useState(false);
  const [error, setError] = useState('');
  // The preference as last read or chosen, for the dataset it belongs to; any other dataset reads as on.
  const [feed, setFeed] = useState<{ datasetId: string; on: boolean } | null>(null);
  const [feedSaving, setFeedSaving] = useState(false);
  const [feedError, setFeedError] = useState('');
  const [deleting, setDeleting] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  const chooser = useRef<HTMLInputElement>(null);
  const open = useRef(true);
  const selection = useRef<string | null>(null);

  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const loadDocuments = useCallback(async (dataset: KnowledgeDataset) => {
    selection.current = dataset.datasetId;
    setDocsLoading(true);
    setError('');
    try {
      const docs = await listKnowledgeDocuments(dataset.datasetId);
      if (!open.current || selection.current !== dataset.datasetId) return;
      setDocuments(docs);
      setPage(1);
    } catch (err) {
      if (!open.current || selection.current !== dataset.datasetId) return;
      setError(messageOf(err, 'Could not load documents for this knowledge base'));
      setDocuments([]);
    } finally {
      if (open.current && selection.current === dataset.datasetId) setDocsLoading(false);
    }
  }, []);

  const load = useCallback(
    async (refresh: boolean) => {
      if (refresh) {
        setLoading(true);
        setError('');
      }
      try {
        const list = await listKnowledgeDatasets();
        if (!open.current) return;
        setDatasets(list);
        if (list.length) {
          setSelected(list[0]);
          await loadDocuments(list[0]);
        } else {
          setSelected(null);
        }
      } catch (err) {
        if (open.current) setError(messageOf(err, 'Failed to load knowledge bases'));
      } finally {
        if (open.current) setLoading(false);
      }
    },
    [loadDocuments],
  );

  useEffect(() => {
    // The first load starts after this render; its state starts as loading already.
    void Promise.resolve().then(() => load(false));
  }, [load]);

  // The AI Feed preference of the selected dataset; a late answer for another selection is dropped.
  useEffect(() => {
    if (!selected) return;
    let current = true;
    const datasetId = selected.datasetId;
    void (async () => {
      let on = true;
      try {
        const identity = await currentAccountIdentity();
        if (identity?.organisationId) {
          const records = await settingsList(
            { organisationId: identity.organisationId, settingKey: feedPreferenceKey(datasetId), limit: 1 },
            true,
          );
          on = feedPreferenceOn(parseSettingValue(records[0], null));
        }
      } catch {
        on = true;
      }
      if (current) setFeed({ datasetId, on });
    })();
    return () => {
      current = false;
    };
  }, [selected]);

  const feedOn = selected && feed?.datasetId === selected.datasetId ? feed.on : true;
  const setFeedOn = (on: boolean) => selected && setFeed({ datasetId: selected.datasetId, on });

  const switchFeed = async (next: boolean) => {
    if (!selected) return;
    const previous = feedOn;
    setFeedOn(next);
    setFeedSaving(true);
    setFeedError('');
    try {
      const identity = await currentAccountIdentity();
      if (!identity?.organisationId) throw new Error('Your workspace is not ready yet.');
      await settingsUpsert({
        organisationId: identity.organisationId,
        settingKey: feedPreferenceKey(selected.datasetId),
        settingValue: { datasetName: selected.name, ai_feed_enabled: next, sync_to_knowledge: true },
      });
    } catch (err) {
      if (!open.current) return;
      setFeedOn(previous);
      setFeedError(messageOf(err, 'Could not save the AI Feed preference'));
    } finally {
      if (open.current) setFeedSaving(false);
    }
  };

  const remove = async (doc: KnowledgeDocument) => {
    if (!selected) return;
    const name = String(doc.name ?? doc.id);
    if (!confirm(deleteQuestion(name))) return;
    setDeleting(doc.id);
    setError('');
    try {
      await apiPost('/agent/knowledge', { action: 'deleteDocument', datasetId: selected.datasetId, documentId: doc.id });
      if (open.current) setDocuments((list) => list.filter((other) => other.id !== doc.id));
    } catch (err) {
      if (open.current) setError(messageOf(err, `Could not delete ${name}`));
    } finally {
      if (open.current) setDeleting(null);
    }
  };

  const stage = (files: File[]) => {
    if (!files.length) {
      openChat(`/?intent=knowledge&q=${encodeURIComponent(ASK_QUESTION)}`);
      return;
    }
    handOver.hand(files);
    openChat(`/?intent=knowledge&q=${encodeURIComponent(summaryQuestion(files.map((file) => file.name)))}`);
  };
  const { over: dragging, handlers: dropHandlers } = useFileDrop(stage);

  const shown = matchingDocuments(documents, search);
  const pages = pageCount(shown.length);
  const current = Math.min(page, pages);
  const searching = search.trim() !== '';

  return (
    <section className="screen knowledge-screen" data-testid="knowledge-screen">
      <div className="knowledge-head">
        <div>
          <h1 className="screen-heading" data-testid="screen-heading">
            Knowledge
          </h1>
          <p className="knowledge-sub">Documents the agent can search and cite</p>
        </div>
        <div className="knowledge-actions">
          <button type="button" className="btn btn-secondary" onClick={() => void load(true)} disabled={loading} aria-label="Refresh">
            <RefreshCw size={16} className={loading ? 'spinner' : ''} aria-hidden="true" />
            <span className="wide-only">Refresh</span>
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => stage([])}>
            <BookOpen size={16} aria-hidden="true" /> Ask the agent
          </button>
          <button type="button" className="btn btn-primary" onClick={() => chooser.current?.click()} data-testid="add-knowledge">
            <Plus size={16} aria-hidden="true" />
            <span className="wide-only">Add knowledge</span>
            <span className="narrow-only">Add</span>
          </button>
        </div>
      </div>
      <input
        ref={chooser}
        type="file"
        multiple
        hidden
        data-testid="knowledge-file-input"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          if (files.length) stage(files);
        }}
      />
      <div
        className={`knowledge-drop${dragging ? ' knowledge-drop-active' : ''}`}
        role="button"
        tabIndex={0}
        onClick={() => chooser.current?.click()}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') chooser.current?.click();
        }}
        {...dropHandlers}
        data-testid="knowledge-drop"
      >
        <Upload size={20} aria-hidden="true" />
        <strong>Drop documents here, or click to choose files</strong>
        <span>
          PDF, Word, text, spreadsheets — files are staged in chat so you can confirm AI Knowledge (and Analytics for spreadsheets) before
          anything is indexed.
        </span>
      </div>

      {selected ? (
        <label className="knowledge-feed">
          <input type="checkbox" checked={feedOn} disabled={feedSaving} onChange={(event) => void switchFeed(event.target.checked)} />
          <span>
            Show uploads to “{selected.name}” in the AI Feed
            <small>Saved per knowledge dataset. When off, documents stay searchable in chat but are hidden from the feed.</small>
          </span>
        </label>
      ) : null}
      {feedError ? <div className="knowledge-error">{feedError}</div> : null}
      {error ? (
        <div className="knowledge-error" role="alert">
          {error}
        </div>
      ) : null}

      {loading ? (
        <div className="knowledge-muted">
          <Spinner /> Loading knowledge...
        </div>
      ) : !datasets.length ? (
        <div className="knowledge-muted" data-testid="no-knowledge">
          No knowledge base configured yet.{' '}
          <a href={`${PORTAL_URL}/ai-settings`} target="_blank" rel="noreferrer noopener">
            Set one up in the portal
          </a>
        </div>
      ) : (
        <>
          <div className="knowledge-datasets">
            {datasets.map((dataset) => (
              <button
                key={dataset.id}
                type="button"
                className={`knowledge-dataset${selected?.id === dataset.id ? ' knowledge-dataset-on' : ''}`}
                aria-pressed={selected?.id === dataset.id}
                onClick={() => {
                  setFeedError('');
                  setSelected(dataset);
                  setSearch('');
                  setPage(1);
                  void loadDocuments(dataset);
                }}
              >
                <strong>{dataset.name}</strong>
                <small>{dataset.datasetId}</small>
              </button>
            ))}
          </div>
          {docsLoading ? (
            <div className="knowledge-muted">
              <Spinner /> Loading documents...
            </div>
          ) : null}
          <div className="knowledge-list-head">
            <span data-testid="knowledge-count">{countLine(shown.length, searching)}</span>
            <input
              className="input knowledge-search"
              placeholder="Search documents..."
              aria-label="Search knowledge documents"
              value={search}
              onChange={(event) => {
                setSearch(event.target.value);
                setPage(1);
              }}
            />
          </div>
          <ul className="knowledge-docs" data-testid="knowledge-docs">
            {pageOf(shown, current).map((doc) => {
              const name = String(doc.name ?? doc.id);
              return (
                <li key={doc.id} className="knowledge-doc" data-testid="knowledge-doc">
                  <div>
                    <strong>{name}</strong>
                    <small>{documentLine(doc)}</small>
                  </div>
                  <button
                    type="button"
                    className="btn btn-ghost btn-icon"
                    title={`Delete ${name}`}
                    aria-label={`Delete ${name}`}
                    disabled={deleting === doc.id}
                    onClick={() => void remove(doc)}
                  >
                    {deleting === doc.id ? <Spinner /> : <Trash2 size={16} aria-hidden="true" />}
                  </button>
                </li>
              );
            })}
          </ul>
          {!docsLoading && !shown.length ? (
            <div className="knowledge-muted">
              {searching ? 'No documents match your search.' : 'No documents in this knowledge base yet.'}
            </div>
          ) : null}
          {shown.length > 10 ? (
            <div className="knowledge-pages">
              <span>
                Page {current} of {pages}
              </span>
              <button type="button" className="btn btn-secondary btn-small" disabled={current <= 1} onClick={() => setPage(current - 1)}>
                <ChevronLeft size={14} aria-hidden="true" /> Previous
              </button>
              <button
                type="button"
                className="btn btn-secondary btn-small"
                disabled={current >= pages}
                onClick={() => setPage(current + 1)}
              >
                Next <ChevronRight size={14} aria-hidden="true" />
              </button>
            </div>
          ) : null}
        </>
      )}
    </section>
  );
}
