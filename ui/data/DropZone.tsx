// The drop zone of the data screen: highlighted while files are dragged over it (`useFileDrop`),
// a click opens the file chooser, dropped and chosen files go to `onFiles`. The chooser is cleared after each choice so
// the same file can be chosen again.
import { FileUp, FolderOpen, MessageSquarePlus } from 'lucide-react';
import { useRef } from 'react';
import { Button } from '../components/Button';
import { useFileDrop } from '../components/useFileDrop';
import { DATA_TEXTS } from './dataScreenTexts';

export interface DropZoneProps {
  onFiles: (files: File[]) => void;
  onStartConversation: () => void;
  /** Lets the screen open the chooser from elsewhere. */
  chooserRef?: React.RefObject<HTMLInputElement | null>;
}

export function DropZone({ onFiles, onStartConversation, chooserRef }: DropZoneProps) {
  const ownRef = useRef<HTMLInputElement>(null);
  const chooser = chooserRef ?? ownRef;
  const { over, handlers } = useFileDrop(onFiles);

  const openChooser = () => chooser.current?.click();

  return (
    <div
      className={`drop-zone${over ? ' drop-zone-over' : ''}`}
      data-testid="drop-zone"
      data-over={over ? 'true' : 'false'}
      onClick={openChooser}
      {...handlers}
    >
      <span className="drop-zone-icon" aria-hidden="true">
        <FileUp size={22} />
      </span>
      <div className="drop-zone-text">
        <h2 className="drop-zone-title">{DATA_TEXTS.dropTitle}</h2>
        <p className="drop-zone-body">{DATA_TEXTS.dropBody}</p>
      </div>
      <div className="drop-zone-actions">
        <Button
          variant="secondary"
          icon={<FolderOpen size={16} aria-hidden="true" />}
          onClick={(event) => {
            event.stopPropagation();
            openChooser();
          }}
          data-testid="choose-files"
        >
          {DATA_TEXTS.chooseFiles}
        </Button>
        <Button
          icon={<MessageSquarePlus size={16} aria-hidden="true" />}
          onClick={(event) => {
            event.stopPropagation();
            onStartConversation();
          }}
          data-testid="start-conversation"
        >
          {DATA_TEXTS.startConversation}
        </Button>
      </div>
      <input
        ref={chooser}
        type="file"
        multiple
        accept={DATA_TEXTS.accept}
        hidden
        data-testid="file-chooser"
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          if (files.length > 0) onFiles(files);
        }}
      />
    </div>
  );
}
