// The history screen at /sessions: the signed-in user's conversations of the portal and of this
// client, newest first, with reopen, rename, delete and a search box. The data and actions live
// in useConversationHistory; this file only draws them.
import '../../assets/styles/answers.css';
import { Check, History, MessageSquare, Pencil, Search, Trash2, X } from 'lucide-react';
import { useNavigate } from 'react-router-dom';
import { ScreenHeader } from '../components/ScreenHeader';
import { Spinner } from '../components/Spinner';
import { LoadingLine, WarningBox } from '../components/StatusLines';
import { UNTITLED_CONVERSATION } from './conversationStore';
import { highlightParts, relativeTime, sourceLabel } from './sessionsModel';
import { useConversationHistory, type HistoryRow } from './useConversationHistory';

export const HISTORY_TEXTS = {
  heading: 'History',
  subtitle: 'Your conversations, synced with the portal',
  loading: 'Loading history...',
  empty: 'No conversations yet. Start a chat and it will appear here.',
  noMatches: 'No conversation matches your search.',
  searchPlaceholder: 'Search conversations',
  searching: 'Searching messages…',
  rename: 'Rename',
  delete: 'Delete',
  save: 'Save',
  cancel: 'Cancel',
  matchedQuestion: 'Question',
  matchedAnswer: 'Answer',
  deleted: (name: string) => `Deleted “${name || 'Untitled conversation'}”.`,
  undo: 'Undo',
} as const;

function MatchLine({ row, search }: { row: HistoryRow; search: string }) {
  if (!row.match) return null;
  return (
    <span className="session-match" data-testid="session-match">
      <span className="session-match-field">
        {row.match.field === 'query' ? HISTORY_TEXTS.matchedQuestion : HISTORY_TEXTS.matchedAnswer}:
      </span>{' '}
      {highlightParts(row.match.snippet, search).map((part, index) =>
        part.hit ? <mark key={index}>{part.text}</mark> : <span key={index}>{part.text}</span>,
      )}
    </span>
  );
}

export function SessionsScreen() {
  const history = useConversationHistory();
  const navigate = useNavigate();
  const { rows, loading, error, busyId, editing, search } = history;

  return (
    <section className="screen history-screen" data-testid="screen">
      <ScreenHeader
        icon={<History size={22} aria-hidden="true" />}
        title={HISTORY_TEXTS.heading}
        subtitle={HISTORY_TEXTS.subtitle}
        loading={loading}
        onRefresh={history.refresh}
        refreshTestId="history-refresh"
      />

      <label className="search-box">
        <Search size={16} aria-hidden="true" />
        <span className="visually-hidden">{HISTORY_TEXTS.searchPlaceholder}</span>
        <input
          type="search"
          className="input"
          placeholder={HISTORY_TEXTS.searchPlaceholder}
          value={search}
          onChange={(event) => history.setSearch(event.target.value)}
          data-testid="history-search"
        />
        {history.searching && <Spinner size={14} />}
      </label>

      {error && <WarningBox testId="history-error">{error}</WarningBox>}
      {history.leaving.length > 0 && (
        <div className="history-undo" role="status">
          {history.leaving.map((row) => (
            <p key={row.id} className="history-undo-line" data-testid="history-undo-line">
              <span>{HISTORY_TEXTS.deleted(row.name)}</span>
              <button type="button" className="btn btn-secondary" onClick={() => history.undo(row.id)} data-testid="history-undo">
                {HISTORY_TEXTS.undo}
              </button>
            </p>
          ))}
        </div>
      )}
      {loading && history.total === 0 && <LoadingLine testId="history-loading">{HISTORY_TEXTS.loading}</LoadingLine>}
      {!loading && !error && history.total === 0 && (
        <p className="empty-line" data-testid="history-empty">
          {HISTORY_TEXTS.empty}
        </p>
      )}
      {history.total > 0 && search.trim() && rows.length === 0 && !history.searching && (
        <p className="empty-line">{HISTORY_TEXTS.noMatches}</p>
      )}

      <ul className="session-list" data-testid="history-list">
        {rows.map((row) => {
          const label = sourceLabel(row.source);
          const busy = busyId === row.id;
          const renaming = editing?.id === row.id;
          return (
            <li key={row.id || row.name} className="session-row" data-testid="history-row" data-id={row.id}>
              {renaming ? (
                <form
                  className="session-main session-rename"
                  onSubmit={(event) => {
                    event.preventDefault();
                    void history.saveName();
                  }}
                >
                  <MessageSquare size={18} aria-hidden="true" className="session-icon" />
                  <input
                    className="input"
                    value={editing.text}
                    autoFocus
                    aria-label={HISTORY_TEXTS.rename}
                    onChange={(event) => history.editName(event.target.value)}
                    onKeyDown={(event) => {
                      if (event.key === 'Escape') history.cancelRename();
                    }}
                    data-testid="history-rename-input"
                  />
                  <button
                    type="submit"
                    className="btn btn-icon btn-ghost"
                    title={HISTORY_TEXTS.save}
                    aria-label={HISTORY_TEXTS.save}
                    disabled={busy}
                    data-testid="history-save"
                  >
                    {busy ? <Spinner /> : <Check size={16} aria-hidden="true" />}
                  </button>
                  <button
                    type="button"
                    className="btn btn-icon btn-ghost"
                    title={HISTORY_TEXTS.cancel}
                    aria-label={HISTORY_TEXTS.cancel}
                    onClick={history.cancelRename}
                    data-testid="history-cancel"
                  >
                    <X size={16} aria-hidden="true" />
                  </button>
                </form>
              ) : (
                <>
                  <button type="button" className="session-main" onClick={() => navigate(`/c/${row.id}`)} data-testid="history-open">
                    <MessageSquare size={18} aria-hidden="true" className="session-icon" />
                    <span className="session-text">
                      <span className="session-title-line">
                        <span className="session-name" data-testid="history-name">
                          {row.name || UNTITLED_CONVERSATION}
                        </span>
                        {label && (
                          <span className={`source-badge source-${row.source}`} data-testid="history-badge">
                            {label}
                          </span>
                        )}
                      </span>
                      <span className="session-time">{relativeTime(row)}</span>
                      <MatchLine row={row} search={search} />
                    </span>
                  </button>
                  <div className="session-actions">
                    <button
                      type="button"
                      className="btn btn-icon btn-ghost"
                      title={HISTORY_TEXTS.rename}
                      aria-label={HISTORY_TEXTS.rename}
                      onClick={() => history.startRename(row)}
                      data-testid="history-rename"
                    >
                      <Pencil size={16} aria-hidden="true" />
                    </button>
                    <button
                      type="button"
                      className="btn btn-icon btn-ghost"
                      title={HISTORY_TEXTS.delete}
                      aria-label={HISTORY_TEXTS.delete}
                      onClick={() => history.remove(row.id)}
                      disabled={busy}
                      data-testid="history-delete"
                    >
                      {busy ? <Spinner /> : <Trash2 size={16} aria-hidden="true" />}
                    </button>
                  </div>
                </>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
