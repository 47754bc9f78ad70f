// The words that make an agent-mode question pass the decision gate before anything runs: each
// names something that writes, sends or changes data.

export const ACTION_WORDS = [
  'import',
  'ingest',
  'save',
  'store',
  'upload',
  'delete',
  'remove',
  'update',
  'edit',
  'rename',
  'change',
  'create',
  'add',
  'insert',
  'write',
  'send',
  'post',
  'publish',
  'schedule',
  'sync',
  'connect',
  'disconnect',
  'run',
  'generate',
  'build',
  'refresh',
  'move',
  'merge',
  'convert',
  'export',
  'download',
] as const;

// Whole words only: "address" holds "add" but is no action. Letters, digits and the underscore
// count as word characters, so "re-run" still names "run".
const ACTION_PATTERN = new RegExp(`(?<![\\p{L}\\p{N}_])(?:${ACTION_WORDS.join('|')})(?![\\p{L}\\p{N}_])`, 'iu');

export function hasActionWord(text: string): boolean {
  return ACTION_PATTERN.test(text);
}
