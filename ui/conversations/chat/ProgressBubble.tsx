// The live progress of a running answer: the plan, one row per tool, the findings so far and the
// current step with the seconds since the wait began.
import { Spinner } from '../../components/Spinner';
import type { ChatMode, Finding, Plan, ToolProgress } from './chatTypes';
import { useElapsedSeconds } from './useChat';

// A tool that ended: completed, or completed without success.
const FINISHED = new Set(['completed', 'failed', 'error']);

export interface ProgressBubbleProps {
  mode: ChatMode;
  plan: Plan | null;
  progress: Record<string, ToolProgress>;
  findings: Finding[];
  evaluating: boolean;
  activeTools: string[];
  thinking: boolean;
  answerStart: number | null;
}

function statusLine({ evaluating, activeTools, thinking }: Pick<ProgressBubbleProps, 'evaluating' | 'activeTools' | 'thinking'>) {
  if (evaluating) return 'Understanding your request...';
  if (activeTools.length) return `Working: ${activeTools.join(', ')}`;
  if (thinking) return 'Thinking...';
  return 'Working...';
}

function severityClass(severity: string | undefined): string {
  if (severity === 'high') return 'finding-high';
  if (severity === 'medium') return 'finding-medium';
  return 'finding-other';
}

export function ProgressBubble(props: ProgressBubbleProps) {
  const { mode, plan, progress, findings, answerStart } = props;
  const seconds = useElapsedSeconds(answerStart);
  const tools = Object.entries(progress);
  return (
    <div className="chat-entry chat-entry-assistant" data-testid="progress-bubble">
      <div className="chat-avatar chat-avatar-assistant" aria-hidden="true">
        V
      </div>
      <div className="chat-bubble chat-progress">
        <div className="chat-name">
          Velmora{mode === 'agent' ? ' · investigating' : ''}
          {plan && plan.tools.length ? (
            <span className="chat-plan" data-testid="progress-plan">
              {' '}
              {plan.tools.length} capabilities available
              {plan.maxIterations ? ` · up to ${plan.maxIterations} steps` : ''}
            </span>
          ) : null}
        </div>
        {tools.length ? (
          <ul className="progress-rows" data-testid="progress-rows">
            {tools.map(([tool, entry]) => {
              const done = FINISHED.has(entry.status ?? '');
              const mark = done ? (entry.ok === false ? '✕' : '✓') : '●';
              return (
                <li key={tool} className={done ? (entry.ok === false ? 'progress-failed' : 'progress-done') : 'progress-running'}>
                  <span className="progress-mark" aria-hidden="true">
                    {mark}
                  </span>
                  <span className="progress-tool">{tool}</span>
                  <span className="progress-time">
                    {done ? (typeof entry.elapsedMs === 'number' ? `${entry.elapsedMs}ms` : '') : 'running…'}
                  </span>
                </li>
              );
            })}
          </ul>
        ) : null}
        {findings.length ? (
          <div className="progress-findings" data-testid="progress-findings">
            {findings.map((finding) => (
              <span key={finding.title} className={`finding-chip ${severityClass(finding.severity)}`}>
                {finding.title}
              </span>
            ))}
          </div>
        ) : null}
        <div className="progress-status" data-testid="progress-status">
          <Spinner size={14} />
          <span>
            {statusLine(props)} · {seconds}s
          </span>
        </div>
      </div>
    </div>
  );
}
