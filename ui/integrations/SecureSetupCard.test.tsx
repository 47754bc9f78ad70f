import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SecureSetupCard } from './SecureSetupCard';

describe('SecureSetupCard', () => {
  it('saves the typed credentials through its own save and hands only the name to the chat', async () => {
    const save = vi.fn(async (_values: object) => 'SAP');
    const onSaved = vi.fn();
    render(<SecureSetupCard question="Enter the details for SAP." initial={{ name: 'SAP', type: 'sap' }} onSaved={onSaved} save={save} />);
    const button = screen.getByTestId('save-securely');
    fireEvent.change(screen.getByLabelText('Client secret'), { target: { value: 'top-secret' } });
    expect(button).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Data endpoint URL'), { target: { value: 'https://sap.example.com/orders' } });
    fireEvent.click(button);
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith('SAP'));
    expect(save.mock.calls[0][0]).toMatchObject({ clientSecret: 'top-secret', type: 'sap' });
    expect(screen.getByLabelText('Client secret')).toHaveAttribute('type', 'password');
  });

  it('keeps both credential sets when switching authentication and shows a failure in place', async () => {
    const save = vi.fn(async (_values: object): Promise<string> => Promise.reject(new Error('')));
    render(<SecureSetupCard question="Q" initial={{ name: 'X', dataUrl: 'https://x.example/api' }} onSaved={() => {}} save={save} />);
    fireEvent.change(screen.getByLabelText('Client ID'), { target: { value: 'cid' } });
    fireEvent.change(screen.getByLabelText('Authentication'), { target: { value: 'password' } });
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'ada' } });
    fireEvent.click(screen.getByTestId('save-securely'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not save integration configuration');
    expect(save.mock.calls[0][0]).toMatchObject({ clientId: 'cid', username: 'ada', grantType: 'password' });
  });
});
