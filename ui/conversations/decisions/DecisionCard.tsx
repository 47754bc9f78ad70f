// The decision the service put to the user: its question, one button per option and, where the
// service allows it, an answer in the user's own words.
import { useState } from 'react';
import { CANCEL_OPTION_ID, type Decision } from './decisionTypes';

export interface DecisionCardProps {
  decision: Decision;
  busy: boolean;
  onChoose: (id: string, label: string) => void;
  onDismiss: () => void;
}

export function DecisionCard({ decision, busy, onChoose, onDismiss }: DecisionCardProps) {
  const [text, setText] = useState('');
  const reply = () => {
    const answer = text.trim();
    if (!answer || busy) return;
    setText('');
    onChoose(answer, answer);
  };
  return (
    <section className="chat-card decision-card" data-testid="decision-card" aria-label="Needs your decision">
      <div className="chat-card-head">
        <span className="chat-card-caption">Needs your decision</span>
        <button type="button" className="btn btn-ghost btn-small" title="Dismiss" aria-label="Dismiss decision" onClick={onDismiss}>
          ×
        </button>
      </div>
      <p className="decision-question">{decision.question}</p>
      {decision.detail ? <p className="decision-detail">{decision.detail}</p> : null}
      <div className="decision-options">
        {(decision.options ?? []).map((option, index) => {
          const classes = ['decision-option'];
          if (index === 0) classes.push('decision-option-first');
          if (option.id === CANCEL_OPTION_ID) classes.push('decision-option-cancel');
          return (
            <button
              key={option.id}
              type="button"
              className={classes.join(' ')}
              disabled={busy}
              onClick={() => onChoose(option.id, option.label)}
            >
              <span className="decision-option-label">{option.label}</span>
              {option.description ? <span className="decision-option-description">{option.description}</span> : null}
            </button>
          );
        })}
      </div>
      {decision.allowFreeText ? (
        <div className="decision-free">
          <input
            className="input"
            placeholder="Or tell me what you'd prefer…"
            aria-label="Answer in your own words"
            value={text}
            disabled={busy}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey) {
                event.preventDefault();
                reply();
              }
            }}
          />
          <button type="button" className="btn btn-primary" disabled={busy || !text.trim()} onClick={reply}>
            Reply
          </button>
        </div>
      ) : null}
    </section>
  );
}
