// Offers text as a file download. In a browser this is an ordinary download; inside the desktop
// shell the same click reaches the shell's download handler, which asks where to save it (the
// desktop's save dialog, opened in the download folder). Page-thread only; call from a click.

const REVOKE_AFTER_MS = 60_000;

export function downloadText(fileName: string, content: string, mimeType: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: mimeType }));
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  anchor.style.display = 'none';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  // The download reads the object address after the click returns; keep it alive a while.
  window.setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}
