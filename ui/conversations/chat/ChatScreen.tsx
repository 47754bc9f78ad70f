// The chat screen of "/", "/ask" and "/c/:id": header with the mode switch, the message list
// with the live answer, the decision, import and interaction cards, and the composer. It holds
// view state only; everything else lives in the chat controller behind `useChat`.
import '../../../assets/styles/chat.css';
import { MessageSquarePlus, RotateCcw, X } from 'lucide-react';
import { useCallback, useEffect, useRef } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { Logo } from '../../components/Logo';
import { useFileDrop } from '../../components/useFileDrop';
import { SecureSetupCard } from '../../integrations';
import { DecisionCard } from '../decisions/DecisionCard';
import { InteractionCard } from '../decisions/InteractionCard';
import { AnswerMarkdown } from '../AnswerMarkdown';
import type { MakeChatDeps } from './useChat';
import { Composer } from './Composer';
import { ImportCard } from './ImportCard';
import { cancelWholeFileUpload } from './dataOps';
import { MessageItem } from './MessageItem';
import { MessageList } from './MessageList';
import { ProgressBubble } from './ProgressBubble';
import { useChat } from './useChat';
import { useConversationTitle } from './useConversationTitle';

export const EMPTY_LINE = 'Ask me to analyse data, create reports, or take actions. Drag & drop a file anywhere on this page to attach it.';

/** The search of the history screen. */
const HISTORY_SEARCH = '[data-history-search], [data-testid="history-search"]';

/** Focuses the history search, opening the history screen first when it is not shown. */
export function focusHistorySearch(open: (path: string) => void): void {
  const shown = document.querySelector<HTMLElement>(HISTORY_SEARCH);
  if (shown) {
    shown.focus();
    return;
  }
  open('/sessions');
  let looks = 0;
  const look = () => {
    const search = document.querySelector<HTMLElement>(HISTORY_SEARCH);
    if (search) search.focus();
    else if (looks++ < 40) window.setTimeout(look, 50);
  };
  window.setTimeout(look, 0);
}

