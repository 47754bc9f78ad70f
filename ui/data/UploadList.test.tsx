import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { ApiError, apiRequest } from '../services/api';
import { UploadList } from './UploadList';
import { sendWholeFile } from './wholeFile';

vi.mock('../services/api', async (original) => ({ ...(await original<object>()), apiRequest: vi.fn() }));

describe('UploadList', () => {
  test('a running upload shows its progress; Cancel stops it and the stored rows stay', async () => {
    const calls: string[] = [];
    vi.mocked(apiRequest).mockImplementation(async (path: string, init: RequestInit = {}) => {
      calls.push(`${init.method} ${path.replace(/\?.*$/, '')}`);
      if (init.method === 'PUT' && calls.filter((c) => c.startsWith('PUT')).length === 2) {
        // The second piece waits, as a slow connection would, until the cancel aborts it.
        await new Promise<void>((_resolve, reject) => {
          if (init.signal?.aborted) reject(new ApiError('Request cancelled', 0, 'ABORTED'));
          init.signal?.addEventListener('abort', () => reject(new ApiError('Request cancelled', 0, 'ABORTED')));
        });
      }
      return {};
    });
    const body = new Blob(['x'.repeat(3000)]);
    render(<UploadList />);
    let outcome: Awaited<ReturnType<typeof sendWholeFile>> | undefined;
    const sending = sendWholeFile({ uploadId: 'u1', chunkBytes: 1000 }, body, {
      integrationId: 'file_1',
      name: 'weather',
      storedRows: 300,
    }).then((result) => (outcome = result));
    const row = await screen.findByTestId('data-upload');
    await waitFor(() => expect(row).toHaveTextContent('Sending the whole file of weather: 0.0 of 0.0 MB'));
    expect(row.querySelector('progress')).toHaveAttribute('value', '1000');
    await act(async () => {
      fireEvent.click(screen.getByTestId('data-upload-cancel'));
      await sending;
    });
    expect(outcome).toEqual({ status: 'cancelled', message: 'Sending the whole file was cancelled: answers use the 300 stored rows.' });
    expect(calls).toContain('DELETE /data/whole-file/u1');
    expect(calls).not.toContain('POST /data/whole-file/u1/finish');
    expect(screen.queryByTestId('data-upload')).toBeNull();
  });
});
