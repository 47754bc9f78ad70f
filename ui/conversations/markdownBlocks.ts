// Splits answer Markdown into top-level blocks, so the renderer can keep every finished block
// and redraw only the growing tail. A block ends only where ending it cannot change how the
// Markdown reads: at a blank line outside fences and raw HTML blocks that is not followed by a
// continuation (an indented line, the next item of the same list), and around ATX headings.
// Footnote definitions become blocks of their own, so the renderer can gather them at the end,
// and link reference definitions are noted, so each block can be drawn with the ones it uses.
// Pure; a splitter object keeps the last split so a growing text is re-split from its tail only.

export type BlockKind = 'paragraph' | 'list' | 'quote' | 'heading' | 'footnote' | 'fence' | 'html';

export interface MarkdownBlock {
  /** Offset of the block's first character in the whole text; stable while the text grows. */
  start: number;
  text: string;
  kind: BlockKind;
  /** For a footnote definition: its label, lower-cased. */
  label?: string;
  /** Footnote labels this block calls, lower-cased, in order of first call. */
  calls: string[];
  /** Bracketed labels this block uses (candidates for link reference definitions), lower-cased. */
  references: string[];
  /** Link reference definitions this block makes: label (lower-cased) → the definition's line. */
  definitions: [string, string][];
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_MARKER = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const QUOTE = /^ {0,3}>/;
const ATX_HEADING = /^#{1,6}(?:[ \t]|$)/;
const FOOTNOTE_DEFINITION = /^ {0,3}\[\^([^\]\s]+)\]:/;
const LINK_DEFINITION = /^ {0,3}\[((?:[^\]\\^]|\\.)(?:[^\]\\]|\\.)*)\]:[ \t]*\S/;
const FOOTNOTE_CALL = /\[\^([^\]\s]+)\]/g;
const BRACKETED = /\[((?:[^\]\\]|\\.){1,999})\]/g;

/** Raw HTML blocks that may hold blank lines, with the text that ends each. */
const HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

export function normaliseLabel(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase();
}

function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

function isIndented(line: string): boolean {
  return line.startsWith(' ') || line.startsWith('\t');
}

function kindOf(line: string): BlockKind {
  if (FOOTNOTE_DEFINITION.test(line)) return 'footnote';
  if (ATX_HEADING.test(line)) return 'heading';
  if (FENCE_OPEN.test(line)) return 'fence';
  if (LIST_MARKER.test(line)) return 'list';
  if (QUOTE.test(line)) return 'quote';
  return 'paragraph';
}

function describe(start: number, text: string, kind: BlockKind): MarkdownBlock {
  const block: MarkdownBlock = { start, text, kind, calls: [], references: [], definitions: [] };
  if (kind === 'footnote') block.label = normaliseLabel(FOOTNOTE_DEFINITION.exec(text)![1]);
  for (const match of text.matchAll(FOOTNOTE_CALL)) {
    const label = normaliseLabel(match[1]);
    if (label !== block.label && !block.calls.includes(label)) block.calls.push(label);
  }
  if (text.includes('[')) {
    for (const match of text.matchAll(BRACKETED)) {
      if (match[1].startsWith('^')) continue;
      const label = normaliseLabel(match[1]);
      if (!block.references.includes(label)) block.references.push(label);
    }
    for (const line of text.split('\n')) {
      const definition = LINK_DEFINITION.exec(line);
      if (definition) block.definitions.push([normaliseLabel(definition[1]), line]);
    }
  }
  return block;
}

/** State of the line scan between lines. */
interface Scan {
  fence: { char: string; length: number } | null;
  htmlEnd: RegExp | null;
  blankSeen: boolean;
  kind: BlockKind;
  start: number;
}

/**
 * Splits `text` from `offset` (the start of a line) into blocks. Fences and raw HTML blocks left
 * open at the end stay in the last block.
 */
