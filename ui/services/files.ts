// A user's file as every room sees it, and the two ways it is read: its bytes (through FileReader
// where an engine's Blob has no arrayBuffer) and its bytes as base64 for JSON bodies. Page thread.

/** A file the user chose or dropped, or any blob with a name (tests build them). */
export type LocalFile = Blob & { name: string };

/** The bytes of a blob; older engines (and jsdom) have no Blob.arrayBuffer, only FileReader. */
export function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsArrayBuffer(blob);
  });
}

// A multiple of 3 bytes, so the pieces encode without padding and join into one valid text.
const BASE64_PIECE = 3 * 8192;

export function bytesToBase64(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += BASE64_PIECE) {
    const piece = bytes.subarray(start, start + BASE64_PIECE);
    pieces.push(btoa(String.fromCharCode.apply(null, piece as unknown as number[])));
  }
  return pieces.join('');
}
