// The decision gate's rules, apart from the chat screen that applies them: when a send must ask
// the decision service first, which files an execution request needs, and whether they may be
// kept. Pure functions; the chat controller owns the state they read.
import type { LocalFile } from '../agentStream';
import { hasActionWord } from './actionWords';
import type { ConversationState, ExecutionRequest } from './decisionTypes';

export const DECISION_UNAVAILABLE = 'The decision service is unavailable right now. Please try again.';
export const CANCELLED_TEXT = 'Cancelled — nothing was saved or changed.';

export function reattachNotice(names: string[]): string {
  return `Please re-attach ${names.join(', ')} to continue.`;
}

export interface GateInput {
  regenerate?: boolean;
  skipGate?: boolean;
  askOnly?: boolean;
  question: string;
  fileCount: number;
  decisionPending: boolean;
  pendingFileCount: number;
  mode: string;
}

export function gateApplies(input: GateInput): boolean {
  if (input.regenerate || input.skipGate || input.askOnly) return false;
  return (
    input.fileCount > 0 || input.decisionPending || input.pendingFileCount > 0 || (input.mode === 'agent' && hasActionWord(input.question))
  );
}

export function filesByName(files: readonly LocalFile[]): Map<string, LocalFile> {
  return new Map(files.map((file) => [file.name, file]));
}

/**
 * The files an execution request sends: its required names looked up among the pending files,
 * else among the given ones; names found nowhere are dropped, and when none is found the given
 * files stay.
 */
export function sendFilesFor(
  request: ExecutionRequest | null | undefined,
  pending: ReadonlyMap<string, LocalFile>,
  files: readonly LocalFile[],
): LocalFile[] {
  const required = request?.files_required ?? [];
  if (!required.length) return [...files];
  const given = filesByName(files);
  const found = required.map((name) => pending.get(name) ?? given.get(name)).filter((file): file is LocalFile => !!file);
  return found.length ? found : [...files];
}

/** The files a chosen option goes on with, and the required names that are no longer pending. */
export function choiceFiles(
  request: ExecutionRequest,
  pending: ReadonlyMap<string, LocalFile>,
): { files: LocalFile[]; missing: string[] | null } {
  const required = request.files_required ?? [];
  if (!required.length) return { files: [...pending.values()], missing: null };
  const files = required.map((name) => pending.get(name)).filter((file): file is LocalFile => !!file);
  return { files, missing: files.length < required.length ? required : null };
}

/** Files may be kept when the user chose more than this conversation, or the request says where. */
export function uploadFlagFor(state: ConversationState | null | undefined, request: ExecutionRequest | null | undefined): boolean {
  const usage = state?.selected_options?.usage;
  if (usage !== undefined && usage !== null && usage !== 'conversation') return true;
  const contexts = request?.contexts ?? [];
  return contexts.includes('organisational') || contexts.includes('knowledge');
}

export function isDenied(state: ConversationState | null | undefined): boolean {
  return state?.approval_state === 'denied';
}

export function hasUnresolvedQuestions(state: ConversationState | null | undefined): boolean {
  return Array.isArray(state?.unresolved_questions) && state.unresolved_questions.length > 0;
}
