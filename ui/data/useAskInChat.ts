// Hands files and a question to the chat: files go into the staged-files slot, the question into
// the chat's address. Page thread.
import { useCallback } from 'react';
import { useHandOver } from '../components/handOver';
import { defaultQuestion } from './dataScreenTexts';
import { stageFilesForChat } from './stagedFiles';

export type AskInChat = (files?: readonly File[], question?: string) => void;

export function useAskInChat(): AskInChat {
  const handOver = useHandOver();
  return useCallback(
    (files = [], question) => {
      if (files.length > 0) stageFilesForChat(files);
      const asked = question || defaultQuestion(files.map((f) => f.name));
      handOver(`/?q=${encodeURIComponent(asked)}`);
    },
    [handOver],
  );
}
