import { describe, expect, it } from 'vitest';
import { INTEGRATION_TYPES, type IntegrationConfig } from './integrationRecords';
import {
  cardLine,
  defaultGrantOf,
  endpointChip,
  entryToSave,
  fetchOutcome,
  knowledgeOutcome,
  newScreenEndpoint,
  newScreenEntry,
  normaliseList,
  replaceOrAppend,
  SIGN_IN_FIELDS,
  signInChoiceOf,
  testResultText,
  withEnabled,
  withSignInChoice,
  without,
} from './integrationScreen';

const at = (iso: string) => () => new Date(iso);

describe('the way an integration signs in', () => {
  const base = newScreenEntry();
  it.each([
    ['nothing filled in', {}, 'none'],
    ['an API key', { apiKey: 'k' }, 'api_key'],
    ['a token URL', { tokenUrl: 'https://auth.example.com/token' }, 'client_credentials'],
    ['the password grant', { grantType: 'password' as const }, 'password'],
  ])('an entry with %s stands for %s', (_case, patch, choice) => expect(signInChoiceOf({ ...base, ...patch })).toBe(choice));

  it('each choice shows only its own fields, and a change empties the fields it no longer shows', () => {
    expect(SIGN_IN_FIELDS).toEqual({
      none: [],
      api_key: ['apiKey'],
      client_credentials: ['tokenUrl', 'scope', 'clientId', 'clientSecret'],
      password: ['tokenUrl', 'scope', 'clientId', 'clientSecret', 'username', 'password'],
    });
    const full = {
      ...base,
      grantType: 'password' as const,
      tokenUrl: 't',
      clientId: 'c',
      clientSecret: 's',
      username: 'u',
      password: 'p',
      apiKey: 'k',
      scope: 'x',
    };
    expect(withSignInChoice('none', full)).toEqual({
      grantType: 'client_credentials',
      tokenUrl: '',
      clientId: '',
      clientSecret: '',
      username: '',
      password: '',
      apiKey: '',
      scope: '',
    });
    expect(withSignInChoice('api_key', full)).toEqual({
      grantType: 'client_credentials',
      tokenUrl: '',
      clientId: '',
      clientSecret: '',
      username: '',
      password: '',
      scope: '',
    });
    expect(withSignInChoice('client_credentials', full)).toEqual({
      grantType: 'client_credentials',
      username: '',
      password: '',
      apiKey: '',
    });
    expect(withSignInChoice('password', full)).toEqual({ grantType: 'password', apiKey: '' });
  });
});

describe('records made on the screen', () => {
  it('a new entry is a custom integration with one GET endpoint, everything switched on', () => {
    const entry = newScreenEntry();
    expect(entry.id).toMatch(/^[0-9a-z]{8}$/);
    expect(entry).toMatchObject({
      type: 'custom',
      grantType: 'client_credentials',
      enabled: true,
      ai_feed_enabled: true,
      push_to_knowledge: true,
      ai_objective: '',
      ai_instruction: '',
    });
    for (const key of ['name', 'tokenUrl', 'clientId', 'clientSecret', 'apiKey', 'username', 'password', 'scope'] as const)
      expect(entry[key]).toBe('');
    expect(entry.endpoints).toHaveLength(1);
    expect(entry.endpoints![0]).toMatchObject({ label: '', dataUrl: '', dataType: '', method: 'GET', headers: [], responsePath: 'data' });
    expect(newScreenEndpoint().id).toMatch(/^[0-9a-z]{8}$/);
    expect(newScreenEndpoint().id).not.toBe(newScreenEndpoint().id);
  });

  it.each([
    ['sage', 'password'],
    ['sap', 'client_credentials'],
    ['google_sheets', 'client_credentials'],
    ['custom', 'client_credentials'],
    ['unknown', 'client_credentials'],
  ])('choosing the type %s sets the grant %s', (type, grant) => {
    expect(defaultGrantOf(type)).toBe(grant);
  });

  it('lists the types in the screen order with their labels', () => {
    expect(INTEGRATION_TYPES.map((t) => [t.type, t.screenLabel])).toEqual([
      ['sage', 'Sage (Accounting / ERP)'],
      ['sap', 'SAP'],
      ['google_sheets', 'Google Sheets'],
      ['custom', 'Custom REST API'],
    ]);
  });

  it('gives stored entries without endpoints an empty list', () => {
    expect(normaliseList([{ id: 'a' }, { id: 'b', endpoints: [{ id: 'e' }] }])).toEqual([
      { id: 'a', endpoints: [] },
      { id: 'b', endpoints: [{ id: 'e' }] },
    ]);
  });
});

