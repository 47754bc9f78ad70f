// Headings in answers and reports keep the page's outline whole: whatever levels the text uses,
// the first heading sits just below the screen's own and no heading skips a level.
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AnswerMarkdown } from './AnswerMarkdown';
import { headingLevels, MarkdownDocument } from './markdownView';

/** The drawn outline as "h2 Title" lines. */
const outline = (root: HTMLElement) =>
  Array.from(root.querySelectorAll('h1, h2, h3, h4, h5, h6')).map((h) => `${h.tagName.toLowerCase()} ${h.textContent}`);

describe('heading levels', () => {
  it.each([
    ['a text that opens with ###', [3, 3], 2, [2, 2]],
    ['a jump from # to ####', [1, 4, 4, 2], 2, [2, 3, 3, 3]],
    ['a return to a shallower heading', [2, 3, 4, 3, 2], 2, [2, 3, 4, 3, 2]],
    ['one shallower than the first', [3, 4, 1, 2], 2, [2, 3, 2, 3]],
    ['below a report title (h2)', [1, 2, 2], 3, [3, 4, 4]],
    ['never deeper than h6', [1, 2, 3, 4, 5, 6], 3, [3, 4, 5, 6, 6, 6]],
  ])('%s', (_case, depths, top, expected) => {
    expect(headingLevels(depths, top)).toEqual(expected);
  });

  it('an answer is drawn from h2 on, however it is written', () => {
    const { container } = render(
      <AnswerMarkdown text={'### Revenue\n\nUp 4%.\n\n##### By region\n\nNorth leads.\n\n### Costs\n\nFlat.'} />,
    );
    expect(outline(container)).toEqual(['h2 Revenue', 'h3 By region', 'h2 Costs']);
  });

  it('a report body starts below the viewer title', () => {
    const { container } = render(<MarkdownDocument text={'# Monthly sales\n\n### Orders\n\ntext'} headingTop={3} />);
    expect(outline(container)).toEqual(['h3 Monthly sales', 'h4 Orders']);
  });
});
