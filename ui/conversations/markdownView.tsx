// One piece of answer Markdown drawn with GitHub Flavored Markdown: tables (each with "Copy
// table"), task lists, strikethrough, literal autolinks and footnotes. Raw HTML stays text, only
// http, https, mailto, irc, ircs and xmpp links (or links without a scheme) survive, and links go
// to the system browser. Images are drawn only from the page's own origin, data: and blob:; any
// other image becomes a link the user may open, so an answer, a report or a knowledge passage
// cannot make the page fetch from elsewhere (and carry data out in the address). Shared by the
// answer renderer, footnotes and the report viewer.
import { memo, type ComponentProps, type ReactNode } from 'react';
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from 'react-markdown';
import { ImageIcon } from 'lucide-react';
import remarkGfm from 'remark-gfm';
import { hasScheme, openOutside, scrollToFragment, stayInPlace } from '../components/externalLinks';
import { TableFrame } from '../components/TableFrame';

type AnchorProps = ComponentProps<'a'> & { node?: unknown };

function AnswerLink({ href, children, node: _node, ...rest }: AnchorProps) {
  // An unsafe address was emptied by the URL filter: keep the words, drop the link.
  if (!href) return <span className="link-dropped">{children}</span>;
  if (href.startsWith('#')) {
    return (
      <a {...rest} href={href} onClick={scrollToFragment}>
        {children}
      </a>
    );
  }
  if (!hasScheme(href)) {
    return (
      <a {...rest} href={href} onClick={stayInPlace}>
        {children}
      </a>
    );
  }
  return (
    <a {...rest} href={href} target="_blank" rel="noopener noreferrer" onClick={openOutside}>
      {children}
    </a>
  );
}

function AnswerTable({ node: _node, ...props }: ComponentProps<'table'> & { node?: unknown }) {
  return (
    <TableFrame>
      <table {...props} />
    </TableFrame>
  );
}

/** Text of the link that stands for an image from elsewhere. */
export const IMAGE_LINK_TEXTS = {
  unnamed: 'Image',
  title: (host: string) => `Open the image from ${host} in the browser`,
} as const;

function parsedAddress(src: string, base: string = document.baseURI): URL | null {
  try {
    return new URL(src, base);
  } catch {
    return null;
  }
}

/** Images the page itself may fetch: its own origin, data: and blob:. */
export function imageMayLoad(src: string, base: string = document.baseURI): boolean {
  const address = parsedAddress(src, base);
  if (!address) return false;
  if (address.protocol === 'data:') return /^data:image\//i.test(address.href);
  if (address.protocol === 'blob:') return true;
  const own = new URL(base).origin;
  return own !== 'null' && address.origin === own;
}

function AnswerImage({ node: _node, src, alt, title, ...rest }: ComponentProps<'img'> & { node?: unknown }) {
  const address = typeof src === 'string' ? src : '';
  if (!address) return alt ? <span className="link-dropped">{alt}</span> : null;
  if (imageMayLoad(address)) {
    return <img {...rest} src={address} alt={alt ?? ''} title={title} loading="lazy" referrerPolicy="no-referrer" />;
  }
  const outside = parsedAddress(address);
  const words = alt || IMAGE_LINK_TEXTS.unnamed;
  if (!outside || (outside.protocol !== 'https:' && outside.protocol !== 'http:')) {
    return <span className="link-dropped">{words}</span>;
  }
  return (
    <a
      className="image-link"
      href={outside.href}
      target="_blank"
      rel="noopener noreferrer"
      title={IMAGE_LINK_TEXTS.title(outside.host)}
      onClick={openOutside}
    >
      <ImageIcon size={14} aria-hidden="true" />
      {words}
    </a>
  );
}

/** The renderer's URL filter, with data: and blob: kept for images (imageMayLoad decides on them). */
export const answerUrlTransform: UrlTransform = (url, key, node) => {
  if (key === 'src' && node.tagName === 'img' && /^(data:image\/|blob:)/i.test(url.trim())) return url.trim();
  return defaultUrlTransform(url);
};

export const MARKDOWN_COMPONENTS: Components = { a: AnswerLink, table: AnswerTable, img: AnswerImage };

// ---- footnotes across blocks ----------------------------------------------------------------

