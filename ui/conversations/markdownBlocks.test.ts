import { describe, expect, test } from 'vitest';
import { createBlockSplitter, splitBlocks, stabiliseTail } from './markdownBlocks';

const texts = (markdown: string) => splitBlocks(markdown).map((b) => b.text);

describe('splitting into top-level blocks', () => {
  test.each<[string, string, string[]]>([
    ['paragraphs at blank lines', 'one\n\ntwo\n', ['one\n\n', 'two\n']],
    ['around ATX headings', '# Title\nIntro\n## Next\n', ['# Title\n', 'Intro\n', '## Next\n']],
    ['a loose list stays one block', '- a\n\n- b\n\n  more of b\n\nafter\n', ['- a\n\n- b\n\n  more of b\n\n', 'after\n']],
    ['an ordered list with blank lines', '1. a\n\n2. b\n', ['1. a\n\n2. b\n']],
    [
      'blank lines inside a fence do not split',
      '```js\nlet a;\n\n\nlet b;\n```\nnext\n\npara\n',
      ['```js\nlet a;\n\n\nlet b;\n```\nnext\n\n', 'para\n'],
    ],
    ['an unclosed fence holds everything after it', '```\ncode\n\n# not a heading\n', ['```\ncode\n\n# not a heading\n']],
    ['a fence closes only with the same character, long enough', '````\n```\n\n~~~~\n````\n\nx', ['````\n```\n\n~~~~\n````\n\n', 'x']],
    ['indented lines never start a block', 'para\n\n    code 1\n\n    code 2\n\nend', ['para\n\n    code 1\n\n    code 2\n\n', 'end']],
    ['a table ends at a blank line', '| a | b |\n|---|---|\n| 1 | 2 |\n\nafter', ['| a | b |\n|---|---|\n| 1 | 2 |\n\n', 'after']],
    ['raw HTML that may hold blank lines', '<pre>\n\n# x\n</pre>\n\ny', ['<pre>\n\n# x\n</pre>\n\n', 'y']],
    ['a comment closed on its own line', '<!-- a -->\n\nb', ['<!-- a -->\n\n', 'b']],
    ['block quotes separated by a blank line', '> a\n\n> b', ['> a\n\n', '> b']],
    [
      'footnote definitions each a block, even without blank lines',
      'Text[^1].\n[^1]: one\n[^2]: two\n    more two\n\n    still two\n\nafter',
      ['Text[^1].\n', '[^1]: one\n', '[^2]: two\n    more two\n\n    still two\n\n', 'after'],
    ],
    ['CR LF lines', 'a\r\n\r\nb', ['a\r\n\r\n', 'b']],
  ])('%s', (_name, markdown, expected) => {
    expect(texts(markdown)).toEqual(expected);
    expect(texts(markdown).join('')).toBe(markdown);
  });

  test('blocks note footnote calls, definitions and link references', () => {
    const [body, note, refs] = splitBlocks('See [^A] and [^b], [docs][Guide].\n\n[^a]: Note\n\n[guide]: https://x.test/g\n');
    expect(body.calls).toEqual(['a', 'b']);
    expect(body.references).toContain('guide');
    expect([note.kind, note.label]).toEqual(['footnote', 'a']);
    expect(refs.definitions).toEqual([['guide', '[guide]: https://x.test/g']]);
  });

  test('a growing text is re-split from its last block, earlier blocks kept as they are', () => {
    const splitter = createBlockSplitter();
    const full = '# Report\n\nFirst paragraph.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- x\n- y\n\nDone.';
    const first = splitter.split(full.slice(0, 20));
    let last = first;
    for (let end = 21; end <= full.length; end++) {
      const next = splitter.split(full.slice(0, end));
      // Every block but the last of the previous split is the very same object.
      for (let i = 0; i < last.length - 1; i++) expect(next[i]).toBe(last[i]);
      last = next;
    }
    expect(last.map((b) => b.text)).toEqual(texts(full));
    expect(splitter.split('other text').map((b) => b.text)).toEqual(['other text']);
  });

  // A line still being written can look like a new block ("2", "#", "[^a") and turn out to
  // continue the one before ("2. two", "#hashtag" under a paragraph line, text).
  test.each([
    ['a loose list', '1. one\n\n2. two\n\n10) ten\n'],
    ['a hash that is no heading', 'Paragraph line\n#hashtag continues it\n\n## A heading\n'],
    ['an item after a blank line', '- a\n\n- b\n\n  more of b\n\nafter'],
    ['a footnote call at a line start', 'Text\n[^a] is a call\n\n[^a]: the note\n'],
  ])('grown one character at a time, %s splits as the whole text', (_name, full) => {
    const splitter = createBlockSplitter();
    let blocks: ReturnType<typeof splitBlocks> = [];
    for (let end = 1; end <= full.length; end++) blocks = splitter.split(full.slice(0, end));
    expect(blocks.map((b) => [b.start, b.text])).toEqual(splitBlocks(full).map((b) => [b.start, b.text]));
  });
});

describe('the streaming tail', () => {
  test.each<[string, string, string]>([
    ['a table header alone gets a delimiter row', '| Region | Revenue |', '| Region | Revenue |\n| --- | --- |'],
    ['an unfinished header too', '| Region | Reve', '| Region | Reve\n| --- | --- |'],
    ['a delimiter row still arriving is completed', '| a | b | c |\n|---|--', '| a | b | c |\n| --- | --- | --- |\n'],
    ['a delimiter cell without a dash yet', '| a | b |\n|---|:', '| a | b |\n| --- | --- |\n'],
    ['a short delimiter row with a line after it is replaced', '| a | b |\n|---|\n| 1 | 2 |', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
    ['a complete delimiter row is kept', '| a | b |\n|:--|--:|\n| 1', '| a | b |\n|:--|--:|\n| 1'],
    ['a table under a paragraph line', 'Here:\n| a | b |', 'Here:\n| a | b |\n| --- | --- |'],
    ['a bare pipe is held back', '| a | b |\n|---|---|\n|', '| a | b |\n|---|---|\n'],
    ['an unfinished list marker is held back', 'Intro\n-', 'Intro\n'],
    ['an unfinished number marker is held back', '1. one\n2.', '1. one\n'],
    ['an unfinished fence marker is held back', '```py\nx = 1\n``', '```py\nx = 1\n'],
    ['a setext underline still arriving is held back', 'Title\n==', 'Title\n'],
    ['a finished line of markup is drawn', 'Title\n---\n', 'Title\n---\n'],
    ['ordinary text is untouched', 'Revenue grew 4', 'Revenue grew 4'],
    ['a pipe in a sentence is no table', 'a | b', 'a | b'],
  ])('%s', (_name, tail, expected) => {
    expect(stabiliseTail(tail)).toBe(expected);
  });
});
