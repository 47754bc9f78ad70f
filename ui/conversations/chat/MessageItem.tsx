// One entry of the message list: avatar, name, the content (Markdown for the assistant, plain
// text for the user), sources, the dataset card, rich blocks and the usage footer.
import { Copy, ExternalLink } from 'lucide-react';
import { memo } from 'react';
import { PORTAL_URL } from '../../services/endpoints';
import { AnswerMarkdown } from '../AnswerMarkdown';
import { RichBlocks } from '../RichBlocks';
import type { ImportedItem } from './attachments';
import type { ChatMessage } from './chatTypes';
import { DatasetCard } from './DatasetCard';
import { plainTextOf } from './plainText';

export function usageLine(message: ChatMessage): string {
  const tokens = message.usage?.totalTokens;
  const parts: string[] = [];
  if (typeof tokens === 'number') parts.push(`${tokens.toLocaleString()} tokens`);
  if (typeof message.elapsedMs === 'number') parts.push(`${(message.elapsedMs / 1000).toFixed(1)}s`);
  return parts.join(' · ');
}

export interface MessageItemProps {
  message: ChatMessage;
  onAsk: (text: string) => void;
  askDisabled: boolean;
}

function copy(text: string) {
  try {
    void navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // Copy is a convenience; a refused clipboard changes nothing.
  }
}

export const MessageItem = memo(function MessageItem({ message, onAsk, askDisabled }: MessageItemProps) {
  const assistant = message.role === 'assistant';
  const avatarClass = message.error ? 'chat-avatar-error' : assistant ? 'chat-avatar-assistant' : 'chat-avatar-user';
  const footer = assistant ? usageLine(message) : '';
  return (
    <div
      className={`chat-entry ${assistant ? 'chat-entry-assistant' : 'chat-entry-user'}${message.error ? ' chat-entry-error' : ''}`}
      data-testid={assistant ? 'assistant-message' : 'user-message'}
    >
      <div className={`chat-avatar ${avatarClass}`} aria-hidden="true">
        {assistant ? 'V' : 'Y'}
      </div>
      <div className="chat-bubble">
        <div className="chat-name-row">
          <span className="chat-name">{assistant ? 'Velmora' : 'You'}</span>
          {assistant ? (
            <span className="chat-tools">
              <button type="button" className="chat-tool" onClick={() => copy(plainTextOf(message.content))}>
                <Copy size={13} aria-hidden="true" /> Copy
              </button>
              <button type="button" className="chat-tool" onClick={() => window.open(`${PORTAL_URL}/ai`, '_blank', 'noopener')}>
                <ExternalLink size={13} aria-hidden="true" /> Open in portal
              </button>
            </span>
          ) : null}
        </div>
        {assistant ? <AnswerMarkdown text={message.content} /> : <div className="chat-user-text">{message.content}</div>}
        {message.sources?.length ? (
          <div className="chat-sources" data-testid="message-sources">
            {message.sources.map((source, index) => (
              <span key={`${source.name}-${index}`} className="source-chip">
                {source.name}
              </span>
            ))}
          </div>
        ) : null}
        {message.datasetCard ? <DatasetCard item={message.datasetCard as ImportedItem} onAsk={onAsk} disabled={askDisabled} /> : null}
        {assistant && message.richResponse ? <RichBlocks response={message.richResponse} /> : null}
        {footer ? (
          <div className="chat-usage" data-testid="message-usage">
            {footer}
          </div>
        ) : null}
      </div>
    </div>
  );
});