/** How the calls of one block are drawn: the answer-wide number of each label. */
export interface FootnoteNumbers {
  /** Element id prefix of this answer (ids stay unique with several answers on a page). */
  prefix: string;
  /** label → number */
  numbers: Record<string, number>;
  /** Labels whose first call is in this block (that call carries the back-link target). */
  first: string[];
}

interface MdNode {
  type: string;
  identifier?: string;
  label?: string;
  children?: MdNode[];
  data?: Record<string, unknown>;
}

/**
 * Draws footnote calls with the answer's numbering and drops definitions: the renderer gathers
 * the definitions of all blocks into one list at the end of the answer.
 */
function remarkAnswerFootnotes(options: FootnoteNumbers) {
  return (tree: MdNode) => {
    const seen = new Set<string>();
    const walk = (node: MdNode) => {
      if (!node.children) return;
      node.children = node.children.filter((child) => child.type !== 'footnoteDefinition');
      for (const child of node.children) {
        if (child.type === 'footnoteReference') {
          const label = (child.identifier ?? child.label ?? '').toLowerCase();
          const number = options.numbers[label];
          const properties: Record<string, unknown> = { href: `#${options.prefix}fn-${number}`, dataFootnoteRef: true };
          if (options.first.includes(label) && !seen.has(label)) properties.id = `${options.prefix}fnref-${number}`;
          seen.add(label);
          child.type = 'answerFootnoteCall';
          child.data = {
            hName: 'sup',
            hProperties: { className: ['footnote-call'] },
            hChildren: [{ type: 'element', tagName: 'a', properties, children: [{ type: 'text', value: String(number ?? '?') }] }],
          };
        } else {
          walk(child);
        }
      }
    };
    walk(tree);
  };
}

// ---- heading levels ---------------------------------------------------------------------------

/**
 * The levels a piece's headings are drawn at: the first at `top` (the level below the screen's
 * own heading), each deeper one a single level below the one it belongs to, so a text that opens
 * with "###" or jumps from "#" to "####" never skips a level in the page's outline.
 */
export function headingLevels(depths: readonly number[], top: number): number[] {
  const open: { depth: number; level: number }[] = [];
  return depths.map((depth) => {
    while (open.length && open[open.length - 1].depth > depth) open.pop();
    const parent = open[open.length - 1];
    const level = Math.min(6, !parent ? top : parent.depth === depth ? parent.level : parent.level + 1);
    if (parent?.depth === depth) open.pop();
    open.push({ depth, level });
    return level;
  });
}

function remarkHeadingLevels(top: number) {
  return (tree: MdNode) => {
    const headings: (MdNode & { depth: number })[] = [];
    const walk = (node: MdNode) => {
      if (node.type === 'heading') headings.push(node as MdNode & { depth: number });
      else node.children?.forEach(walk);
    };
    walk(tree);
    headingLevels(
      headings.map((heading) => heading.depth),
      top,
    ).forEach((level, index) => {
      headings[index].depth = level;
    });
  };
}

/** The level of an answer's first heading: below the screen's h1. */
export const ANSWER_HEADING_TOP = 2;

/**
 * A piece of Markdown; `footnotes` (a JSON text of FootnoteNumbers) numbers its footnote calls;
 * `headingTop` is the level its first heading is drawn at.
 */
export const MarkdownPiece = memo(function MarkdownPiece({
  source,
  footnotes,
  headingTop = ANSWER_HEADING_TOP,
}: {
  source: string;
  footnotes?: string;
  headingTop?: number;
}) {
  const levels = [remarkHeadingLevels, headingTop];
  const plugins = footnotes ? [remarkGfm, levels, [remarkAnswerFootnotes, JSON.parse(footnotes) as FootnoteNumbers]] : [remarkGfm, levels];
  return (
    <Markdown remarkPlugins={plugins as never} components={MARKDOWN_COMPONENTS} urlTransform={answerUrlTransform}>
      {source}
    </Markdown>
  );
});

/** A whole Markdown text at once (reports, the benchmark's naive renderer). */
export function MarkdownDocument({
  text,
  className = 'markdown',
  headingTop,
}: {
  text: string;
  className?: string;
  headingTop?: number;
}): ReactNode {
  return (
    <div className={className}>
      <MarkdownPiece source={text} headingTop={headingTop} />
    </div>
  );
}
