// The agent stream client in Node against a real velmora-server: one question read end to end
// as event lines, the events in their order, and the conversation stored by the service.
import { beforeAll, describe, expect, test } from 'vitest';
import { apiGet, clearAuthCache } from '../../ui/services/api';
import { createEmailSession } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { streamAgentChat, type AgentChatRequest, type ChatCompletion } from '../../ui/conversations/agentStream';
import { createUser, type CreatedUser } from './support';

let grace: CreatedUser;

interface Answer {
  names: string[];
  text: string;
  completion?: ChatCompletion;
  error?: [string, string | undefined];
}

async function ask(request: AgentChatRequest): Promise<Answer> {
  const answer: Answer = { names: [], text: '' };
  await streamAgentChat(request, {
    onThinking: () => answer.names.push('thinking'),
    onToolStart: () => answer.names.push('tool_start'),
    onToolComplete: () => answer.names.push('tool_complete'),
    onEvent: (type) => answer.names.push(type),
    onToken: (piece) => {
      answer.text += piece;
      if (answer.names.at(-1) !== 'token') answer.names.push('token');
    },
    onComplete: (completion) => {
      answer.names.push('complete');
      answer.completion = completion;
    },
    onError: (message, code) => {
      answer.names.push('error');
      answer.error = [message, code];
    },
  });
  return answer;
}

beforeAll(async () => {
  grace = await createUser('Grace', 'Compilers Ltd');
  await createEmailSession(grace.email, grace.password);
  clearAuthCache();
  resetWorkspaceIdentity();
});

describe('agent stream', () => {
  test('a chat question streams text, completes with a conversation id, and is stored', async () => {
    const answer = await ask({ message: 'How are sales this month?', mode: 'chat', source: 'velmora-agent', workspaceId: 'all' });
    expect(answer.error).toBeUndefined();
    expect(answer.names.filter((n) => n === 'complete')).toHaveLength(1);
    expect(answer.names.at(-1)).toBe('complete');
    expect(answer.names).toContain('token');
    expect(answer.names.indexOf('token')).toBeLessThan(answer.names.indexOf('complete'));
    expect(answer.text.length).toBeGreaterThan(0);
    const id = answer.completion!.conversationId;
    expect(id).not.toBe('');

    const listed = await apiGet<{ data: { id?: string; $id?: string; conversation_id?: string }[] }>(
      '/ai/chat/conversations?source=velmora-agent',
    );
    expect(listed.data.map((c) => c.id ?? c.$id ?? c.conversation_id)).toContain(id);
  });

  test('an agent question reports its session, plan, tools and findings in order, then the answer', async () => {
    const answer = await ask({ message: 'Investigate revenue by region', mode: 'agent', source: 'velmora-agent', workspaceId: 'all' });
    expect(answer.error).toBeUndefined();
    const order = [
      'session.started',
      'plan.created',
      'tool_start',
      'tool.progress',
      'tool_complete',
      'token',
      'session.completed',
      'complete',
    ];
    const firsts = order.map((name) => answer.names.indexOf(name));
    expect(
      firsts.every((at) => at >= 0),
      answer.names.join(' '),
    ).toBe(true);
    expect([...firsts].sort((a, b) => a - b)).toEqual(firsts);
    expect(answer.names.at(-1)).toBe('complete');
    expect(answer.completion?.usage?.totalTokens).toBeGreaterThan(0);
  });

  test('continuing the conversation keeps its id', async () => {
    const first = await ask({ message: 'Top customers?', source: 'velmora-agent' });
    const second = await ask({ message: 'And last month?', source: 'velmora-agent', conversationId: first.completion!.conversationId });
    expect(second.completion?.conversationId).toBe(first.completion!.conversationId);
  });

  test('a workspace the user is not in is refused with the server text', async () => {
    const answer = await ask({ message: 'Hi', organisationId: 'not-a-workspace' });
    expect(answer.names).toEqual(['error']);
    expect(answer.error).toEqual(['You do not have permission to use this workspace', 'FORBIDDEN']);
  });

  test('cancelling while the answer streams ends with ABORTED', async () => {
    const controller = new AbortController();
    const answer: Answer = { names: [], text: '' };
    await streamAgentChat(
      { message: 'Investigate revenue by region', source: 'velmora-agent', signal: controller.signal },
      {
        onToken: () => controller.abort(),
        onThinking: () => controller.abort(),
        onEvent: () => controller.abort(),
        onComplete: () => answer.names.push('complete'),
        onError: (message, code) => answer.names.push(`${message}|${code}`),
      },
    );
    expect(answer.names).toEqual(['Request cancelled|ABORTED']);
  });
});
