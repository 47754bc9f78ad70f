// Hands files and a question to the chat: files go into the staged-files slot, the question into
// the chat's address. Page thread.
import { useCallback } from 'react';
import { useNavigate } from 'react-router-dom';
import { defaultQuestion } from './dataScreenTexts';
import { stageFilesForChat } from './stagedFiles';

export type AskInChat = (files?: readonly File[], question?: string) => void;

export function useAskInChat(): AskInChat {
  const navigate = useNavigate();
  return useCallback(
    (files = [], question) => {
      if (files.length > 0) stageFilesForChat(files);
      const asked = question || defaultQuestion(files.map((f) => f.name));
      navigate(`/?q=${encodeURIComponent(asked)}`);
    },
    [navigate],
  );
}
