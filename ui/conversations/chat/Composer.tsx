// The composer: the human check where it applies, attachment chips, the attach button, the text
// area (Enter sends, Shift+Enter breaks the line), Send or Stop, and the keyboard help.
import { Keyboard, Paperclip, Send, Square, X } from 'lucide-react';
import { forwardRef, useRef } from 'react';
import { HumanVerification } from '../../accounts';
import type { LocalFile } from '../agentStream';
import { formatFileSize } from './attachments';

export const SHORTCUTS = [
  ['Enter', 'send'],
  ['Shift+Enter', 'new line'],
  ['Escape', 'stop the answer'],
  ['Ctrl+N', 'new chat'],
  ['Ctrl+K', 'search history'],
] as const;

export const SHORTCUTS_HELP = `Keyboard shortcuts: ${SHORTCUTS.map(([keys, what]) => `${keys} ${what}`).join(' · ')}`;

export interface ComposerProps {
  text: string;
  attachments: LocalFile[];
  busy: boolean;
  sending: boolean;
  verified: boolean;
  onText: (text: string) => void;
  onAttach: (files: LocalFile[]) => void;
  onRemove: (file: LocalFile) => void;
  onSend: () => void;
  onStop: () => void;
  onVerified: () => void;
}

export const Composer = forwardRef<HTMLTextAreaElement, ComposerProps>(function Composer(props, textRef) {
  const { text, attachments, busy, sending, verified, onText, onAttach, onRemove, onSend, onStop, onVerified } = props;
  const picker = useRef<HTMLInputElement>(null);
  const empty = !text.trim() && attachments.length === 0;
  return (
    <div className="chat-composer" data-testid="composer">
      {!verified ? (
        <div className="composer-verify" data-testid="verify-box">
          <strong>Verify you're human</strong>
          <span>Complete the quick check to start chatting with Velmora Agent.</span>
          <HumanVerification onToken={(token) => token && onVerified()} />
        </div>
      ) : null}
      {attachments.length ? (
        <ul className="composer-chips" aria-label="Attached files">
          {attachments.map((file) => (
            <li key={`${file.name}-${file.size}`} className="attachment-chip" data-testid="attachment-chip">
              <Paperclip size={13} aria-hidden="true" />
              <span className="attachment-name">{file.name}</span>
              <span className="attachment-size">{formatFileSize(file.size)}</span>
              <button
                type="button"
                className="chip-remove"
                title="Remove"
                aria-label={`Remove ${file.name}`}
                onClick={() => onRemove(file)}
              >
                <X size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="composer-row">
        <button
          type="button"
          className="btn btn-ghost btn-icon composer-attach"
          title="Attach files"
          aria-label="Attach files"
          disabled={busy}
          onClick={() => picker.current?.click()}
        >
          <Paperclip size={18} aria-hidden="true" />
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          data-testid="file-input"
          onChange={(event) => {
            const files = Array.from(event.target.files ?? []);
            event.target.value = '';
            if (files.length) onAttach(files);
          }}
        />
        <textarea
          ref={textRef}
          className="composer-text"
          rows={1}
          placeholder="Message Velmora... (drag files here)"
          aria-label="Message Velmora"
          value={text}
          // Read-only rather than disabled while an answer runs: a disabled field drops the keyboard
          // focus, and the user would have to click back into it for the next question.
          readOnly={sending}
          aria-disabled={sending || undefined}
          onChange={(event) => onText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              if (!sending) onSend();
            }
          }}
          data-testid="composer-text"
        />
        {busy ? (
          <button
            type="button"
            className="btn btn-primary btn-icon composer-send"
            title="Stop"
            aria-label="Stop"
            onClick={onStop}
            data-testid="stop-button"
          >
            <Square size={16} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-primary btn-icon composer-send"
            title="Send"
            aria-label="Send"
            disabled={!verified || empty}
            onClick={(event) => {
              const field = event.currentTarget.closest('.composer-row')?.querySelector('textarea');
              onSend();
              // The Send button gives way to Stop; the next question is typed where this one was.
              field?.focus();
            }}
            data-testid="send-button"
          >
            <Send size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="composer-foot">
        <span>Answers come from your live workspace. External actions require approval.</span>
        <span
          className="composer-help"
          role="img"
          tabIndex={0}
          title={SHORTCUTS_HELP}
          aria-label={SHORTCUTS_HELP}
          data-testid="shortcut-help"
        >
          <Keyboard size={14} aria-hidden="true" />
        </span>
      </div>
    </div>
  );
});
