import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ apiPost: vi.fn(), settingsList: vi.fn(), settingsUpsert: vi.fn() }));
const workspace = vi.hoisted(() => ({ currentUserId: vi.fn(), organisationIdFor: vi.fn() }));
vi.mock('../services/api', async (original) => ({ ...(await original<object>()), ...api }));
vi.mock('../services/workspace', async (original) => ({ ...(await original<object>()), ...workspace }));

import { renderAt } from '../test/routing';
import type { IntegrationConfig } from './integrationRecords';
import { IntegrationsScreen } from './IntegrationsScreen';

let stored: IntegrationConfig[];
const audits = () => api.apiPost.mock.calls.filter(([path]) => path === '/agent/audit').map(([, body]) => body.action);

beforeEach(() => {
  vi.resetAllMocks();
  workspace.currentUserId.mockResolvedValue('u1');
  workspace.organisationIdFor.mockResolvedValue('o1');
  stored = [
    {
      id: 'erp',
      name: 'Sales ERP',
      type: 'custom',
      enabled: true,
      endpoints: [{ id: 'e1', label: 'Orders', dataUrl: 'https://erp.example.com/o', method: 'GET' }],
    },
    { id: 'file', name: 'Import', type: 'csv', enabled: true },
  ];
  api.settingsList.mockImplementation(async () => [{ setting_value: JSON.stringify(stored) }]);
  api.settingsUpsert.mockImplementation(async (body: { settingValue: IntegrationConfig[] }) => {
    stored = body.settingValue;
    return {};
  });
  api.apiPost.mockResolvedValue({});
});

const show = (confirm: (q: string) => boolean = () => true) => renderAt('/integrations', <IntegrationsScreen confirm={confirm} />);
const card = async (name: string) => {
  const cards = await screen.findAllByTestId('integration-card');
  return cards.find((c) => within(c).getByTestId('integration-name').textContent === name)!;
};