export function splitBlocksFrom(text: string, offset = 0): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let scan: Scan | null = null;
  const close = (end: number) => {
    if (scan && end > scan.start) blocks.push(describe(scan.start, text.slice(scan.start, end), scan.kind));
    scan = null;
  };
  const open = (at: number, line: string): Scan => ({ fence: null, htmlEnd: null, blankSeen: false, kind: kindOf(line), start: at });

  let at = offset;
  while (at < text.length) {
    const newline = text.indexOf('\n', at);
    const end = newline === -1 ? text.length : newline + 1;
    const line = text.slice(at, newline === -1 ? text.length : newline).replace(/\r$/, '');
    const current = scan as Scan | null;

    if (current?.fence) {
      const closing = new RegExp(`^ {0,3}${current.fence.char === '`' ? '`' : '~'}{${current.fence.length},}[ \\t]*$`);
      if (closing.test(line)) current.fence = null;
    } else if (current?.htmlEnd) {
      if (current.htmlEnd.test(line)) current.htmlEnd = null;
    } else if (isBlank(line)) {
      if (current) current.blankSeen = true;
    } else {
      const startsNew =
        !current ||
        FOOTNOTE_DEFINITION.test(line) ||
        ATX_HEADING.test(line) ||
        current.kind === 'heading' ||
        (current.blankSeen && !continues(current.kind, line));
      if (startsNew) {
        close(at);
        scan = open(at, line);
      } else {
        current.blankSeen = false;
      }
      const active = scan as unknown as Scan;
      const fence = FENCE_OPEN.exec(line);
      if (fence && !(fence[1][0] === '`' && fence[2].includes('`'))) {
        active.fence = { char: fence[1][0], length: fence[1].length };
      } else {
        for (const [opening, ending] of HTML_BLOCKS) {
          if (!opening.test(line)) continue;
          if (!ending.test(line.replace(opening, ''))) active.htmlEnd = ending;
          break;
        }
      }
    }
    at = end;
  }
  close(text.length);
  return blocks;
}

/** After a blank line, does this line still belong to a block of that kind? */
function continues(kind: BlockKind, line: string): boolean {
  // Four columns of indent continue an indented code block or a container's content.
  if (/^( {4}|\t)/.test(line)) return true;
  if (kind === 'list' || kind === 'footnote') return isIndented(line) || (kind === 'list' && LIST_MARKER.test(line));
  return false;
}

export function splitBlocks(text: string): MarkdownBlock[] {
  return splitBlocksFrom(text, 0);
}

export interface BlockSplitter {
  /**
   * The blocks of `text`; a text that extends the last one is re-split from its last block, or
   * from the one before when the last is a line still being written (whether "2" opens a new
   * block or continues a list is known only once ". " follows).
   */
  split(text: string): MarkdownBlock[];
}

export function createBlockSplitter(): BlockSplitter {
  let lastText = '';
  let lastBlocks: MarkdownBlock[] = [];
  return {
    split(text) {
      if (text === lastText) return lastBlocks;
      if (lastBlocks.length > 0 && text.startsWith(lastText)) {
        let kept = lastBlocks.length - 1;
        if (kept > 0 && !lastBlocks[kept].text.includes('\n')) kept--;
        const again = splitBlocksFrom(text, lastBlocks[kept].start);
        // A block that came out the same stays the same object.
        if (kept < lastBlocks.length - 1 && again[0]?.text === lastBlocks[kept].text) again[0] = lastBlocks[kept];
        lastBlocks = lastBlocks.slice(0, kept).concat(again);
      } else {
        lastBlocks = splitBlocks(text);
      }
      lastText = text;
      return lastBlocks;
    },
  };
}

// --- the streaming tail -----------------------------------------------------------------------

/** An unfinished last line of nothing but markup: a list marker, a fence, a rule, a table pipe. */
const MARKUP_ONLY = /(^|\n)[ \t]*(?:[-*+=_#>|`~:]+|\d{1,9}[.)]?)[ \t]*$/;
const DELIMITER_CELL = /^[ \t]*:?-*:?[ \t]*$/;

function tableCells(line: string): string[] {
  let body = line.trim();
  if (body.startsWith('|')) body = body.slice(1);
  if (body.endsWith('|') && !body.endsWith('\\|')) body = body.slice(0, -1);
  return body.split(/(?<!\\)\|/);
}

/**
 * The tail block as it is drawn while the answer still streams: an unfinished line of bare
 * markup is held back (so "Para" followed by "-" never flashes as a heading), and a table whose
 * delimiter row has not fully arrived is drawn with a complete one (so its header never flashes
 * as a paragraph of pipes).
 */
export function stabiliseTail(text: string): string {
  const stable = text.endsWith('\n') ? text : text.replace(MARKUP_ONLY, '$1');
  const lines = stable.split('\n');
  // The last run of lines that begin with a pipe: a table being written.
  let first = lines.length - 1;
  while (first >= 0 && lines[first].trim() === '') first--;
  const last = first;
  while (first >= 0 && lines[first].trimStart().startsWith('|')) first--;
  first++;
  if (first > last) return stable;
  const header = lines[first];
  const columns = tableCells(header).length;
  const delimiter = `|${' --- |'.repeat(columns)}`;
  const second = lines[first + 1];
  if (first === last) {
    lines.splice(first + 1, 0, delimiter);
  } else if (tableCells(second).every((cell) => DELIMITER_CELL.test(cell))) {
    const cells = tableCells(second);
    if (cells.length !== columns || !cells.every((cell) => cell.includes('-'))) lines[first + 1] = delimiter;
  } else {
    return stable;
  }
  return lines.join('\n');
}
