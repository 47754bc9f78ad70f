// A question the agent asked while answering: a plain question or a confirmation with option
// buttons, or the secure setup card when it asks for an integration's connection details.
import type { ReactNode } from 'react';
import type { Interaction } from './decisionTypes';

export interface InteractionCardProps {
  interaction: Interaction;
  onAnswer: (text: string) => void;
  /** The secure setup card, given the question and the prefilled values. */
  renderSetup: (question: string, initial: Record<string, unknown>) => ReactNode;
}

export function InteractionCard({ interaction, onAnswer, renderSetup }: InteractionCardProps) {
  if (interaction.kind === 'integration_setup' && interaction.integration && typeof interaction.integration === 'object') {
    return <>{renderSetup(interaction.question, interaction.integration)}</>;
  }
  const options = Array.isArray(interaction.options) ? interaction.options : [];
  return (
    <section className="chat-card interaction-card" data-testid="interaction-card" aria-label="Question from Velmora">
      <span className="chat-card-caption">{interaction.kind === 'approval' ? 'Confirmation needed' : 'A quick question'}</span>
      <p className="decision-question">{interaction.question}</p>
      {options.length ? (
        <div className="interaction-options">
          {options.map((option, index) => (
            <button key={`${option}-${index}`} type="button" className="btn btn-secondary" onClick={() => onAnswer(String(option))}>
              {String(option)}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