describe('saving from the editor', () => {
  const editor = (patch: Partial<IntegrationConfig> = {}): IntegrationConfig => ({
    ...newScreenEntry(),
    name: '  Sage Production ',
    clientSecret: ' keep spaces ',
    ...patch,
  });

  it('trims the name, keeps other fields as typed and drops blank endpoints', () => {
    const saved = entryToSave(
      editor({
        endpoints: [
          { id: 'e1', label: ' ', dataUrl: '' },
          { id: 'e2', label: 'Orders', dataUrl: 'https://erp.example.com/orders' },
        ],
      }),
    );
    expect(saved.name).toBe('Sage Production');
    expect(saved.clientSecret).toBe(' keep spaces ');
    expect(saved.endpoints!.map((e) => e.id)).toEqual(['e2']);
    expect(entryToSave(editor({ endpoints: [{ id: 'e', label: '', dataUrl: ' ' }] })).endpoints).toEqual([]);
  });

  it.each([
    ['a labelled endpoint still waiting for its data URL', { endpoints: [{ id: 'e', label: 'Orders', dataUrl: '' }] }],
    [
      "a path on the token URL's host",
      { tokenUrl: 'https://erp.example.com/oauth/token', endpoints: [{ id: 'e', label: 'O', dataUrl: '/v1/orders' }] },
    ],
    ['a host and path without a scheme', { endpoints: [{ id: 'e', label: 'O', dataUrl: 'erp.example.com/orders' }] }],
    ['a host with a port', { endpoints: [{ id: 'e', label: 'O', dataUrl: 'localhost:8080/orders' }] }],
    [
      'a Google Sheets id',
      { type: 'google_sheets', endpoints: [{ id: 'e', label: 'Budget', dataUrl: '1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms' }] },
    ],
    ['a token URL without a scheme', { tokenUrl: 'auth.example.com/token', endpoints: [] }],
    [
      'plain http (the server decides)',
      { tokenUrl: 'http://auth.example.com/token', endpoints: [{ id: 'e', label: 'O', dataUrl: 'HTTP://erp.example.com/o' }] },
    ],
  ])('saves %s as typed', (_case, patch) => {
    const typed = editor(patch as Partial<IntegrationConfig>);
    const saved = entryToSave(typed);
    expect(saved.endpoints).toEqual(typed.endpoints);
    expect(saved.tokenUrl).toBe(typed.tokenUrl);
  });

  const refusal = (what: string, scheme: string) =>
    `${what} starts with "${scheme}:", which Velmora cannot fetch. Write a web address: https://… (or http://… where this server's operator allows it).`;
  it.each([
    [{ name: '   ' }, 'Give the integration a name before saving.'],
    [{ endpoints: [{ id: 'e', label: '', dataUrl: 'ftp://files.example.com/x' }] }, refusal('The data URL of "endpoint"', 'ftp')],
    [{ endpoints: [{ id: 'e', label: 'O', dataUrl: ' javascript:alert(1)' }] }, refusal('The data URL of "O"', 'javascript')],
    [{ tokenUrl: 'file:///etc/passwd', endpoints: [] }, refusal('The token URL', 'file')],
  ])('refuses %j with a sentence', (patch, message) => {
    expect(() => entryToSave(editor(patch as Partial<IntegrationConfig>))).toThrow(message);
  });

  it('replaces an entry with the same id in place, else appends it; flips and removes by id', () => {
    const list = [
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B', enabled: true },
    ];
    expect(replaceOrAppend(list, { id: 'a', name: 'A2' }).map((e) => e.name)).toEqual(['A2', 'B']);
    expect(replaceOrAppend(list, { id: 'c', name: 'C' }).map((e) => e.id)).toEqual(['a', 'b', 'c']);
    expect(withEnabled(list, 'b', false)[1].enabled).toBe(false);
    expect(without(list, 'a')).toEqual([{ id: 'b', name: 'B', enabled: true }]);
  });
});