describe('IntegrationsScreen', () => {
  it('shows the connected systems, not imported files; one without endpoints cannot be tested, fetched or synced', async () => {
    stored = [...stored, { id: 'crm', name: 'CRM', type: 'custom', enabled: true }];
    show();
    const crm = await card('CRM');
    expect(within(crm).getByTestId('integration-line')).toHaveTextContent('custom · No endpoints · last synced never');
    for (const id of ['action-test', 'action-fetch', 'action-sync']) expect(within(crm).getByTestId(id)).toBeDisabled();
    expect(screen.getAllByTestId('integration-name').map((name) => name.textContent)).toEqual(['Sales ERP', 'CRM']);
    const erp = await card('Sales ERP');
    expect(within(erp).getByTestId('action-test')).toBeEnabled();
    expect(within(erp).getByTestId('endpoint-chip')).toHaveTextContent('Orders · GET');
    expect(api.settingsList).toHaveBeenCalledWith(
      { userId: 'u1', organisationId: 'o1', settingKey: 'integrations_config', limit: 1 },
      true,
    );
  });

  it('saves a new integration at the end of the stored list and audits the save', async () => {
    show();
    await card('Sales ERP');
    fireEvent.click(screen.getByTestId('new-integration'));
    expect(screen.getByRole('heading', { name: 'New integration' })).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('editor-save'));
    expect(await screen.findByTestId('integrations-error')).toHaveTextContent('Give the integration a name before saving.');
    fireEvent.change(screen.getByTestId('field-type'), { target: { value: 'sage' } });
    expect(screen.getByTestId('field-grantType')).toHaveValue('password');
    fireEvent.change(screen.getByTestId('field-name'), { target: { value: ' Sage Production ' } });
    fireEvent.change(screen.getByTestId('endpoint-dataUrl'), { target: { value: 'https://sage.example.com/invoices' } });
    fireEvent.click(screen.getByTestId('editor-save'));
    await waitFor(() => expect(screen.queryByTestId('integration-editor')).toBeNull());
    expect(stored.map((e) => e.name)).toEqual(['Sales ERP', 'Import', 'Sage Production']);
    expect(stored[2]).toMatchObject({ type: 'sage', grantType: 'password', enabled: true });
    expect(api.settingsUpsert.mock.calls[0][0]).toMatchObject({ userId: 'u1', organisationId: 'o1', settingKey: 'integrations_config' });
    expect(api.apiPost).toHaveBeenCalledWith('/agent/audit', {
      action: 'integration.config_save',
      resource: 'Sage Production',
      summary: 'Integration configuration saved from the agent',
      status: 'completed',
    });
  });

  it('applies each change to the list as stored now, so an entry added elsewhere stays', async () => {
    show();
    const erp = await card('Sales ERP');
    stored = [...stored, { id: 'other', name: 'Added on another device', endpoints: [] }];
    fireEvent.click(within(erp).getByTestId('action-toggle'));
    await waitFor(() => expect(audits()).toEqual(['integration.disable']));
    expect(stored.map((e) => [e.id, e.enabled])).toEqual([
      ['erp', false],
      ['file', true],
      ['other', undefined],
    ]);
    expect(await screen.findByText('Added on another device')).toBeInTheDocument();
    expect(within(await card('Sales ERP')).getByTestId('integration-state')).toHaveTextContent('disabled');
  });

  it('deletes only after confirmation, then removes only that entry', async () => {
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValue(true);
    show(confirm);
    const erp = await card('Sales ERP');
    fireEvent.click(within(erp).getByTestId('action-delete'));
    expect(confirm).toHaveBeenCalledWith('Delete "Sales ERP"? This removes its configuration from your workspace.');
    expect(api.settingsUpsert).not.toHaveBeenCalled();
    fireEvent.click(within(erp).getByTestId('action-delete'));
    await waitFor(() => expect(audits()).toEqual(['integration.config_delete']));
    expect(stored.map((e) => e.id)).toEqual(['file']);
  });

  it('Fetch stamps the entry and shows what was stored; a failed Test shows the service sentence', async () => {
    api.apiPost.mockImplementation(async (path: string) => {
      if (path === '/integrations/sync')
        return { syncedAt: '2026-12-01T10:00:00.000Z', results: [{ endpointId: 'e1', ok: true, stored: 7 }] };
      if (path === '/integrations/test') throw new Error('Orders: The token endpoint refused the client credentials (401).');
      return {};
    });
    show();
    const erp = await card('Sales ERP');
    fireEvent.click(within(erp).getByTestId('action-fetch'));
    expect(await within(erp).findByTestId('integration-result')).toHaveTextContent('Fetched and stored 7 record(s).');
    expect(stored[0]).toMatchObject({ lastSyncAt: '2026-12-01T10:00:00.000Z', lastSyncStatus: 'success' });
    expect(stored[0].endpoints![0]).toMatchObject({ lastSyncStatus: 'success', lastSyncMessage: 'Stored 7 records' });
    fireEvent.click(within(await card('Sales ERP')).getByTestId('action-test'));
    await waitFor(() =>
      expect(screen.getByTestId('integration-result')).toHaveTextContent(
        'Orders: The token endpoint refused the client credentials (401).',
      ),
    );
    expect(audits()).toEqual([]);
  });

  it('Sync to knowledge sends the workspace, stamps the entry and audits the counts', async () => {
    api.apiPost.mockImplementation(async (path: string) => (path === '/integrations/sync-knowledge' ? { created: 7, failed: 0 } : {}));
    show();
    fireEvent.click(within(await card('Sales ERP')).getByTestId('action-sync'));
    expect(await screen.findByTestId('integration-result')).toHaveTextContent('Synced 7/7 records to the knowledge base.');
    expect(api.apiPost).toHaveBeenCalledWith('/integrations/sync-knowledge', { integrationId: 'erp', organisationId: 'o1' });
    await waitFor(() =>
      expect(api.apiPost).toHaveBeenCalledWith(
        '/agent/audit',
        expect.objectContaining({ action: 'integration.knowledge_sync', summary: 'Synced 7/7 records to knowledge; 0 failed' }),
      ),
    );
    expect(stored[0].lastKbSyncStatus).toBe('success');
  });

  it('a list that could not be read is never written over', async () => {
    api.settingsList.mockRejectedValue(new Error('The service is down'));
    show();
    expect(await screen.findByTestId('integrations-error')).toHaveTextContent('The service is down');
    fireEvent.click(screen.getByTestId('new-integration'));
    fireEvent.change(screen.getByTestId('field-name'), { target: { value: 'X' } });
    fireEvent.click(screen.getByTestId('editor-save'));
    expect(await screen.findByTestId('integrations-error')).toHaveTextContent('The integration list could not be read.');
    expect(api.settingsUpsert).not.toHaveBeenCalled();
    expect(screen.getByTestId('field-name')).toHaveValue('X');
  });
});
