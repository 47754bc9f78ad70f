// The chat header's title: "New Chat" on a new chat, else the conversation's stored name (as
// History shows it, renames included), else its first question while the name is unknown or
// untitled. The stored name is read once per opened conversation; a failed read keeps the
// question. Page thread; a read that ends after the screen closed or moved on is dropped.
import { useEffect, useState } from 'react';
import type { ChatMessage } from '../chatMessage';
import { listConversations, UNTITLED_CONVERSATION } from '../conversationStore';
import { HISTORY_FILTER } from '../sessionsModel';

export const NEW_CHAT_TITLE = 'New Chat';
export const CONVERSATION_TITLE = 'Conversation';
const LONGEST_TITLE = 80;

function shortened(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length <= LONGEST_TITLE ? line : `${line.slice(0, LONGEST_TITLE - 1).trimEnd()}…`;
}

export function conversationTitle(id: string | null, storedName: string | undefined, messages: readonly ChatMessage[]): string {
  if (!id) return NEW_CHAT_TITLE;
  if (storedName && storedName !== UNTITLED_CONVERSATION) return shortened(storedName);
  const question = messages.find((message) => message.role === 'user')?.content ?? '';
  return question.trim() ? shortened(question) : CONVERSATION_TITLE;
}

export function useConversationTitle(id: string | null, messages: readonly ChatMessage[]): string {
  const [stored, setStored] = useState<{ id: string; name: string } | null>(null);
  useEffect(() => {
    if (!id) return;
    let live = true;
    listConversations(HISTORY_FILTER)
      .then((list) => {
        const found = list.find((entry) => entry.id === id);
        if (live && found) setStored({ id, name: found.name });
      })
      .catch(() => {
        // The first question stands in.
      });
    return () => {
      live = false;
    };
  }, [id]);
  return conversationTitle(id, stored?.id === id ? stored.name : undefined, messages);
}
