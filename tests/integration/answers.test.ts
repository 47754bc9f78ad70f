// The conversation store and the reports model in Node against a real velmora-server:
// conversations made by real agent requests, the document top-up once the service's page of 50
// is full, messages of stored exchanges, rename and delete (another user's refused), the
// full-text search, and reports of the store merged with the legacy list.
import { beforeAll, describe, expect, test } from 'vitest';
import { inject } from 'vitest';
import { clearAuthCache, setSetting } from '../../ui/services/api';
import { createEmailSession } from '../../ui/services/appwrite';
import { resetWorkspaceIdentity } from '../../ui/services/workspace';
import { streamAgentChat } from '../../ui/conversations/agentStream';
import {
  deleteConversation,
  listConversations,
  loadConversationMessages,
  renameConversation,
  searchConversations,
} from '../../ui/conversations/conversationStore';
import { deleteReport, loadReports } from '../../ui/reports/reports';
import { runAdmin } from '../support/stack';
import { createUser, type CreatedUser } from './support';

let ada: CreatedUser;
let bob: CreatedUser;

async function signIn(user: CreatedUser): Promise<void> {
  await createEmailSession(user.email, user.password);
  clearAuthCache();
  resetWorkspaceIdentity();
}

/** One agent request; resolves with the new conversation's id. */
async function ask(message: string): Promise<string> {
  let id = '';
  await streamAgentChat(
    { message, context: '', temporary: false, source: 'velmora-agent', workspaceId: 'all', mode: 'chat' },
    {
      onComplete: (completion) => {
        id = completion.conversationId ?? '';
      },
      onError: (text) => {
        throw new Error(text);
      },
    },
  );
  return id;
}

beforeAll(async () => {
  ada = await createUser('Ada', 'Analytical Engines');
  bob = await createUser('Bob', 'Other Works');
});

describe('the conversation store', () => {
  const ids: string[] = [];

  beforeAll(async () => {
    await signIn(ada);
    for (let i = 0; i < 52; i++) ids.push(await ask(`Question number ${i} about turnips`));
  }, 120_000);

  test('52 conversations: the full first page is topped up from the document listing', async () => {
    const list = await listConversations('chat,velmora-agent');
    expect(list).toHaveLength(52);
    expect(new Set(list.map((c) => c.id))).toEqual(new Set(ids));
    expect(list[0].source).toBe('velmora-agent');
    expect(list[0].updated_at).toBeGreaterThan(1e9);
    expect(list[0].updated_at).toBeLessThan(1e11);
  });

  test('messages of a stored exchange: the question, then the answer', async () => {
    const messages = await loadConversationMessages(ids[3]);
    expect(messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(messages[0].content).toBe('Question number 3 about turnips');
    expect(messages[1].content.length).toBeGreaterThan(0);
  });

  test('rename and delete; another user is refused both', async () => {
    await renameConversation(ids[0], 'Turnips, renamed');
    expect((await listConversations('all')).find((c) => c.id === ids[0])?.name).toBe('Turnips, renamed');
    await signIn(bob);
    await expect(renameConversation(ids[1], 'mine now')).rejects.toThrow('Failed to rename conversation (404)');
    await expect(deleteConversation(ids[1])).rejects.toThrow('Failed to delete conversation (404)');
    expect(await searchConversations('turnips', 'all')).toEqual([]);
    await signIn(ada);
    await deleteConversation(ids[1]);
    expect((await listConversations('all')).map((c) => c.id)).not.toContain(ids[1]);
    await expect(deleteConversation(ids[1])).rejects.toThrow('Failed to delete conversation (404)');
  });

  test('the full-text search finds the caller’s conversations by a word of the question', async () => {
    const hits = await searchConversations('turnip', 'chat,velmora-agent');
    expect(hits.length).toBe(50);
    expect(hits.every((h) => h.match?.field === 'query' && /turnips/i.test(h.match.snippet))).toBe(true);
    expect((await searchConversations('number 7', 'all')).map((h) => h.id)).toContain(ids[7]);
  });
});

describe('reports', () => {
  test('store reports and legacy entries, newest first; deleting either kind', async () => {
    await signIn(ada);
    const dataDir = inject('dataDir');
    const stored = await runAdmin(
      dataDir,
      ['add-report', '--user', ada.userId],
      JSON.stringify({ title: 'Stored', period: 'Q1', summary: 'From the store' }),
    );
    await setSetting(
      'agent_reports',
      [
        { id: stored.$id, title: 'Shadowed', content: '# no', createdAt: '2030-01-01T00:00:00Z' },
        { id: 'legacy-1', title: 'Legacy', period: '', content: '# Legacy\n\nOld text', createdAt: '2001-01-01T00:00:00Z' },
      ],
      { userId: ada.userId, organisationId: ada.organisationId ?? undefined },
    );
    const reports = await loadReports();
    expect(reports.map((r) => [r.title, r.legacy ?? false])).toEqual([
      ['Stored', false],
      ['Legacy', true],
    ]);
    expect(reports[0].content).toBe('# Stored\n\n_Q1_\n\nFrom the store');

    await deleteReport(reports[1]);
    await deleteReport(reports[0]);
    // Only the store's copy is deleted; the legacy entry it shadowed is listed again.
    expect((await loadReports()).map((r) => [r.title, r.legacy ?? false])).toEqual([['Shadowed', true]]);
  });
});
