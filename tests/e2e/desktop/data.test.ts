// The data screen in the real window: after an import it lists the file and dataset sources, a
// tab filters them, and a file dropped on the zone reaches the chat route with the summary
// question. The window's engine also reads dates exactly as Node does (the profile's date
// reader is our own, never the engine's).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { committedEndpoints } from '../../support/stack';
import { eventually, startDesktop, waitForEntryPage, type Desktop } from './harness';

let desktop: Desktop;
const ENTRY = 'velmora://localhost/index.html';
const password = 'correct-horse-42';
const email = `desktop-data-${Date.now().toString(36)}@example.test`;
let integrationId = '';

const FILL = `
  const [selector, value] = args;
  const input = document.querySelector(selector);
  if (!input) throw new Error('no ' + selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;

beforeAll(async () => {
  desktop = await startDesktop({ server: true });
  await desktop.server!.admin([
    'create-user',
    '--email',
    email,
    '--password',
    password,
    '--name',
    'Desk Data',
    '--workspace',
    'Desk Data',
    '--role',
    'owner',
  ]);
  // The import runs through the page's own modules in this process, against the same server.
  (globalThis as { __VELMORA_ENDPOINTS__?: unknown }).__VELMORA_ENDPOINTS__ = committedEndpoints();
  const { createEmailSession } = await import('../../../ui/services/appwrite');
  const { importFileAsDataSource } = await import('../../../ui/data/importFile');
  await createEmailSession(email, password);
  const lines = ['sku,qty', ...Array.from({ length: 8 }, (_, i) => `S${i},${i}`)];
  integrationId = (await importFileAsDataSource(new File([lines.join('\n')], 'stock.csv'), true)).integrationId;
});

afterAll(async () => {
  await desktop?.stop();
});

const names = () =>
  desktop.driver.execute<string[]>(`return [...document.querySelectorAll('[data-testid="source-name"]')].map((e) => e.textContent)`);

describe('the data screen in the desktop window', () => {
  it('lists the imported sources, filters them, and hands a dropped file to the chat', async () => {
    const driver = desktop.driver;
    await driver.navigate(`${ENTRY}#/auth`);
    await waitForEntryPage(driver);
    await eventually(() => driver.execute<boolean>('return !!document.querySelector(\'[data-testid="signin-submit"]\')'), Boolean);
    await driver.executeAsync(FILL, '[data-testid="signin-email"]', email);
    await driver.executeAsync(FILL, '[data-testid="signin-password"]', password);
    await driver.click(await driver.findElement('[data-testid="signin-submit"]'));
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (hash) => !hash.startsWith('#/auth'),
    );

    await driver.navigate(`${ENTRY}#/data`);
    // Each imported file is listed once (no second "csv_….csv · Dataset" row).
    expect(await eventually(names, (list) => list.length >= 1)).toEqual(['stock']);
    const line = await driver.execute<string>(
      `return document.querySelector('[data-source-id="src:integration:${integrationId}"] [data-testid="source-line"]').textContent`,
    );
    expect(line).toMatch(/^File · CSV · 8 records · synced /);

    await driver.click(await driver.findElement('[data-testid="tab-files"]'));
    expect(await names()).toEqual(['stock']);

    await driver.execute(`
      const dt = new DataTransfer();
      dt.items.add(new File(['a,b\\n1,2\\n'], 'dropped.csv', { type: 'text/csv' }));
      const zone = document.querySelector('[data-testid="drop-zone"]');
      zone.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    `);
    // The chat takes the staged file as it opens: its import card names it, with the rows read from
    // it and the summary question that follows the import. A file never staged shows no card.
    await eventually(
      () => driver.execute<string>('return location.hash'),
      (h) => h === '#/' || h.startsWith('#/?q=') || h.startsWith('#/c/'),
    );
    const card = await eventually(
      () =>
        driver.execute<string[] | null>(`
          const card = document.querySelector('[data-testid="import-card"]');
          if (!card) return null;
          return ['.import-file-name', '.import-file-meta', '.chat-card-question'].map((s) => card.querySelector(s)?.textContent ?? null);
        `),
      // The rows are counted once the file has been read; until then the card says "document".
      (found) => found !== null && found[1] !== null && found[1] !== 'document',
    );
    expect(card).toEqual([
      'dropped.csv',
      '1 rows · 2 fields',
      'Then: “Summarise dropped.csv and highlight what stands out. Do not print the dataset.”',
    ]);
  });

  it('reads dates in the window exactly as Node does', async () => {
    const { parseDateValue } = await import('../../../ui/data/values');
    const samples = [
      '2024-03-01',
      '2024-03-01T09:30:00+02:00',
      '03/04/2024 10:00',
      '3/4/2024 2:05 PM',
      '2024/3/1',
      '3/1/24',
      '15/01/2024',
      '2023-02-29',
      'Mar 1, 2024',
    ];
    const { build } = await import('vite');
    const out = (await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        minify: false,
        lib: { entry: 'ui/data/values.ts', formats: ['iife'], name: 'VelmoraValues', fileName: 'values' },
      },
    })) as { output: { code?: string }[] }[] | { output: { code?: string }[] };
    const code = (Array.isArray(out) ? out[0] : out).output[0].code!;
    // Run as the test's own code: the window's policy loads no script from a blob.
    const inWindow = await desktop.driver.executeAsync<(number | null)[]>(
      `${code}
       return args[0].map((s) => VelmoraValues.parseDateValue(s));`,
      samples,
    );
    expect(inWindow).toEqual(samples.map((s) => parseDateValue(s)));
  });
});
