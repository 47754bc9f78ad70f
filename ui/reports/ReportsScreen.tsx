// The reports screen at /reports: saved reports of the service and of the legacy list as cards,
// a viewer over the whole window with the report drawn as Markdown, the Markdown download,
// delete, and the hand-over to the chat for a new report.
import '../../assets/styles/answers.css';
import { Download, Eye, FileText, Loader2, Sparkles, Trash2, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useOpenChat } from '../components/handOver';
import { downloadText } from '../components/download';
import { ScreenHeader } from '../components/ScreenHeader';
import { LoadingLine, WarningBox } from '../components/StatusLines';
import { MarkdownDocument, RichBlocks } from '../conversations';
import { NEW_REPORT_REQUEST, reportFileName, reportPreview, type Report } from './reports';
import { useReports } from './useReports';

export const REPORT_TEXTS = {
  heading: 'Reports',
  subtitle: 'Review saved reports or ask Velmora to create one in chat.',
  create: 'Create with Velmora',
  loading: 'Loading reports...',
  emptyTitle: 'No saved reports yet',
  emptyBody: 'Ask Velmora in chat to analyze your data and create a report.',
  view: 'View report',
  download: 'Download Markdown',
  delete: 'Delete report',
  markdown: 'Markdown',
  close: 'Close',
} as const;

export const MARKDOWN_TYPE = 'text/markdown;charset=utf-8';

/** The report's own headings sit below the viewer's title (an h2). */
const REPORT_BODY_HEADING_TOP = 3;

function when(report: Report): string {
  const date = new Date(report.createdAt);
  return Number.isNaN(date.getTime()) ? report.createdAt : date.toLocaleString();
}

export function downloadReport(report: Report): void {
  downloadText(reportFileName(report.title), report.content, MARKDOWN_TYPE);
}

function ReportViewer({ report, onClose }: { report: Report; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div
      className="viewer-backdrop"
      data-testid="report-viewer"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="viewer-panel" role="dialog" aria-modal="true" aria-labelledby="report-viewer-title" tabIndex={-1} ref={panel}>
        <header className="viewer-head">
          <div className="viewer-title-block">
            <h2 id="report-viewer-title" className="viewer-title" data-testid="report-viewer-title">
              {report.title}
            </h2>
            <p className="viewer-meta">{when(report)}</p>
          </div>
          <button type="button" className="btn btn-secondary" onClick={() => downloadReport(report)} data-testid="report-viewer-download">
            <Download size={16} aria-hidden="true" /> {REPORT_TEXTS.markdown}
          </button>
          <button
            type="button"
            className="btn btn-icon btn-ghost"
            onClick={onClose}
            title={REPORT_TEXTS.close}
            aria-label={REPORT_TEXTS.close}
            data-testid="report-viewer-close"
          >
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="viewer-body" data-testid="report-viewer-body">
          <MarkdownDocument text={report.content} headingTop={REPORT_BODY_HEADING_TOP} />
          {report.charts && report.charts.length > 0 && (
            <div className="viewer-charts" data-testid="report-charts">
              <RichBlocks response={{ components: report.charts }} headingLevel={REPORT_BODY_HEADING_TOP} />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function ReportCard({
  report,
  deleting,
  onView,
  onDelete,
}: {
  report: Report;
  deleting: boolean;
  onView: () => void;
  onDelete: () => void;
}) {
  return (
    <li className="report-card" data-testid="report-card" data-id={report.id}>
      <div className="report-card-head">
        <FileText size={18} aria-hidden="true" className="report-card-icon" />
        <div className="report-card-title-block">
          <h2 className="report-card-title" data-testid="report-title">
            {report.title}
          </h2>
          <p className="report-card-meta">
            {when(report)}
            {report.period ? ` · ${report.period}` : ''}
          </p>
        </div>
        <div className="report-card-actions">
          <button
            type="button"
            className="btn btn-icon btn-ghost"
            title={REPORT_TEXTS.view}
            aria-label={REPORT_TEXTS.view}
            onClick={onView}
            data-testid="report-view"
          >
            <Eye size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="btn btn-icon btn-ghost"
            title={REPORT_TEXTS.download}
            aria-label={REPORT_TEXTS.download}
            onClick={() => downloadReport(report)}
            data-testid="report-download"
          >
            <Download size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="btn btn-icon btn-ghost"
            title={REPORT_TEXTS.delete}
            aria-label={REPORT_TEXTS.delete}
            onClick={onDelete}
            disabled={deleting}
            data-testid="report-delete"
          >
            {deleting ? <Loader2 size={16} className="spinner" aria-hidden="true" /> : <Trash2 size={16} aria-hidden="true" />}
          </button>
        </div>
      </div>
      <p className="report-card-preview" data-testid="report-preview">
        {reportPreview(report.content)}
      </p>
    </li>
  );
}

export function ReportsScreen() {
  const state = useReports();
  const openChat = useOpenChat();
  const { reports, loading, error } = state;
  return (
    <section className="screen reports-screen" data-testid="screen">
      <ScreenHeader
        icon={<FileText size={22} aria-hidden="true" />}
        title={REPORT_TEXTS.heading}
        subtitle={REPORT_TEXTS.subtitle}
        loading={loading}
        onRefresh={state.refresh}
        refreshTestId="reports-refresh"
      >
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => openChat(`/?q=${encodeURIComponent(NEW_REPORT_REQUEST)}`)}
          data-testid="reports-create"
        >
          <Sparkles size={16} aria-hidden="true" /> {REPORT_TEXTS.create}
        </button>
      </ScreenHeader>

      {error && <WarningBox testId="reports-error">{error}</WarningBox>}
      {loading && reports.length === 0 && <LoadingLine testId="reports-loading">{REPORT_TEXTS.loading}</LoadingLine>}
      {!loading && !error && reports.length === 0 && (
        <div className="empty-card" data-testid="reports-empty">
          <FileText size={28} aria-hidden="true" />
          <p className="empty-card-title">{REPORT_TEXTS.emptyTitle}</p>
          <p className="empty-card-body">{REPORT_TEXTS.emptyBody}</p>
        </div>
      )}

      <ul className="report-list" data-testid="report-list">
        {reports.map((report) => (
          <ReportCard
            key={`${report.legacy ? 'legacy' : 'store'}:${report.id}`}
            report={report}
            deleting={state.deletingId === report.id}
            onView={() => state.view(report)}
            onDelete={() => void state.remove(report)}
          />
        ))}
      </ul>

      {state.viewing && <ReportViewer report={state.viewing} onClose={state.close} />}
    </section>
  );
}
