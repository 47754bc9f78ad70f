// Files a screen hands to the chat (the data and knowledge screens' drop zones and choosers): the
// screen hands them over and opens the chat, the chat takes them once when it opens. One hand-over
// per page, made by the application's root and reached through React context; page thread.
import { createContext, useContext, useState, type ReactNode } from 'react';
import type { LocalFile } from '../services/files';

export class FileHandOver {
  private files: LocalFile[] = [];

  /** Replaces whatever was handed over before and not yet taken. */
  hand(files: readonly LocalFile[]): void {
    this.files = [...files];
  }

  /** The files handed over, once; the next take gives none. */
  take(): LocalFile[] {
    const files = this.files;
    this.files = [];
    return files;
  }
}

const HandOverContext = createContext<FileHandOver | null>(null);

export function FileHandOverProvider({ handOver, children }: { handOver?: FileHandOver; children: ReactNode }) {
  const [value] = useState(() => handOver ?? new FileHandOver());
  return <HandOverContext.Provider value={value}>{children}</HandOverContext.Provider>;
}

/**
 * The page's hand-over. Outside a provider (a screen rendered alone) each component gets one of
 * its own, so files handed there reach no chat.
 */
export function useFileHandOver(): FileHandOver {
  const shared = useContext(HandOverContext);
  const [own] = useState(() => new FileHandOver());
  return shared ?? own;
}
