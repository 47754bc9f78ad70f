// The chat controller's real dependencies: the service modules, the data room's import and the
// files other screens hand over, storage, the display refresh and the finished-while-away notice.
// Tests build the controller with their own.
import { streamAgentChat } from '../agentStream';
import { loadConversationMessages } from '../conversationStore';
import { evaluateConversation, loadConversationState, reportExecutionStatus } from '../decisions/decisionService';
import { verificationApplies } from '../../accounts';
import { getSetting, setSetting } from '../../services/api';
import { isDesktopShell } from '../../services/endpoints';
import { currentUserId, organisationIdFor } from '../../services/workspace';
import { showDesktopNotification } from '../../insights';
import { uploadKnowledgeFile } from '../../knowledge';
import type { ChatDeps } from './chatController';
import { describeAttachment, fileImports, listDataSources, type FileHandOver } from './dataOps';

export const AWAY_NOTICE_AFTER_MS = 10_000;
export const ANSWER_READY_TITLE = 'Velmora answered';
export const ANSWER_READY_BODY = 'Your answer is ready. Open Velmora Agent to read it.';

function userIsAway(): boolean {
  return document.hidden || !document.hasFocus();
}

/** Tells a user who looked away that a long answer is ready; a click brings them back to it. */
export function notifyIfAway(conversationId: string, tookMs: number, open: (path: string) => void): void {
  if (tookMs <= AWAY_NOTICE_AFTER_MS || !userIsAway()) return;
  if (isDesktopShell()) {
    void showDesktopNotification(ANSWER_READY_TITLE, ANSWER_READY_BODY);
    return;
  }
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  try {
    const notice = new Notification(ANSWER_READY_TITLE, { body: ANSWER_READY_BODY });
    notice.onclick = () => {
      window.focus();
      if (conversationId) open(`/c/${conversationId}`);
      notice.close();
    };
  } catch {
    // Some engines refuse page notifications outside a service worker.
  }
}

export function defaultChatDeps(navigate: ChatDeps['navigate'], handOver: FileHandOver): ChatDeps {
  return {
    streamAgentChat,
    loadConversationMessages,
    evaluateConversation,
    loadConversationState,
    reportExecutionStatus,
    currentUserId,
    organisationIdFor,
    getSetting,
    setSetting,
    listDataSources,
    takeHandedFiles: () => handOver.take(),
    describeAttachment,
    imports: fileImports({ uploadKnowledgeFile }),
    verificationApplies,
    session: {
      get: (key) => window.sessionStorage.getItem(key),
      set: (key, value) => window.sessionStorage.setItem(key, value),
    },
    navigate,
    scheduleFrame: (callback) => window.requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle),
    now: () => Date.now(),
    answerFinished: (conversationId, tookMs) => notifyIfAway(conversationId, tookMs, (path) => navigate(path, { replace: false })),
  };
}
