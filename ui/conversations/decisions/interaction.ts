// Interactions from the agent's "interaction.required" event. One from a completion or a stored
// message is used as it came.
import type { Interaction, InteractionKind } from './decisionTypes';

export const DEFAULT_INTERACTION_QUESTION = 'What would you like me to do next?';
export const MAX_INTERACTION_OPTIONS = 8;

const KINDS: readonly InteractionKind[] = ['integration_setup', 'approval', 'text', 'choice'];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function optionText(option: unknown): string {
  if (typeof option === 'string') return option;
  if (isRecord(option)) {
    const label = option.label ?? option.text ?? option.name;
    if (typeof label === 'string') return label;
    return JSON.stringify(option);
  }
  return String(option);
}

export function interactionFromEvent(payload: Record<string, unknown>): Interaction {
  const kind = KINDS.includes(payload.kind as InteractionKind) ? (payload.kind as InteractionKind) : 'choice';
  const question = typeof payload.question === 'string' && payload.question.trim() ? payload.question : DEFAULT_INTERACTION_QUESTION;
  const options = Array.isArray(payload.options) ? payload.options.slice(0, MAX_INTERACTION_OPTIONS).map(optionText) : [];
  const interaction: Interaction = { kind, question, options };
  if (isRecord(payload.integration)) interaction.integration = payload.integration;
  return interaction;
}

/** An interaction as stored or completed, or none when the value is not one. */
export function interactionOf(value: unknown): Interaction | null {
  if (!isRecord(value)) return null;
  return value as unknown as Interaction;
}
