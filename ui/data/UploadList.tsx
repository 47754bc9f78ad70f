// The whole-file uploads running now, each with its progress and a Cancel that keeps the
// source's stored rows. Shown on the data screen; the chat's import card shows its own.
import { useSyncExternalStore } from 'react';
import { Button } from '../components/Button';
import { cancelWholeFileUpload, currentUploads, subscribeUploads } from './wholeFile';

function megabytes(bytes: number): string {
  return (bytes / (1024 * 1024)).toFixed(1);
}

export function UploadList() {
  const uploads = useSyncExternalStore(subscribeUploads, currentUploads);
  if (!uploads.length) return null;
  return (
    <ul className="data-uploads" aria-label="Files being sent">
      {uploads.map((upload) => (
        <li key={upload.integrationId} className="data-upload" role="status" data-testid="data-upload">
          <span className="data-upload-text">
            Sending the whole file of <strong>{upload.name}</strong>: {megabytes(upload.sent)} of {megabytes(upload.total)} MB
          </span>
          <progress max={upload.total || 1} value={upload.sent} aria-label={`${upload.name} sent`} />
          <Button
            variant="secondary"
            className="btn-small"
            onClick={() => cancelWholeFileUpload(upload.integrationId)}
            data-testid="data-upload-cancel"
          >
            Cancel
          </Button>
        </li>
      ))}
    </ul>
  );
}
