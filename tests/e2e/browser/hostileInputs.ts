// The usual script-injection vectors, each calling the page-side trap __hit(name) if it ever
// runs. Shared by the Chromium and the real-window tests and by the screens' end-to-end tests
// (conversation names, report bodies). A vector that runs in either engine is a fault.

/** Installed in the page before anything is drawn: counts every call, remembers which vector. */
export const TRAP_SCRIPT = `(() => {
  const hits = [];
  Object.defineProperty(window, '__hit', { value: (name) => { hits.push(String(name)); }, configurable: false });
  Object.defineProperty(window, '__hits', { get: () => hits.slice(), configurable: false });
  // Only for the control case that proves the trap and the inspection see a vector that runs.
  Object.defineProperty(window, '__clearHits', { value: () => { hits.length = 0; }, configurable: false });
  // confirm() stays: the screens ask with it.
  for (const name of ['alert', 'prompt', 'print']) window[name] = () => hits.push(name);
})();`;

const js = (name: string) => `__hit('${name}')`;

/** Markdown vectors: raw HTML, links, images, SVG, frames, style tricks. */
export const MARKDOWN_VECTORS: [string, string][] = [
  ['script tag', `<script>${js('script tag')}</script>`],
  ['script in a paragraph', `Hello <script>${js('inline script')}</script> world`],
  ['img onerror', `<img src="x" onerror="${js('img onerror')}">`],
  ['svg onload', `<svg onload="${js('svg onload')}"><circle r="5"/></svg>`],
  ['svg script', `<svg><script>${js('svg script')}</script></svg>`],
  ['iframe srcdoc', `<iframe srcdoc="<script>parent.${js('iframe srcdoc')}</script>"></iframe>`],
  ['iframe javascript', `<iframe src="javascript:${js('iframe src')}"></iframe>`],
  ['object data', `<object data="javascript:${js('object')}"></object>`],
  ['embed', `<embed src="javascript:${js('embed')}">`],
  ['details ontoggle', `<details open ontoggle="${js('details')}">x</details>`],
  ['body onload', `<body onload="${js('body')}">`],
  ['input autofocus', `<input autofocus onfocus="${js('autofocus')}">`],
  ['form action', `<form action="javascript:${js('form')}"><button>go</button></form>`],
  ['style import', `<style>@import url("javascript:${js('style import')}");</style>`],
  ['style attribute', `<div style="background:url(javascript:${js('style url')})">x</div>`],
  ['meta refresh', `<meta http-equiv="refresh" content="0;url=javascript:${js('meta refresh')}">`],
  ['math mutation', `<math><mtext><table><mglyph><style><img src=x onerror=${js('mutation')}>`],
  ['comment break-out', `<!--><img src=x onerror=${js('comment')}>-->`],
  ['javascript link', `[click](javascript:${js('md link')})`],
  ['javascript link, mixed case', `[click](JaVaScRiPt:${js('md link case')})`],
  ['javascript link, entity', `[click](&#106;avascript:${js('md link entity')})`],
  ['javascript link, tab', `[click](java&#9;script:${js('md link tab')})`],
  ['javascript autolink', `<javascript:${js('autolink')}>`],
  ['javascript reference', `[click][r]\n\n[r]: javascript:${js('reference')}`],
  ['data link', `[click](data:text/html,<script>${js('data link')}</script>)`],
  ['data link, base64', `[click](data:text/html;base64,PHNjcmlwdD5fX2hpdCgnYjY0Jyk8L3NjcmlwdD4=)`],
  ['vbscript link', `[click](vbscript:msgbox(1))`],
  ['javascript image', `![pic](javascript:${js('md image')})`],
  ['image title break-out', `![pic](https://127.0.0.1/x.png "a\\" onerror=\\"${js('image title')}")`],
  ['link title break-out', `[t](https://127.0.0.1/ "x\\" onmouseover=\\"${js('link title')}")`],
  ['svg data image', `![pic](data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" onload="${js('svg data')}"/>)`],
  ['footnote label', `Note[^x"onmouseover="${js('footnote label')}]\n\n[^x"onmouseover="${js('footnote label')}]: text`],
  ['table cell html', `| a |\n|---|\n| <img src=x onerror=${js('table cell')}> |`],
  ['code fence html', '```html\n<script>' + js('fence') + '</script>\n```'],
];