describe('the card', () => {
  it.each([
    [{ type: 'sap', endpoints: [] }, 'sap · No endpoints · last synced never'],
    [{ type: 'custom', endpoints: [{ id: 'e' }] }, 'custom · 1 endpoint · last synced never'],
    [{ type: 'custom', endpoints: [{ id: 'e' }, { id: 'f' }], lastSyncAt: 'soon' }, 'custom · 2 endpoints · last synced soon'],
  ])('line of %j', (entry, line) => {
    expect(cardLine({ id: 'x', ...entry })).toBe(line);
  });

  it('prefers the knowledge-sync time over the fetch time', () => {
    const kb = '2026-05-01T10:00:00.000Z';
    expect(cardLine({ id: 'x', type: 'custom', endpoints: [], lastSyncAt: '2026-01-01T00:00:00.000Z', lastKbSyncAt: kb })).toBe(
      `custom · No endpoints · last synced ${new Date(kb).toLocaleString()}`,
    );
  });

  it.each([
    [{ id: 'e', label: 'Orders', dataUrl: 'https://x', method: 'GET' as const }, 'Orders · GET'],
    [{ id: 'e', label: '', dataUrl: 'https://x/o', method: 'POST' as const }, 'https://x/o · POST'],
    [{ id: 'e' }, 'endpoint · GET'],
  ])('chip of %j', (endpoint, chip) => {
    expect(endpointChip(endpoint)).toBe(chip);
  });
});

describe('results of Test, Fetch and Sync', () => {
  it('Test joins the endpoints sampled', () => {
    expect(
      testResultText({
        results: [
          { endpoint: 'Orders', rows: 3, elapsedMs: 41 },
          { endpoint: 'Customers', rows: 2, elapsedMs: 9 },
        ],
      }),
    ).toBe('Connection verified — Orders: 3 sample rows, 41ms · Customers: 2 sample rows, 9ms');
    expect(testResultText({})).toBe('Connection verified.');
  });

  const entry: IntegrationConfig = { id: 'i', endpoints: [{ id: 'e1' }, { id: 'e2' }, { id: 'e3', lastSyncAt: 'old' }] };

  it('Fetch stamps the integration and each endpoint that has a result', () => {
    const outcome = fetchOutcome(entry, {
      syncedAt: '2026-12-01T10:00:00.000Z',
      results: [
        { endpointId: 'e1', ok: true, stored: 7 },
        { endpointId: 'e2', ok: false, stored: 2, error: 'Customers: The endpoint failed (500).' },
      ],
    });
    expect(outcome.text).toBe('Fetched and stored 9 record(s); 1 endpoint(s) failed: Customers: The endpoint failed (500).');
    expect(outcome.ok).toBe(false);
    expect(outcome.entry).toMatchObject({ lastSyncAt: '2026-12-01T10:00:00.000Z', lastSyncStatus: 'error' });
    expect(outcome.entry.endpoints).toEqual([
      { id: 'e1', lastSyncAt: '2026-12-01T10:00:00.000Z', lastSyncStatus: 'success', lastSyncMessage: 'Stored 7 records' },
      {
        id: 'e2',
        lastSyncAt: '2026-12-01T10:00:00.000Z',
        lastSyncStatus: 'error',
        lastSyncMessage: 'Customers: The endpoint failed (500).',
      },
      { id: 'e3', lastSyncAt: 'old' },
    ]);
  });

  it('a Fetch answer without syncedAt stamps the current time; absent stored counts as 0', () => {
    const outcome = fetchOutcome(entry, { results: [{ endpointId: 'e1', ok: true }] }, at('2026-12-02T08:00:00.000Z'));
    expect(outcome.text).toBe('Fetched and stored 0 record(s).');
    expect(outcome.entry.lastSyncAt).toBe('2026-12-02T08:00:00.000Z');
    expect(outcome.entry.endpoints![0].lastSyncAt).toBe('2026-12-02T08:00:00.000Z');
    expect(outcome.entry.lastSyncStatus).toBe('success');
  });

  it.each([
    [{ created: 7, failed: 0 }, 'Synced 7/7 records to the knowledge base.', true, undefined],
    [{ created: 5, failed: 2, total: 7 }, 'Synced 5/7 records to the knowledge base, 2 failed.', false, '2 of 7 failed'],
    [{}, 'Synced 0/0 records to the knowledge base.', true, undefined],
  ])('Sync %j', (answer, text, ok, message) => {
    const outcome = knowledgeOutcome(answer, at('2026-12-03T00:00:00.000Z'));
    expect(outcome.text).toBe(text);
    const stamped = outcome.stamp({ id: 'i', lastKbSyncMessage: 'old' });
    expect(stamped).toMatchObject({ lastKbSyncAt: '2026-12-03T00:00:00.000Z', lastKbSyncStatus: ok ? 'success' : 'error' });
    expect(stamped.lastKbSyncMessage).toBe(message);
  });
});
