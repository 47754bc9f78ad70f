// A page of its own for the answer views, built into one script (buildAnswersHarness.ts): the
// hidden-input tests draw hostile answers, rich blocks and reports with it in Chromium and in the
// real window, and bench/answer_render.sh streams a long answer through it. Exposes
// window.__answers; draws into #root.
import '../../../assets/styles/app.css';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { AnswerMarkdown } from '../../../ui/conversations/AnswerMarkdown';
import { MarkdownDocument } from '../../../ui/conversations/markdownView';
import { RichBlocks } from '../../../ui/conversations/RichBlocks';
import type { RichResponse } from '../../../ui/conversations/richResponse';
import { reportToMarkdown } from '../../../ui/reports/reports';

let root: Root | null = null;

function mount(): Root {
  if (root) return root;
  // Inside the app's own page the harness draws into a container of its own.
  let host = document.getElementById('answers-root') ?? document.getElementById('root');
  if (!host) {
    host = document.createElement('div');
    host.id = 'root';
    document.body.appendChild(host);
  }
  root = createRoot(host);
  return root;
}

function show(node: React.ReactNode): void {
  flushSync(() => mount().render(<div className="harness">{node}</div>));
}

export interface StreamResult {
  frames: number[];
  pieces: number;
  ms: number;
}

/** The answer cut into pieces of `size` characters. */
function piecesOf(text: string, size: number): string[] {
  const pieces: string[] = [];
  for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
  return pieces;
}

/**
 * Streams `text` at `perSecond` pieces per second into the chosen renderer and records every
 * frame's duration (rAF to rAF) until the last piece is drawn. Pieces that fall due while the
 * page is busy are appended together on the next tick, as a real stream delivers them.
 */
function stream(text: string, perSecond: number, renderer: 'blocks' | 'naive', pieceChars = 20): Promise<StreamResult> {
  const pieces = piecesOf(text, pieceChars);
  const draw = (shown: string, streaming: boolean) =>
    mount().render(
      <div className="harness">
        {renderer === 'blocks' ? (
          <AnswerMarkdown text={shown} streaming={streaming} />
        ) : (
          <div className="markdown">
            <Markdown remarkPlugins={[remarkGfm]}>{shown}</Markdown>
          </div>
        )}
      </div>,
    );
  flushSync(() => draw('', true));
  return new Promise((done) => {
    const frames: number[] = [];
    let last = 0;
    let sent = 0;
    let finished = false;
    const start = performance.now();
    const frame = (now: number) => {
      if (last) frames.push(now - last);
      last = now;
      if (!finished) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const timer = setInterval(() => {
      const due = Math.min(pieces.length, Math.floor(((performance.now() - start) / 1000) * perSecond) + 1);
      if (due <= sent) return;
      sent = due;
      draw(pieces.slice(0, sent).join(''), sent < pieces.length);
      if (sent === pieces.length) {
        clearInterval(timer);
        // Two more frames so the last piece is on screen before the count ends.
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            finished = true;
            done({ frames, pieces: pieces.length, ms: performance.now() - start });
          }),
        );
      }
    }, 1000 / perSecond);
  });
}

declare global {
  interface Window {
    __answers: typeof api;
  }
}

const api = {
  answer: (text: string, streaming = false) => show(<AnswerMarkdown text={text} streaming={streaming} />),
  rich: (response: RichResponse) => show(<RichBlocks response={response} />),
  report: (body: unknown, title = 'Report', period = '') => show(<MarkdownDocument text={reportToMarkdown(body, title, period)} />),
  clear: () => show(null),
  stream,
};

window.__answers = api;
