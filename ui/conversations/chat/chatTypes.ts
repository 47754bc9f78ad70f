// The chat screen's message and the texts it shows on its own behalf.
import type { MessageSource } from '../chatMessage';

export type { ChatMessage, MessageSource } from '../chatMessage';

export type ChatMode = 'agent' | 'chat';

export interface ToolProgress {
  status?: string;
  ok?: boolean;
  elapsedMs?: number;
}

export interface Finding {
  title: string;
  severity?: string;
  status?: string;
  tool?: string;
}

export interface Plan {
  tools: unknown[];
  maxIterations?: number;
}

export const DEFAULT_SUGGESTIONS = [
  'How many orders did we have last month?',
  'Summarise my data sources',
  'Create a report from my latest sales data',
  "What's our plan and billing status?",
  'Invite a team member by email',
];

export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const MAX_FINDINGS = 5;
export const INCOMPLETE_ANSWER = "I couldn't produce a complete response. Please try again.";
export const STOPPED = 'Stopped.';
export const LOAD_FAILED = 'Could not load this conversation';
export const INSPECT_FILES_PROMPT = 'Inspect the attached file(s). Do not save or import them; just tell me what they contain.';
export const HELP_PROMPT = 'What would you like me to help you with?';
export { HUMAN_VERIFIED_KEY as VERIFIED_KEY } from '../../accounts';

export function tooLargeNotice(name: string): string {
  return `${name} is larger than 20 MB`;
}

export function integrationSavedPrompt(name: string): string {
  return (
    `I saved the secure configuration for ${name}. Do not repeat any credentials. ` +
    'Tell me the safest next step to verify the connection and make its data available.'
  );
}

/** Source entries given as plain texts become objects named by that text. */
export function normaliseSources(sources: unknown): MessageSource[] | undefined {
  if (!Array.isArray(sources)) return undefined;
  return sources
    .map((entry): MessageSource | null => {
      if (typeof entry === 'string') return { name: entry };
      if (entry && typeof entry === 'object') {
        const { name, url } = entry as { name?: unknown; url?: unknown };
        const source: MessageSource = { name: typeof name === 'string' ? name : String(name ?? '') };
        if (typeof url === 'string') source.url = url;
        return source;
      }
      return null;
    })
    .filter((entry): entry is MessageSource => entry !== null);
}
