// Saved reports: the service's report store (documents holding the report as structured JSON,
// turned into Markdown here) and the legacy list kept in the `agent_reports` setting, whose
// entries already hold Markdown. Listing merges both newest first; deleting goes to the store
// or rewrites the legacy list. Page-thread only; nothing is cached.
import { apiDelete, apiGet, getSetting, setSetting } from '../services/api';
import { isRecord } from '../services/values';
import { currentUserId, organisationIdFor } from '../services/workspace';

export const LEGACY_KEY = 'agent_reports';
export const DEFAULT_TITLE = 'Velmora report';
export const NO_CONTENT = 'No report content was saved.';
export const SIGN_IN_TO_VIEW = 'Sign in to view your reports.';
export const SIGN_IN_TO_DELETE = 'Sign in to delete this report.';
export const LOAD_FAILED = 'Failed to load reports';
export const DELETE_FAILED = 'Failed to delete the report';
export const LIST_LIMIT = 100;
const TABLE_ROW_LIMIT = 100;
const LIST_ITEM_LIMIT = 20;
const PREVIEW_LENGTH = 220;

export const NEW_REPORT_REQUEST =
  'Create a business report from my live workspace data. First inspect the available sources and decide the most useful metrics, trends, anomalies, and recommendations. Show the report in chat and save it to Reports when complete. Ask me a concise question only if you need a decision before proceeding.';

export interface Report {
  id: string;
  title: string;
  period: string;
  /** Markdown. */
  content: string;
  createdAt: string;
  legacy?: true;
  /** The body's chart components, drawn beside the Markdown (which has no form for them); absent when none. */
  charts?: Record<string, unknown>[];
}

/** The chart components of a report body (a JSON object or its text); empty for Markdown bodies. */
export function reportCharts(body: unknown): Record<string, unknown>[] {
  let value = body;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (!isRecord(value) || !Array.isArray(value.components)) return [];
  return value.components.filter((component): component is Record<string, unknown> => isRecord(component) && component.type === 'chart');
}

type Body = Record<string, unknown>;

function text(value: unknown): string {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);
}

/** The first member that is truthy; texts as they are. */
function first(record: Body, names: string[]): unknown {
  for (const name of names) if (record[name]) return record[name];
  return undefined;
}

function bullets(list: unknown[], pick: (entry: Body) => unknown): string[] {
  return list.slice(0, LIST_ITEM_LIMIT).map((entry) => {
    if (typeof entry === 'string') return `- ${entry}`;
    const picked = isRecord(entry) ? pick(entry) : undefined;
    return `- ${picked ? text(picked) : JSON.stringify(entry)}`;
  });
}

function componentLines(component: Body): string[] {
  const type = component.type;
  if (type === 'metric') {
    const value = component.value === undefined || component.value === null ? '—' : text(component.value);
    return [`### ${text(component.title) || 'Metric'}`, `**${value}**`, text(component.description), ''];
  }
  if (type === 'text' || type === 'alert' || type === 'status') {
    const title = text(component.title) || (type === 'alert' ? 'Alert' : 'Finding');
    return [`### ${title}`, text(first(component, ['content', 'description', 'message'])), ''];
  }
  if (type === 'table' && Array.isArray(component.columns)) {
    const columns = component.columns.map(text);
    const rows = Array.isArray(component.rows) ? component.rows.slice(0, TABLE_ROW_LIMIT) : [];
    // A bar or a line break inside a name or a value would end the cell or the row.
    const cell = (value: unknown) =>
      text(value)
        .replace(/\|/g, '\\|')
        .replace(/\s*[\r\n]+\s*/g, ' ');
    return [
      `### ${text(component.title) || 'Details'}`,
      `| ${columns.map(cell).join(' | ')} |`,
      `| ${columns.map(() => '---').join(' | ')} |`,
      ...rows.map((row) => `| ${columns.map((column) => cell(isRecord(row) ? row[column] : undefined)).join(' | ')} |`),
      '',
    ];
  }
  return [];
}

