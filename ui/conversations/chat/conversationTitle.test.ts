import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../chatMessage';
import { conversationTitle } from './useConversationTitle';

const asked = (content: string): ChatMessage[] => [
  { id: '1', role: 'user', content, timestamp: '' } as ChatMessage,
  { id: '2', role: 'assistant', content: 'An answer', timestamp: '' } as ChatMessage,
];

describe('the chat header title', () => {
  it.each([
    ['a new chat, whatever is typed', null, 'Q3 review', asked('How many orders?'), 'New Chat'],
    ['the stored name', 'c1', 'Q3 review', asked('How many orders?'), 'Q3 review'],
    ['an untitled one: its first question', 'c1', 'Untitled conversation', asked('How many orders?'), 'How many orders?'],
    [
      'a name not read yet: the first question on one line',
      'c1',
      undefined,
      asked('  How many\n orders   last month? '),
      'How many orders last month?',
    ],
    ['nothing known yet', 'c1', undefined, [], 'Conversation'],
    ['a long question, cut with an ellipsis', 'c1', undefined, asked('x'.repeat(120)), `${'x'.repeat(79)}…`],
  ])('%s', (_case, id, stored, messages, expected) => {
    expect(conversationTitle(id, stored, messages)).toBe(expected);
  });
});