export function ChatScreen({ deps }: { deps?: MakeChatDeps }) {
  const chat = useChat(deps);
  const navigate = useNavigate();
  const { id } = useParams();
  const s = chat.state;
  const title = useConversationTitle(id ?? null, s.messages);
  const busy = s.sending || s.thinking;
  const textRef = useRef<HTMLTextAreaElement>(null);
  const { over: dragging, handlers: dropHandlers } = useFileDrop((files) => chat.attach(files));

  const ask = useCallback((text: string) => void chat.send(text), [chat]);

  // Keyboard first: Escape stops, Ctrl+N starts a new chat, Ctrl+K goes to the history search.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const command = event.ctrlKey || event.metaKey;
      if (event.key === 'Escape' && (chat.state.sending || chat.state.thinking)) {
        event.preventDefault();
        chat.stop();
      } else if (command && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'n') {
        event.preventDefault();
        chat.newChat();
        textRef.current?.focus();
      } else if (command && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        focusHistorySearch((path) => navigate(path));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [chat, navigate]);

  const empty = !s.messages.length && !s.streamingText && !s.thinking && !s.evaluating && !s.importCard && !s.loading;
  const showProgress = s.thinking || s.evaluating || s.activeTools.length > 0 || (s.sending && !s.streamingText);
  const idle = !busy && !s.streamingText;
  const contentKey = `${s.messages.length}:${s.streamingText.length}:${s.thinking}:${s.activeTools.length}:${Boolean(
    s.decision,
  )}:${Boolean(s.importCard)}:${Boolean(s.interaction)}:${s.evaluating}`;

  return (
    <section className="chat" data-testid="chat-screen" {...dropHandlers}>
      <header className="chat-header">
        <div className="chat-brand">
          <Logo size={24} />
          <h1 className="chat-title" title={title} data-testid="screen-heading">
            {title}
          </h1>
        </div>
        <div className="chat-header-tools">
          {s.sessionTokens > 0 ? (
            <span className="chat-tokens" title="Tokens used in this session" data-testid="session-tokens">
              {s.sessionTokens.toLocaleString()} tokens
            </span>
          ) : null}
          <div className="mode-switch" role="group" aria-label="Answer mode">
            <button
              type="button"
              className={s.mode === 'agent' ? 'mode-on' : ''}
              aria-pressed={s.mode === 'agent'}
              title="Multi-step investigation with tools"
              onClick={() => chat.setMode('agent')}
              data-testid="mode-agent"
            >
              Agent
            </button>
            <button
              type="button"
              className={s.mode === 'chat' ? 'mode-on' : ''}
              aria-pressed={s.mode === 'chat'}
              title="Single-pass answer"
              onClick={() => chat.setMode('chat')}
              data-testid="mode-chat"
            >
              Chat
            </button>
          </div>
          <button
            type="button"
            className="btn btn-secondary btn-small"
            title="New chat"
            onClick={() => chat.newChat()}
            data-testid="new-chat"
          >
            <MessageSquarePlus size={15} aria-hidden="true" /> New Chat
          </button>
        </div>
      </header>

      {s.notice ? (
        <div className="chat-notice" role="status" data-testid="chat-notice">
          <span>{s.notice}</span>
          <button type="button" className="chip-remove" title="Dismiss" aria-label="Dismiss" onClick={() => chat.dismissNotice()}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ) : null}

      <MessageList busy={busy} contentKey={contentKey}>
        {empty ? (
          <div className="chat-empty" data-testid="chat-empty">
            <h2>{s.companyName ? `What should we look at for ${s.companyName} today?` : 'How can I help you today?'}</h2>
            <p>{EMPTY_LINE}</p>
            <div className="chat-suggestions">
              {s.suggestions.map((suggestion) => (
                <button key={suggestion} type="button" className="suggestion" disabled={!s.verified} onClick={() => ask(suggestion)}>
                  {suggestion}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        {s.messages.map((message, index) => (
          <MessageItem key={index} message={message} onAsk={ask} askDisabled={busy || s.evaluating} />
        ))}
        {s.streamingText ? (
          <div className="chat-entry chat-entry-assistant" data-testid="streaming-bubble">
            <div className="chat-avatar chat-avatar-assistant" aria-hidden="true">
              V
            </div>
            <div className="chat-bubble">
              <div className="chat-name">Velmora</div>
              <AnswerMarkdown text={s.streamingText} streaming />
            </div>
          </div>
        ) : null}
        {showProgress ? (
          <ProgressBubble
            mode={s.mode}
            plan={s.plan}
            progress={s.progress}
            findings={s.findings}
            evaluating={s.evaluating}
            activeTools={s.activeTools}
            thinking={s.thinking}
            answerStart={s.answerStart}
          />
        ) : null}
        {s.decision && idle ? (
          <DecisionCard
            decision={s.decision}
            busy={s.evaluating}
            onChoose={(id, label) => void chat.choose(id, label)}
            onDismiss={() => chat.dismissDecision()}
          />
        ) : null}
        {s.importCard && !s.interaction && !s.decision && idle ? (
          <ImportCard
            card={s.importCard}
            onChange={(patch) => chat.updateImportCard(patch)}
            onRemove={(file) => chat.removeImportFile(file)}
            onReplace={(file, replace) => chat.setImportReplace(file, replace)}
            onImport={() => void chat.importFiles()}
            onAskOnly={() => void chat.askWithoutSaving()}
            onCancelUpload={cancelWholeFileUpload}
          />
        ) : null}
        {s.interaction && idle ? (
          <InteractionCard
            interaction={s.interaction}
            onAnswer={(text) => void chat.answerInteraction(text)}
            renderSetup={(question, initial) => (
              <SecureSetupCard question={question} initial={initial} onSaved={(name) => void chat.integrationSaved(name)} />
            )}
          />
        ) : null}
        {/* Hidden while a decision or an import waits: asking again would go round the user's choice. */}
        {s.lastQuestion && idle && !s.evaluating && s.messages.length && !s.decision && !s.importCard ? (
          <div className="chat-regenerate">
            <button type="button" className="btn btn-ghost btn-small" onClick={() => void chat.regenerate()} data-testid="regenerate">
              <RotateCcw size={14} aria-hidden="true" /> Regenerate
            </button>
          </div>
        ) : null}
      </MessageList>

      <Composer
        ref={textRef}
        text={s.composer}
        attachments={s.attachments}
        busy={busy}
        sending={s.sending}
        verified={s.verified}
        onText={(text) => chat.setComposer(text)}
        onAttach={(files) => chat.attach(files)}
        onRemove={(file) => chat.removeAttachment(file)}
        onSend={() => void chat.send()}
        onStop={() => chat.stop()}
        onVerified={() => chat.setVerified()}
      />

      {dragging ? (
        <div className="chat-drop" data-testid="drop-overlay" aria-hidden="true">
          <div className="chat-drop-box">
            <strong>Drop files to attach</strong>
            <span>CSV, Excel, PDF, images — up to 20 MB each</span>
          </div>
        </div>
      ) : null}
    </section>
  );
}
