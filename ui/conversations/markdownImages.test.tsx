// Images in answers and reports: only the page's own origin, data: and blob: are drawn; every
// other image is a link the user can open, so drawing an answer never fetches from elsewhere.
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AnswerMarkdown } from './AnswerMarkdown';
import { MarkdownDocument } from './markdownView';

const own = `${window.location.origin}/logo.png`;
const pixel = 'data:image/png;base64,iVBORw0KGgo=';

describe('answer images', () => {
  it.each([
    [
      'a remote image with data in its query',
      '![chart](http://other.host/beacon.png?leak=secret)',
      'http://other.host/beacon.png?leak=secret',
      'chart',
    ],
    ['a protocol-relative image', '![c](//other.host/x.png)', 'http://other.host/x.png', 'c'],
    ['an https image without words', '![](https://cdn.example/a.png)', 'https://cdn.example/a.png', 'Image'],
    ['a reference-style image', '![ref][1]\n\n[1]: https://other.host/r.png', 'https://other.host/r.png', 'ref'],
  ])('%s becomes a link and no image', (_name, markdown, href, words) => {
    const { container } = render(<MarkdownDocument text={markdown} />);
    expect(container.querySelector('img')).toBeNull();
    const link = container.querySelector('a.image-link') as HTMLAnchorElement;
    expect(link.href).toBe(href);
    expect(link.target).toBe('_blank');
    expect(link.rel).toContain('noreferrer');
    expect(link.textContent).toBe(words);
  });

  it.each([
    ['the own origin', `![logo](${own})`, own],
    ['a path on the own origin', '![logo](/logo.png)', own],
    ['a data: image', `![dot](${pixel})`, pixel],
  ])('an image from %s is drawn', (_name, markdown, src) => {
    const { container } = render(<MarkdownDocument text={markdown} />);
    const image = container.querySelector('img') as HTMLImageElement;
    expect(image.src).toBe(src);
    expect(container.querySelector('a.image-link')).toBeNull();
  });

  it('a data: address that is not an image, or a script address, is neither drawn nor linked', () => {
    const { container } = render(<MarkdownDocument text={'![a](data:text/html,<b>x</b>) ![b](javascript:alert(1))'} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('a')).toBeNull();
    expect(container.textContent).toContain('a');
  });

  it('holds in a streamed answer too', () => {
    const { container } = render(<AnswerMarkdown text={'Sales\n\n![chart](https://other.host/c.png?q=1)\n\nmore'} streaming />);
    expect(container.querySelector('img')).toBeNull();
    expect((container.querySelector('a.image-link') as HTMLAnchorElement).href).toBe('https://other.host/c.png?q=1');
  });
});
