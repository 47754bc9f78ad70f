import { chromium } from 'playwright-core';
import { buildAnswersHarness } from './buildAnswersHarness';
const h = await buildAnswersHarness();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--disable-gpu'] });
const md = `## Sales in Q3\n\nRevenue grew **4 %** to ~~$3.9M~~ $4.2M[^1]. See https://example.org/q3.\n\n| Region | Revenue | Orders |\n|---|---:|---:|\n| North | 1,204,000 | 3,120 |\n| South | 980,500 | 2,450 |\n| West | 2,015,300 | 4,870 |\n\n- [x] Reconcile September\n- [ ] Review returns\n\n1. First step\n2. Second step with \`code\`\n\n> A quote from the data\n\n\`\`\`sql\nSELECT region, SUM(amount) FROM orders GROUP BY region;\n\`\`\`\n\n[^1]: Figures from the live workspace.`;
const rich = { title: 'Q3 at a glance', summary: 'Three regions, all figures in USD', components: [
  { type: 'metric', title: 'Revenue', value: '$4.2M', description: '+4 % vs Q2' },
  { type: 'metric', title: 'Orders', value: '10,440' },
  { type: 'metric', title: 'Average order value with a long title', value: '$402', description: 'steady' },
  { type: 'metric', title: 'Returns', value: '2.1 %' },
  { type: 'status', title: 'Data freshness', items: [{ label: 'CRM', status: 'synced' }, { label: 'ERP', status: '2h ago' }] },
  { type: 'alert', title: 'Watch', content: 'Returns in the South rose for the third month.' },
  { type: 'chart', title: 'Revenue by region', data: [{ label: 'North', value: 1204000 }, { label: 'South', value: 980500 }, { label: 'West', value: 2015300 }, { label: 'East', value: 0 }] },
  { type: 'table', title: 'Top products', columns: ['Product', 'Units', 'Revenue'], rows: Array.from({ length: 8 }, (_, i) => ({ Product: `Product ${String.fromCharCode(65 + i)}`, Units: 100 - i * 7, Revenue: `$${(50 - i * 3) * 1000}` })) },
]};
for (const [w, hgt] of [[1100, 800], [390, 844]]) for (const dark of [false, true]) {
  const page = await browser.newPage({ viewport: { width: w, height: hgt } });
  await page.setContent(`<!doctype html><html class="${dark ? 'dark' : ''}"><head><meta charset="utf-8"></head><body><div id="root" style="max-width:760px;margin:0 auto;padding:16px"></div></body></html>`);
  await page.addStyleTag({ content: h.style });
  await page.addScriptTag({ content: h.script });
  await page.evaluate(([m]) => (window as any).__answers.answer(m), [md]);
  await page.screenshot({ path: `/tmp/shots/answer-${w}-${dark ? 'dark' : 'light'}.png`, fullPage: true });
  await page.evaluate((r) => (window as any).__answers.rich(r), rich);
  await page.screenshot({ path: `/tmp/shots/rich-${w}-${dark ? 'dark' : 'light'}.png`, fullPage: true });
  await page.close();
}
await browser.close();
