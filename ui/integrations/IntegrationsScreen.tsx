// The integrations screen at /integrations: the workspace's integration list with Test, Fetch and
// Sync, the editor for a new or an existing entry, and the hand-over to the chat for a guided
// set-up. It loads when it opens and on Refresh.
import { Lock, MessageSquare, Plug, Plus } from 'lucide-react';
import { useOpenChat } from '../components/handOver';
import '../../assets/styles/integrations.css';
import { Button } from '../components/Button';
import { ScreenHeader } from '../components/ScreenHeader';
import { Spinner } from '../components/Spinner';
import { IntegrationCard } from './IntegrationCard';
import { IntegrationEditor } from './IntegrationEditor';
import { ASK_QUESTION, INTEGRATION_TEXTS as T } from './integrationTexts';
import { useIntegrations } from './useIntegrations';

export function IntegrationsScreen({ confirm }: { confirm?: (question: string) => boolean }) {
  const state = useIntegrations(confirm);
  const openChat = useOpenChat();
  const { list, loading, error, editor, busyId, result } = state;

  return (
    <section className="screen integrations-screen" data-testid="screen">
      <ScreenHeader
        icon={<Plug size={22} aria-hidden="true" />}
        title={T.title}
        subtitle={T.intro}
        notes={
          <p className="screen-subtitle" data-testid="integrations-actions-note">
            {T.actionsNote}
          </p>
        }
        loading={loading}
        onRefresh={state.reload}
        refreshTestId="refresh"
      >
        <Button
          variant="secondary"
          icon={<MessageSquare size={16} aria-hidden="true" />}
          onClick={() => openChat(`/?q=${encodeURIComponent(ASK_QUESTION)}`)}
          data-testid="ask-velmora"
        >
          {T.askVelmora}
        </Button>
        <Button icon={<Plus size={16} aria-hidden="true" />} onClick={state.openNew} data-testid="new-integration">
          {T.newIntegration}
        </Button>
      </ScreenHeader>

      {error ? (
        <div className="integrations-error" role="alert" data-testid="integrations-error">
          {error}
        </div>
      ) : null}

      {editor ? (
        <IntegrationEditor
          key={editor.id}
          entry={editor}
          isNew={state.editorIsNew}
          saving={state.saving}
          onChange={state.editEditor}
          onSave={() => void state.saveEditor()}
          onClose={state.closeEditor}
        />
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
