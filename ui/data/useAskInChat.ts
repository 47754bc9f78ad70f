// Hands files and a question to the chat: the files through the page's hand-over, the question in
// the chat's address. Page thread.
import { useCallback } from 'react';
import { useOpenChat } from '../components/handOver';
import { defaultQuestion } from './dataScreenTexts';
import { useFileHandOver } from './fileHandOver';

export type AskInChat = (files?: readonly File[], question?: string) => void;

export function useAskInChat(): AskInChat {
  const openChat = useOpenChat();
  const handOver = useFileHandOver();
  return useCallback(
    (files = [], question) => {
      if (files.length > 0) handOver.hand(files);
      const asked = question || defaultQuestion(files.map((f) => f.name));
      openChat(`/?q=${encodeURIComponent(asked)}`);
    },
    [openChat, handOver],
  );
}
