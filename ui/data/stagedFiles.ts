// The one-slot hand-off of files from a screen to the chat: staging replaces what was there,
// taking gives the files and empties the slot. Lives for the page's lifetime; page thread.

let staged: File[] = [];

export function stageFilesForChat(files: readonly File[]): void {
  staged = [...files];
}

export function takeStagedFiles(): File[] {
  const files = staged;
  staged = [];
  return files;
}
