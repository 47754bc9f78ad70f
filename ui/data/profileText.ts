// What a profile becomes in words: the text that travels with an agent request instead of the
// raw rows, the question offered for a field, and a guess of the kind of business data from the
// header names. Pure; any thread.
import type { DatasetProfile, FieldKind, FieldProfile } from './profile';

export const PROFILE_TEXT_FIELDS = 60;
export const PROFILE_TEXT_CHARS = 8000;

/** "—" for a missing or non-finite figure; large figures grouped in the user's locale. */
export function formatStatistic(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  if (Math.abs(value) >= 1000) return value.toLocaleString(undefined, { maximumFractionDigits: 2 });
  const rounded = Math.round(value * 100) / 100;
  return String(rounded === 0 ? 0 : rounded); // never "-0"
}

export interface DescribeOptions {
  /** Attached only for this question, not saved. */
  temporary?: boolean;
  fileName?: string;
  storedRows?: number;
  integrationId?: string;
  aiFeed?: boolean;
  knowledge?: boolean;
}

function fieldLine(field: FieldProfile): string {
  let line = `- ${field.name} [${field.kind}]`;
  if (field.kind === 'number') {
    line += ` min=${formatStatistic(field.min)} max=${formatStatistic(field.max)} mean=${formatStatistic(field.mean)} sum=${formatStatistic(field.sum)}`;
  } else if (field.kind === 'date') {
    line += ` from=${field.first ?? '—'} to=${field.last ?? '—'}`;
  } else {
    line += ` distinct=${field.distinct}`;
  }
  if (field.top.length > 0) {
    line += `; top: ${field.top
      .slice(0, 3)
      .map((t) => `${t.value} (${t.count})`)
      .join(', ')}`;
  }
  return line;
}

/** The profile as text for the agent: at most 60 field lines and 8,000 characters (plus the cut mark). */
export function describeProfile(profile: DatasetProfile, options: DescribeOptions = {}): string {
  const { temporary = false } = options;
  const lines: string[] = [];
  lines.push(
    temporary
      ? `Attached file (temporary analysis only — NOT saved): ${options.fileName || profile.sourceName}`
      : `Imported dataset (already saved — do not import it again): ${profile.sourceName}`,
  );
  const stored = options.storedRows !== undefined ? ` (${options.storedRows} stored for querying)` : '';
  lines.push(`Rows: ${profile.rowCount}${stored}; fields: ${profile.headers.length}`);
  if (options.integrationId) lines.push(`Integration id: ${options.integrationId}`);
  if (options.aiFeed !== undefined) {
    lines.push(`AI Feed: ${options.aiFeed ? 'on' : 'off'}; AI Knowledge: ${options.knowledge ? 'indexed' : 'not indexed'}`);
  }
  lines.push('Field profile:');
  for (const field of profile.fields.slice(0, PROFILE_TEXT_FIELDS)) lines.push(fieldLine(field));
  if (profile.fields.length > PROFILE_TEXT_FIELDS) lines.push(`… ${profile.fields.length - PROFILE_TEXT_FIELDS} more fields`);
  const sample = profile.preview.slice(0, temporary ? 5 : 3);
  if (sample.length > 0) {
    lines.push(`Sample rows (first ${sample.length}):`);
    for (const row of sample) lines.push(JSON.stringify(row));
  }
  lines.push(
    temporary
      ? 'Rules: answer from this profile and the sample rows; never print the full dataset or raw rows; do not save, upload or import this file unless the user explicitly asks to.'
      : 'Rules: answer from this profile; never print the full dataset or raw rows; do not create a report unless the user explicitly asks for one.',
  );
  const text = lines.join('\n');
  return text.length > PROFILE_TEXT_CHARS ? `${text.slice(0, PROFILE_TEXT_CHARS)}\n…` : text;
}

const QUESTION_PARTS: Record<FieldKind, [string, string]> = {
  number: ['analyse ', ': distribution, min/max/average, and any outliers. Do not print the dataset.'],
  date: ['show the trend over ', '. Do not print the dataset.'],
  boolean: ['break down ', ' by value. Do not print the dataset.'],
  text: ['show the top values and counts for ', ' and what stands out. Do not print the dataset.'],
};

/** The question offered when the user clicks a field of an imported file. */
export function fieldQuestion(profile: Pick<DatasetProfile, 'sourceName'>, field: Pick<FieldProfile, 'name' | 'kind'>): string {
  const [before, after] = QUESTION_PARTS[field.kind] ?? QUESTION_PARTS.text;
  return `In ${profile.sourceName}, ${before}"${field.name}"${after}`;
}

const DOMAINS: readonly [string, readonly string[]][] = [
  ['sales transactions', ['order', 'revenue', 'invoice', 'sales', 'customer', 'amount', 'total', 'quantity', 'product', 'sku']],
  ['financial records', ['account', 'debit', 'credit', 'balance', 'ledger', 'expense', 'tax', 'payment', 'budget']],
  ['inventory or stock data', ['stock', 'warehouse', 'inventory', 'item', 'supplier', 'reorder', 'units']],
  ['people or HR data', ['employee', 'staff', 'department', 'salary', 'role', 'hire', 'leave', 'manager']],
  ['marketing or campaign data', ['campaign', 'click', 'impression', 'channel', 'lead', 'conversion', 'spend']],
  ['customer support data', ['ticket', 'case', 'issue', 'priority', 'resolution', 'sla']],
  ['logistics or delivery data', ['shipment', 'delivery', 'carrier', 'tracking', 'route', 'dispatch']],
];

/** The kind of business data the headers suggest (most keywords found as substrings), or null. */
export function guessDataDomain(headers: readonly string[]): string | null {
  const text = headers.join(' ').toLowerCase();
  let best: string | null = null;
  let bestScore = 0;
  for (const [label, keywords] of DOMAINS) {
    const score = keywords.filter((keyword) => text.includes(keyword)).length;
    if (score > bestScore) {
      best = label;
      bestScore = score;
    }
  }
  return best;
}