/** The report as Markdown: a text body that is not JSON is already Markdown. */
export function reportToMarkdown(body: unknown, title: string, period: string): string {
  let value = body;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return value as string;
    }
  }
  if (!isRecord(value)) return NO_CONTENT;
  const lines = [`# ${text(value.title) || title}`, '', `_${text(value.period) || period}_`, ''];
  if (value.summary) lines.push(text(value.summary), '');
  if (Array.isArray(value.components)) {
    for (const component of value.components) if (isRecord(component)) lines.push(...componentLines(component));
  }
  if (Array.isArray(value.insights) && value.insights.length > 0) {
    lines.push('## Key insights', ...bullets(value.insights, (e) => first(e, ['title', 'description'])), '');
  }
  if (Array.isArray(value.recommendations) && value.recommendations.length > 0) {
    lines.push('## Recommended next steps', ...bullets(value.recommendations, (e) => first(e, ['text', 'title'])), '');
  }
  return lines.join('\n').trim();
}

export function normaliseReport(document: unknown): Report {
  const d = isRecord(document) ? document : {};
  const period = d.period ? text(d.period) : '';
  const title = d.title ? text(d.title) : DEFAULT_TITLE;
  const id = first(d, ['$id', 'id']);
  const body = d.report_json ?? d.reportJson ?? d;
  const createdAt = first(d, ['created_at', 'createdAt', '$createdAt']);
  const report: Report = {
    id: id === undefined ? '' : text(id),
    title,
    period,
    content: reportToMarkdown(body, title, period),
    createdAt: createdAt === undefined ? new Date().toISOString() : text(createdAt),
  };
  const charts = reportCharts(body);
  if (charts.length) report.charts = charts;
  return report;
}

/** The download's file name: the title as lower-case words joined by hyphens, then ".md". */
export function reportFileName(title: string | undefined): string {
  const stem = (title ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');
  return `${stem || 'report'}.md`;
}

/** The card's preview: the Markdown without its marks, on one line, 220 characters at most. */
export function reportPreview(content: string): string {
  // Underscores that open or close emphasis go too (the period line is in italics); those inside
  // a word, as in temp_max, stay.
  return content
    .replace(/[#*`>|-]/g, ' ')
    .replace(/(^|\s)_+|_+(?=\s|$)/g, '$1 ')
    .replace(/\s+/g, ' ')
    .slice(0, PREVIEW_LENGTH);
}

function timeOf(report: Report): number {
  const ms = Date.parse(report.createdAt);
  return Number.isNaN(ms) ? 0 : ms;
}

async function identity(): Promise<{ userId: string; organisationId?: string }> {
  const [userId, organisationId] = await Promise.all([currentUserId(), organisationIdFor()]);
  return organisationId ? { userId, organisationId } : { userId };
}

/** The service reports followed by the legacy entries they do not shadow, newest first. */
export async function loadReports(): Promise<Report[]> {
  const scope = await identity();
  if (!scope.userId) throw new Error(SIGN_IN_TO_VIEW);
  const query = new URLSearchParams({ userId: scope.userId });
  if (scope.organisationId) query.append('organisationId', scope.organisationId);
  query.append('limit', String(LIST_LIMIT));
  const [listing, legacy] = await Promise.all([
    apiGet<unknown>(`/reports?${query.toString()}`),
    getSetting<unknown>(LEGACY_KEY, scope, []).catch(() => []),
  ]);
  const documents = isRecord(listing) && Array.isArray(listing.documents) ? listing.documents : [];
  const reports = documents.map(normaliseReport);
  const serviceIds = new Set(reports.map((r) => r.id));
  if (Array.isArray(legacy)) {
    for (const entry of legacy) {
      if (!isRecord(entry) || serviceIds.has(text(entry.id))) continue;
      reports.push({
        id: text(entry.id),
        title: text(entry.title) || DEFAULT_TITLE,
        period: text(entry.period),
        content: text(entry.content),
        createdAt: text(entry.createdAt),
        legacy: true,
      });
    }
  }
  return reports
    .map((report, index) => ({ report, index }))
    .sort((a, b) => timeOf(b.report) - timeOf(a.report) || a.index - b.index)
    .map((e) => e.report);
}

export async function deleteReport(report: Report): Promise<void> {
  if (!report.legacy) {
    await apiDelete(`/reports/${encodeURIComponent(report.id)}`);
    return;
  }
  const scope = await identity();
  if (!scope.userId) throw new Error(SIGN_IN_TO_DELETE);
  const list = await getSetting<unknown>(LEGACY_KEY, scope, [], true);
  const kept = Array.isArray(list) ? list.filter((entry) => !(isRecord(entry) && text(entry.id) === report.id)) : [];
  await setSetting(LEGACY_KEY, kept, scope);
}
