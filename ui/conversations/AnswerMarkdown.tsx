// The answer renderer: an assistant message's Markdown, drawn per top-level block. Finished
// blocks are memoised and never redrawn; only the growing tail is, and while the answer streams
// the text is taken at most once per animation frame, however many pieces arrive in between.
// Footnotes are numbered across the whole answer and listed once at its end.
import '../../assets/styles/answers.css';
import { memo, useEffect, useId, useMemo, useRef, useState } from 'react';
import { scrollToFragment } from '../components/externalLinks';
import { createBlockSplitter, stabiliseTail, type MarkdownBlock } from './markdownBlocks';
import { ANSWER_HEADING_TOP, headingLevels, MarkdownPiece, type FootnoteNumbers } from './markdownView';

export interface AnswerMarkdownProps {
  text: string;
  /** True while pieces still arrive: redraws are paced by frames and the tail is stabilised. */
  streaming?: boolean;
  className?: string;
}

/** The text to draw: while streaming, the latest text at the next frame (one frame pending at most). */
function useFramePacedText(text: string, streaming: boolean): string {
  const [shown, setShown] = useState(text);
  const latest = useRef(text);
  const pending = useRef(0);

  useEffect(() => {
    latest.current = text;
    if (!streaming || pending.current) return;
    pending.current = requestAnimationFrame(() => {
      pending.current = 0;
      setShown(latest.current);
    });
  }, [text, streaming]);

  useEffect(
    () => () => {
      if (pending.current) cancelAnimationFrame(pending.current);
      pending.current = 0;
    },
    [],
  );

  return streaming ? shown : text;
}

interface Layout {
  /** `heading`: the level a heading block is drawn at, counted over the whole answer. */
  flow: { key: number; source: string; footnotes?: string; heading?: number }[];
  notes: { number: number; source: string }[];
}

/** The definition's content without its "[^label]:" opening and the continuation indent. */
function definitionContent(text: string): string {
  return text
    .replace(/^ {0,3}\[\^[^\]\s]+\]:[ \t]?/, '')
    .split('\n')
    .map((line) => line.replace(/^( {1,4}|\t)/, ''))
    .join('\n');
}

/** A paragraph ending in a "===" or "---" underline is a heading (setext). */
const SETEXT_UNDERLINE = /\n {0,3}(=+|-+)[ \t]*\n*$/;

/** A heading block's Markdown depth: its "#"s, or 1 for a "===" underline and 2 for a "---" one. */
function headingDepth(text: string): number {
  const atx = /^ {0,3}(#{1,6})/.exec(text);
  if (atx) return atx[1].length;
  return SETEXT_UNDERLINE.exec(text)?.[1].startsWith('-') ? 2 : 1;
}

function layOut(blocks: MarkdownBlock[], streaming: boolean, prefix: string): Layout {
  const linkDefinitions = new Map<string, string>();
  const footnoteDefinitions = new Map<string, string>();
  for (const block of blocks) {
    for (const [label, line] of block.definitions) if (!linkDefinitions.has(label)) linkDefinitions.set(label, line);
    if (block.label && !footnoteDefinitions.has(block.label)) footnoteDefinitions.set(block.label, block.text);
  }

  // Each heading is a block of its own; its level follows from the headings before it.
  const headings = blocks.filter((block) => block.kind === 'heading' || (block.kind === 'paragraph' && SETEXT_UNDERLINE.test(block.text)));
  const levels = new Map(
    headingLevels(
      headings.map((block) => headingDepth(block.text)),
      ANSWER_HEADING_TOP,
    ).map((level, index) => [headings[index], level]),
  );

  // Numbers in order of first call, counting only calls that have a definition (as GitHub does).
  const numbers: Record<string, number> = {};
  let count = 0;
  const flow: Layout['flow'] = [];
  blocks.forEach((block, index) => {
    if (block.kind === 'footnote') return;
    const first: string[] = [];
    const mine: Record<string, number> = {};
    const extra: string[] = [];
    for (const label of block.calls) {
      const definition = footnoteDefinitions.get(label);
      if (definition === undefined) continue;
      if (!(label in numbers)) {
        numbers[label] = ++count;
        first.push(label);
      }
      mine[label] = numbers[label];
      extra.push(definition);
    }
    for (const label of block.references) {
      const line = linkDefinitions.get(label);
      if (line !== undefined) extra.push(line);
    }
    const isTail = streaming && index === blocks.length - 1;
    let source = isTail ? stabiliseTail(block.text) : block.text;
    if (extra.length) source = `${source.replace(/\n*$/, '')}\n\n${extra.join('\n\n')}\n`;
    const piece: Layout['flow'][number] = { key: block.start, source, heading: levels.get(block) };
    if (first.length || Object.keys(mine).length)
      piece.footnotes = JSON.stringify({ prefix, numbers: mine, first } satisfies FootnoteNumbers);
    flow.push(piece);
  });

  const notes = Object.entries(numbers)
    .sort((a, b) => a[1] - b[1])
    .map(([label, number]) => ({ number, source: definitionContent(footnoteDefinitions.get(label) ?? '') }));
  return { flow, notes };
}

const FootnoteItem = memo(function FootnoteItem({ prefix, number, source }: { prefix: string; number: number; source: string }) {
  return (
    <li id={`${prefix}fn-${number}`}>
      <MarkdownPiece source={source} />
      <a href={`#${prefix}fnref-${number}`} className="footnote-back" aria-label={`Back to reference ${number}`} onClick={scrollToFragment}>
        ↩
      </a>
    </li>
  );
});

export function AnswerMarkdown({ text, streaming = false, className }: AnswerMarkdownProps) {
  const visible = useFramePacedText(text, streaming);
  const [splitter] = useState(createBlockSplitter);
  const prefix = `a${useId().replace(/[^a-zA-Z0-9]/g, '')}-`;
  const layout = useMemo(() => layOut(splitter.split(visible), streaming, prefix), [splitter, visible, streaming, prefix]);

  // The same element while the shown text stays: a parent that re-renders on every piece costs
  // nothing here until the next frame takes the text.
  return useMemo(
    () => (
      <div
        className={className ? `markdown answer-markdown ${className}` : 'markdown answer-markdown'}
        data-testid="answer-markdown"
        data-streaming={streaming || undefined}
      >
        {layout.flow.map((piece) => (
          <div key={piece.key} className="answer-block">
            <MarkdownPiece source={piece.source} footnotes={piece.footnotes} headingTop={piece.heading} />
          </div>
        ))}
        {layout.notes.length > 0 && (
          <section className="footnotes" data-footnotes="">
            <h2 className="visually-hidden">Footnotes</h2>
            <ol>
              {layout.notes.map((note) => (
                <FootnoteItem key={note.number} prefix={prefix} number={note.number} source={note.source} />
              ))}
            </ol>
          </section>
        )}
      </div>
    ),
    [layout, streaming, className, prefix],
  );
}
