import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installBridge, removeBridge } from '../shell/testBridge';
import { AnswerMarkdown } from './AnswerMarkdown';
import { MarkdownDocument } from './markdownView';

const renders = vi.hoisted(() => ({ sources: [] as string[] }));
vi.mock('react-markdown', async (original) => {
  const actual = await original<typeof import('react-markdown')>();
  const Counted = (props: Parameters<typeof actual.default>[0]) => {
    renders.sources.push(String(props.children));
    return actual.default(props);
  };
  return { ...actual, default: Counted };
});

/** Animation frames that run only when the test says so. */
function manualFrames() {
  let queue: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    queue.push(callback);
    return queue.length;
  });
  vi.stubGlobal('cancelAnimationFrame', () => {});
  return {
    pending: () => queue.length,
    run: () =>
      act(() => {
        const due = queue;
        queue = [];
        for (const callback of due) callback(performance.now());
      }),
  };
}

beforeEach(() => {
  renders.sources = [];
  // jsdom has no layout; the fragment links only need to be able to ask for a scroll.
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeBridge();
});

const box = () => screen.getByTestId('answer-markdown');

describe('GitHub Flavored Markdown', () => {
  test('tables with Copy table, task lists, strikethrough and literal autolinks', () => {
    render(
      <AnswerMarkdown
        text={
          '| Region | Revenue |\n|---|---:|\n| North | 12 |\n\n- [x] done\n- [ ] open\n\n~~old~~ see www.example.com and https://example.org/a'
        }
      />,
    );
    expect(box().querySelector('table th')?.textContent).toBe('Region');
    expect(screen.getByTestId('copy-table').textContent).toBe('Copy table');
    const boxes = box().querySelectorAll<HTMLInputElement>('input[type="checkbox"]');
    expect([...boxes].map((b) => [b.checked, b.disabled])).toEqual([
      [true, true],
      [false, true],
    ]);
    expect(box().querySelector('del')?.textContent).toBe('old');
    expect([...box().querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([
      'http://www.example.com',
      'https://example.org/a',
    ]);
  });

  test('footnotes across blocks are numbered in call order and listed once at the end', () => {
    render(<AnswerMarkdown text={'First[^b].\n\nSecond[^a] and again[^b].\n\n[^a]: Alpha note\n\n[^b]: Beta note\n\nClosing words.'} />);
    const calls = [...box().querySelectorAll('sup a')].map((a) => a.textContent);
    expect(calls).toEqual(['1', '2', '1']);
    const notes = box().querySelectorAll('section.footnotes li');
    expect([...notes].map((li) => li.textContent)).toEqual(['Beta note↩', 'Alpha note↩']);
    expect(box().querySelectorAll('section.footnotes')).toHaveLength(1);
    // The definitions are not drawn in the flow of the text.
    expect([...box().children].map((el) => el.textContent).filter((t) => t?.includes('Alpha note'))).toHaveLength(1);
    // Each call points at its note, and the first call of each is the note's way back.
    const first = box().querySelector<HTMLAnchorElement>('sup a')!;
    expect(document.getElementById(first.getAttribute('href')!.slice(1))?.textContent).toBe('Beta note↩');
    expect(first.id).toBeTruthy();
  });

  test('a call whose definition never came stays literal text', () => {
    render(<AnswerMarkdown text={'Claim[^x].'} />);
    expect(box().textContent).toBe('Claim[^x].');
  });

  test('link reference definitions reach the blocks that use them', () => {
    render(<AnswerMarkdown text={'Read [the guide][g].\n\n[g]: https://example.org/guide'} />);
    expect(box().querySelector('a')?.getAttribute('href')).toBe('https://example.org/guide');
  });
});

describe('safety', () => {
  test('raw HTML is shown as text', () => {
    render(<AnswerMarkdown text={'<b>bold</b> <img src=x onerror="alert(1)">\n\n<div>block</div>'} />);
    expect(box().querySelector('b, img, .answer-block div')).toBeNull();
    expect(box().textContent).toContain('<b>bold</b>');
    expect(box().textContent).toContain('<div>block</div>');
  });

  test.each<[string, string | null]>([
    ['https://example.org', 'https://example.org'],
    ['http://example.org', 'http://example.org'],
    ['mailto:ada@example.org', 'mailto:ada@example.org'],
    ['irc://irc.example.org/chan', 'irc://irc.example.org/chan'],
    ['ircs://irc.example.org/chan', 'ircs://irc.example.org/chan'],
    ['xmpp:ada@example.org', 'xmpp:ada@example.org'],
    ['reports/q3', 'reports/q3'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['&#106;avascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:msgbox', null],
    ['ftp://example.org/f', null],
    ['file:///etc/passwd', null],
  ])('link to %s', (target, kept) => {
    render(<AnswerMarkdown text={`[label](${target.replace(/ /g, '%20')})`} />);
    const anchor = box().querySelector('a');
    expect(anchor?.getAttribute('href') ?? null).toBe(kept);
    expect(box().textContent).toBe('label');
  });

  test('outside links open in a new browsing context without an opener', () => {
    render(<AnswerMarkdown text={'[site](https://example.org)'} />);
    const anchor = box().querySelector('a')!;
    expect([anchor.target, anchor.rel]).toEqual(['_blank', 'noopener noreferrer']);
  });

  test('inside the shell a click goes to the opener and nowhere else', () => {
    const bridge = installBridge({ 'plugin:opener|open': () => null });
    const outer = vi.fn();
    document.body.addEventListener('click', outer);
    render(<AnswerMarkdown text={'[site](https://example.org/x)'} />);
    const anchor = box().querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    anchor.dispatchEvent(click);
    document.body.removeEventListener('click', outer);
    expect(click.defaultPrevented).toBe(true);
    expect(bridge.calls).toEqual([{ cmd: 'plugin:opener|open', args: { path: 'https://example.org/x' } }]);
    expect(outer).not.toHaveBeenCalled();
  });

  test('links without a scheme and footnote links never move the window', () => {
    render(<AnswerMarkdown text={'[here](next/page) and a note[^1]\n\n[^1]: n'} />);
    for (const anchor of box().querySelectorAll('a')) {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      anchor.dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
    }
  });
});

describe('streaming', () => {
  const answer = ['# Sales\n\n', 'Revenue grew 4 %.\n\n', '| a | b |\n', '|---|---|\n', '| 1 | 2 |\n\n', '- one\n', '- two\n\n', 'Done'];

  test('finished blocks are drawn once; only the tail is redrawn, at most once per frame', () => {
    const frames = manualFrames();
    let text = '';
    const { rerender } = render(<AnswerMarkdown text={text} streaming />);
    for (const piece of answer) {
      // Two pieces arrive within one frame: one redraw, with both.
      for (const half of [piece.slice(0, 2), piece.slice(2)]) {
        text += half;
        rerender(<AnswerMarkdown text={text} streaming />);
      }
      expect(frames.pending()).toBeLessThanOrEqual(1);
      frames.run();
    }
    rerender(<AnswerMarkdown text={text} />);
    const count = (start: string) => renders.sources.filter((s) => s.startsWith(start)).length;
    expect(count('# Sales')).toBe(1);
    expect(count('Revenue grew')).toBeLessThanOrEqual(2);
    expect(box().querySelectorAll('table tbody tr')).toHaveLength(1);
    expect(box().querySelectorAll('li')).toHaveLength(2);
    expect(box().lastElementChild?.textContent).toBe('Done');
  });

  test('the shown text waits for the frame', () => {
    const frames = manualFrames();
    const { rerender } = render(<AnswerMarkdown text="Hello" streaming />);
    rerender(<AnswerMarkdown text="Hello world" streaming />);
    expect(box().textContent).toBe('Hello');
    frames.run();
    expect(box().textContent).toBe('Hello world');
  });

  test('a table being written is a table from its header row on', () => {
    const frames = manualFrames();
    const { rerender } = render(<AnswerMarkdown text={'Intro\n\n| Region | Rev'} streaming />);
    frames.run();
    expect(box().querySelectorAll('table th')).toHaveLength(2);
    rerender(<AnswerMarkdown text={'Intro\n\n| Region | Revenue |\n|--'} streaming />);
    frames.run();
    expect(box().querySelectorAll('table th')).toHaveLength(2);
    expect(box().textContent).not.toContain('|');
  });

  test('a half-written list marker never turns the line above into a heading', () => {
    const frames = manualFrames();
    render(<AnswerMarkdown text={'Points\n-'} streaming />);
    frames.run();
    expect(box().querySelector('h2')).toBeNull();
    expect(box().textContent).toBe('Points');
  });
});

describe('Copy table', () => {
  test('puts tab-separated text and an HTML table on the clipboard', () => {
    const data: Record<string, string> = {};
    document.execCommand = vi.fn(() => {
      const event = new Event('copy', { cancelable: true }) as Event & { clipboardData: unknown };
      event.clipboardData = { setData: (type: string, value: string) => (data[type] = value) };
      document.dispatchEvent(event);
      return true;
    });
    render(<AnswerMarkdown text={'| Region | Note |\n|---|---|\n| North | a\tb <i>x</i> |\n| "South" | c |'} />);
    fireEvent.click(screen.getByTestId('copy-table'));
    expect(data['text/plain']).toBe('Region\tNote\nNorth\t"a\tb <i>x</i>"\n"""South"""\tc');
    expect(data['text/html']).toBe(
      '<table><thead><tr><th>Region</th><th>Note</th></tr></thead><tbody><tr><td>North</td><td>a\tb &lt;i&gt;x&lt;/i&gt;</td></tr><tr><td>&quot;South&quot;</td><td>c</td></tr></tbody></table>',
    );
  });
});

describe('a streamed answer ends as the whole text drawn at once', () => {
  // Each input is streamed in pieces of several sizes, so pieces end inside markers, cells,
  // fences and words; the last frame is run, then the answer is marked finished.
  const inputs: [string, string][] = [
    [
      'headings, prose and emphasis',
      '# Review\n\nRevenue **rose** by 4 % and ~~fell~~ held; see https://example.org/x.\n\n## Next\n\nMore _text_ here.\n',
    ],
    [
      'a table with alignment',
      'Intro\n\n| Region | Revenue | Change |\n|:---|---:|:---:|\n| North | 1,200 | ▲ 2 % |\n| South | 900 | ▼ 1 % |\n\nAfter the table.',
    ],
    ['a table as the last thing', '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |'],
    ['nested and task lists', '- [x] done\n- [ ] open\n- steps:\n  1. first\n  2. second\n\n    still the second\n\n- last\n\nThe end.'],
    ['a loose ordered list', '1. one\n\n2. two\n\n3. three\n'],
    [
      'code fences with blank lines and backticks',
      'Query:\n\n```sql\nSELECT region,\n\n  SUM(amount)\nFROM orders; -- `x`\n```\n\n~~~\nplain ~~~ inside\n~~~\n\nDone.',
    ],
    ['an unclosed fence at the end', 'Look:\n\n```js\nconst a = 1;\n\nconst b = 2;'],
    ['quotes, rules and setext headings', '> Note: figures\n> exclude returns.\n\n---\n\nTitle\n=====\n\nSub\n---\n\ntext'],
    ['indented code and raw HTML as text', 'Para\n\n    indented code\n\n    more\n\n<div>\n\nhtml <b>stays</b> text\n\n</div>\n'],
    [
      'link references defined later',
      'See [the report][r] and [docs].\n\nOther.\n\n[r]: https://example.org/r\n[docs]: https://example.org/docs\n',
    ],
    [
      'footnotes across blocks',
      'First claim.[^a]\n\nSecond claim.[^b] Again.[^a]\n\n[^a]: Source A.\n[^b]: Source B,\n    on two lines.\n',
    ],
  ];
  const sizes = [1, 3, 7, 19];

  /** The answer's HTML, attributes in name order, with this instance's id prefix made neutral. */
  const html = (element: Element) => {
    const copy = element.cloneNode(true) as Element;
    for (const node of copy.querySelectorAll('*')) {
      const attributes = [...node.attributes].map((a) => [a.name, a.value]).sort(([a], [b]) => a.localeCompare(b));
      for (const [name] of attributes) node.removeAttribute(name);
      for (const [name, value] of attributes) node.setAttribute(name, value);
    }
    return copy.innerHTML.replace(/\ba[a-zA-Z0-9]*-(fn(?:ref)?-)/g, 'P-$1');
  };

  test.each(inputs)('%s', (_name, markdown) => {
    const frames = manualFrames();
    const once = render(<AnswerMarkdown text={markdown} />);
    const expected = html(once.getByTestId('answer-markdown'));
    once.unmount();
    for (const size of sizes) {
      const { rerender, getByTestId, unmount } = render(<AnswerMarkdown text="" streaming />);
      for (let at = size; at < markdown.length + size; at += size) {
        rerender(<AnswerMarkdown text={markdown.slice(0, at)} streaming />);
        // Pieces of one size share frames unevenly: one frame per two or three pieces.
        if ((at / size) % 3 !== 1) frames.run();
      }
      frames.run();
      rerender(<AnswerMarkdown text={markdown} />);
      expect(html(getByTestId('answer-markdown')), `pieces of ${size}`).toBe(expected);
      unmount();
    }
  });

  test.each(inputs.filter(([name]) => !name.startsWith('footnotes')))('%s: the blocks read as the whole Markdown', (_name, markdown) => {
    const { getByTestId } = render(<AnswerMarkdown text={markdown} />);
    const whole = render(<MarkdownDocument text={markdown} />).container.firstElementChild!;
    // The blocks' own wrappers removed, what remains is what one Markdown pass draws.
    const unwrapped = [...getByTestId('answer-markdown').querySelectorAll(':scope > .answer-block')]
      .map((block) => block.innerHTML)
      .join('\n');
    const normalise = (text: string) => text.replace(/>\s+</g, '><').trim();
    expect(normalise(unwrapped)).toBe(normalise(whole.innerHTML));
  });
});
