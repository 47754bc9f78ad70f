// The chat screen's hook: one controller per open screen, fed with the route's conversation id and
// query, disposed when the screen closes. The same controller stays while the route moves between
// "/", "/ask" and "/c/:id".
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { isOwnHandOver } from '../../components/handOver';
import { useFileHandOver, type FileHandOver } from '../../data';
import { ChatController, type ChatDeps } from './chatController';
import { defaultChatDeps } from './chatDeps';

class RouterHolder {
  constructor(private target: ChatDeps['navigate']) {}

  use(target: ChatDeps['navigate']): void {
    this.target = target;
  }

  navigate: ChatDeps['navigate'] = (path, options) => this.target(path, options);
}

export type MakeChatDeps = (navigate: ChatDeps['navigate'], handOver: FileHandOver) => ChatDeps;

export function useChat(makeDeps: MakeChatDeps = defaultChatDeps): ChatController {
  const navigate = useNavigate();
  const handOver = useFileHandOver();
  const { id } = useParams();
  const location = useLocation();
  // The controller outlives renders; it reaches the router's latest navigate through this holder.
  const [router] = useState(() => new RouterHolder(navigate));
  useEffect(() => router.use(navigate), [router, navigate]);
  const [controller] = useState(() => new ChatController(makeDeps(router.navigate, handOver)));
  const routeId = id ?? null;
  const opened = useRef(false);

  useEffect(() => {
    if (!opened.current) {
      opened.current = true;
      controller.open(routeId);
    } else {
      controller.routeChanged(routeId);
    }
  }, [controller, routeId]);

  useEffect(() => {
    controller.handOver(location.search, isOwnHandOver(location.state));
  }, [controller, location.search, location.state]);

  useEffect(() => () => controller.dispose(), [controller]);

  useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  return controller;
}

/** Whole seconds since `start`, counted up once a second while `start` is set. */
export function useElapsedSeconds(start: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (start === null) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [start]);
  // Before the first tick `now` may predate the start; the count then shows 0.
  return start === null ? 0 : Math.max(0, Math.floor((now - start) / 1000));
}
