// Files dragged onto an area: `over` while a drag that carries files is inside it, and the dropped
// files handed to `onFiles`. The enters and leaves are counted, because moving over a child
// element inside the area leaves the area first and enters the child; the highlight ends only when
// the drag has left the area itself. Drags of anything but files (text, links) are left to the
// engine. Page thread.
import { useRef, useState, type DragEvent } from 'react';

export interface FileDropHandlers {
  onDragEnter: (event: DragEvent) => void;
  onDragOver: (event: DragEvent) => void;
  onDragLeave: (event: DragEvent) => void;
  onDrop: (event: DragEvent) => void;
}

export function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function useFileDrop(onFiles: (files: File[]) => void): { over: boolean; handlers: FileDropHandlers } {
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const handlers: FileDropHandlers = {
    onDragEnter: (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setOver(true);
    },
    onDragOver: (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    },
    onDragLeave: (event) => {
      if (!carriesFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    },
    onDrop: (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth.current = 0;
      setOver(false);
      const files = Array.from(event.dataTransfer.files ?? []);
      if (files.length) onFiles(files);
    },
  };
  return { over, handlers };
}
