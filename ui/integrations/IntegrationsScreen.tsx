// The integrations screen at /integrations: the workspace's integration list with Test, Fetch and
// Sync, the editor for a new or an existing entry, and the hand-over to the chat for a guided
// set-up. It loads when it opens and on Refresh.
import { Lock, MessageSquare, Plug, Plus, RefreshCw } from 'lucide-react';
import '../../assets/styles/integrations.css';
import { Button } from '../components/Button';
import { useHandOver } from '../components/handOver';
import { Spinner } from '../components/Spinner';
import { IntegrationCard } from './IntegrationCard';
import { IntegrationEditor } from './IntegrationEditor';
import { ASK_QUESTION, INTEGRATION_TEXTS as T } from './integrationTexts';
import { useIntegrations } from './useIntegrations';

export function IntegrationsScreen({ confirm }: { confirm?: (question: string) => boolean }) {
  const state = useIntegrations(confirm);
  const handOver = useHandOver();
  const { list, loading, error, editor, busyId, result } = state;

  return (
    <section className="screen integrations-screen" data-testid="screen">
      <header className="integrations-header">
        <div className="integrations-heading">
          <h1 className="screen-heading" data-testid="screen-heading">
            <Plug size={22} aria-hidden="true" className="heading-icon" />
            {T.title}
          </h1>
          <p className="integrations-intro">{T.intro}</p>
          <p className="integrations-intro" data-testid="integrations-actions-note">
            {T.actionsNote}
          </p>
        </div>
        <div className="integrations-header-actions">
          <Button variant="secondary" icon={loading ? <Spinner size={16} /> : <RefreshCw size={16} aria-hidden="true" />} disabled={loading} onClick={state.reload} data-testid="refresh">
            {T.refresh}
          </Button>
          <Button variant="secondary" icon={<MessageSquare size={16} aria-hidden="true" />} onClick={() => handOver(`/?q=${encodeURIComponent(ASK_QUESTION)}`)} data-testid="ask-velmora">
            {T.askVelmora}
          </Button>
          <Button icon={<Plus size={16} aria-hidden="true" />} onClick={state.openNew} data-testid="new-integration">
            {T.newIntegration}
          </Button>
        </div>
      </header>

      {error ? (
        <div className="integrations-error" role="alert" data-testid="integrations-error">
          {error}
        </div>
      ) : null}

      {editor ? (
        <IntegrationEditor key={editor.id} entry={editor} isNew={state.editorIsNew} saving={state.saving} onChange={state.editEditor} onSave={() => void state.saveEditor()} onClose={state.closeEditor} />
      ) : null}

      {loading ? (
        <p className="integrations-loading" role="status" data-testid="integrations-loading">
          <Spinner size={16} />
          {T.loading}
        </p>
      ) : null}

      {list.length > 0 ? (
        <ul className="integration-list" data-testid="integration-list">
          {list.map((entry) => (
            <IntegrationCard
              key={entry.id}
              entry={entry}
              busy={busyId === entry.id}
              result={result?.integrationId === entry.id ? result : null}
              onTest={() => void state.test(entry)}
              onFetch={() => void state.fetchRecords(entry)}
              onSync={() => void state.syncKnowledge(entry)}
              onEdit={() => state.openEdit(entry)}
              onToggle={() => void state.toggle(entry)}
              onDelete={() => void state.remove(entry)}
            />
          ))}
        </ul>
      ) : !loading && !editor ? (
        <p className="integrations-empty" data-testid="integrations-empty">
          {T.empty}
        </p>
      ) : null}

      <p className="integrations-footer">
        <Lock size={14} aria-hidden="true" />
        {T.footer}
      </p>
    </section>
  );
}