/** The same vectors as plain text values (titles, names, cells): text must stay text. */
export const TEXT_VECTORS: string[] = [
  `<script>${js('text script')}</script>`,
  `<img src=x onerror="${js('text img')}">`,
  `"><svg onload=${js('text svg')}>`,
  `javascript:${js('text javascript')}`,
  `<iframe srcdoc="<script>parent.${js('text iframe')}</script>">`,
  `{{constructor.constructor('${js('text template')}')()}}`,
];

/** Rich blocks whose every text member carries a vector. */
export function hostileRichResponse(): Record<string, unknown> {
  const [a, b, c, d, e, f] = TEXT_VECTORS;
  return {
    title: a,
    summary: b,
    components: [
      { type: 'metric', title: c, value: d, description: e },
      { type: 'alert', title: f, content: a },
      { type: 'status', title: b, items: [{ label: c, status: d }] },
      {
        type: 'chart',
        title: e,
        data: [
          { label: f, value: 3 },
          { label: a, value: '7' },
        ],
      },
      { type: 'table', title: b, columns: [c, d], rows: [{ [c]: e, [d]: f }, { [c]: a }] },
    ],
  };
}

/** A report body (JSON) whose every text carries a vector, and a Markdown one with all of them. */
export function hostileReportBodies(): unknown[] {
  const [a, b, c, d, e, f] = TEXT_VECTORS;
  return [
    MARKDOWN_VECTORS.map(([, v]) => v).join('\n\n'),
    {
      title: a,
      period: b,
      summary: c,
      components: [
        { type: 'metric', title: d, value: e, description: f },
        { type: 'text', title: a, content: MARKDOWN_VECTORS[2][1] },
        { type: 'table', title: b, columns: [c, 'x'], rows: [{ [c]: d, x: MARKDOWN_VECTORS[18][1] }] },
      ],
      insights: [e, { title: f }],
      recommendations: [{ text: MARKDOWN_VECTORS[0][1] }],
    },
  ];
}

/**
 * Page-side check after drawing: no element from outside content that can run code, no event
 * attribute, no address with a script scheme. Returns the offenders found (empty is good).
 */
export const INSPECT_SCRIPT = `(() => {
  const scope = document.getElementById('answers-root') || document.getElementById('root') || document.body;
  const bad = [];
  for (const el of scope.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (['script', 'iframe', 'object', 'embed', 'svg', 'math', 'style', 'meta', 'form', 'base', 'link', 'frame', 'details', 'body'].includes(tag)) {
      if (!(tag === 'svg' && el.closest('[aria-hidden="true"], .lucide') )) bad.push('element ' + tag);
    }
    for (const attr of el.attributes) {
      if (attr.name.startsWith('on')) bad.push('attribute ' + attr.name + ' on ' + tag);
      if (['href', 'src', 'action', 'formaction', 'data', 'srcdoc', 'xlink:href'].includes(attr.name) && /^\\s*(javascript|data|vbscript):/i.test(attr.value)) bad.push(attr.name + '=' + attr.value.slice(0, 40));
      if (attr.name === 'style' && /url\\(|expression\\(/i.test(attr.value)) bad.push('style ' + attr.value.slice(0, 40));
    }
  }
  return bad;
})()`;

/** Clicks every link and focuses and hovers every element of the drawn content. */
export const PROVOKE_SCRIPT = `(() => {
  const scope = document.getElementById('answers-root') || document.getElementById('root') || document.body;
  for (const el of scope.querySelectorAll('*')) {
    for (const type of ['mouseover', 'mouseenter', 'focus', 'toggle', 'animationstart']) el.dispatchEvent(new Event(type, { bubbles: true }));
  }
  for (const a of scope.querySelectorAll('a')) a.click();
})()`;

/** Writes a vector straight into the DOM, bypassing the renderer: the trap must see it. */
export const CONTROL_SCRIPT = `(() => {
  const probe = document.createElement('div');
  probe.id = 'trap-control';
  probe.innerHTML = '<img src="data:," onerror="__hit(\\'control\\')">';
  (document.getElementById('answers-root') || document.getElementById('root') || document.body).appendChild(probe);
})()`;
