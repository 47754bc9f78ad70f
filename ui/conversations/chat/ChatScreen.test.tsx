import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AgentStreamCallbacks } from '../agentStream';
import type { ChatDeps } from './chatController';
import { ANSWER_READY_TITLE, notifyIfAway } from './chatDeps';
import { ChatScreen } from './ChatScreen';
import { SHORTCUTS_HELP } from './Composer';
import { harness } from '../../test/chatHarness';

// The screen with the test harness's scripted dependencies; the stream waits until the test ends it.
function renderChat() {
  let callbacks: AgentStreamCallbacks = {};
  let finish: () => void = () => {};
  const requests: string[] = [];
  const navigations: string[] = [];
  const makeDeps = (navigate: ChatDeps['navigate']): ChatDeps => ({
    ...harness().deps,
    navigate: (path, options) => {
      navigations.push(path);
      navigate(path, options);
    },
    scheduleFrame: (run) => {
      run();
      return 0;
    },
    streamAgentChat: (request, given) => {
      requests.push(request.message);
      callbacks = given;
      return new Promise<void>((settle) => {
        finish = settle;
        request.signal?.addEventListener('abort', () => {
          given.onError?.('Request cancelled', 'ABORTED');
          settle();
        });
      });
    },
  });
  render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<ChatScreen deps={makeDeps} />} />
        <Route path="/c/:id" element={<ChatScreen deps={makeDeps} />} />
        <Route path="/sessions" element={<input data-testid="history-search" aria-label="Search history" />} />
      </Routes>
    </MemoryRouter>,
  );
  return { requests, navigations, callbacks: () => callbacks, finish: () => finish() };
}

afterEach(() => vi.unstubAllGlobals());

describe('ChatScreen', () => {
  it('Enter sends, Shift+Enter does not; the list is busy while the answer streams and Escape stops it', async () => {
    const chat = renderChat();
    const text = screen.getByTestId('composer-text');
    fireEvent.change(text, { target: { value: 'first line' } });
    fireEvent.keyDown(text, { key: 'Enter', shiftKey: true });
    expect(chat.requests).toEqual([]);
    await act(async () => {
      fireEvent.keyDown(text, { key: 'Enter' });
    });
    expect(chat.requests).toEqual(['first line']);
    await act(async () => chat.callbacks().onToken?.('Half an'));
    expect(screen.getByTestId('message-list')).toHaveAttribute('aria-busy', 'true');
    expect(screen.getByTestId('streaming-bubble')).toHaveTextContent('Half an');
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    expect(screen.getByTestId('message-list')).toHaveAttribute('aria-busy', 'false');
    expect(screen.getAllByTestId('assistant-message').at(-1)).toHaveTextContent('Half an');
  });

  it('lists the shortcuts in the composer help, and Ctrl+N starts a new chat', async () => {
    const chat = renderChat();
    expect(screen.getByTestId('shortcut-help')).toHaveAttribute('title', SHORTCUTS_HELP);
    expect(SHORTCUTS_HELP).toContain('Ctrl+K search history');
    await act(async () => {
      fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    });
    expect(chat.navigations).toEqual(['/']);
    await act(async () => {
      fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    });
    await waitFor(() => expect(screen.getByTestId('history-search')).toHaveFocus());
  });
});

describe('finished while away', () => {
  it.each([
    [12_000, true, true],
    [12_000, false, false],
    [8_000, true, false],
  ])('an answer of %d ms with the window away %s notifies: %s', (tookMs, away, expected) => {
    const shown: string[] = [];
    class FakeNotification {
      static permission = 'granted';
      onclick: (() => void) | null = null;
      constructor(title: string) {
        shown.push(title);
      }
      close() {}
    }
    vi.stubGlobal('Notification', FakeNotification);
    vi.spyOn(document, 'hasFocus').mockReturnValue(!away);
    notifyIfAway('c1', tookMs, () => {});
    expect(shown).toEqual(expected ? [ANSWER_READY_TITLE] : []);
  });
});
