// The scrolling list of messages with the live answer at its end. It follows the tail while the
// user is at the bottom, stops as soon as they scroll up, and offers "Jump to latest" meanwhile.
// Screen readers hear the running answer politely; the list is busy while it streams.
import { ArrowDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const BOTTOM_SLACK = 48;

export interface MessageListProps {
  busy: boolean;
  /** Changes whenever the content grows: messages, streaming text, thinking, tools. */
  contentKey: string;
  children: ReactNode;
}

export function MessageList({ busy, contentKey, children }: MessageListProps) {
  const ref = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [away, setAway] = useState(false);

  const onScroll = useCallback(() => {
    const list = ref.current;
    if (!list) return;
    const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= BOTTOM_SLACK;
    following.current = atBottom;
    setAway(!atBottom);
  }, []);

  const jump = useCallback((behavior: ScrollBehavior) => {
    const list = ref.current;
    if (!list) return;
    following.current = true;
    setAway(false);
    if (typeof list.scrollTo === 'function') list.scrollTo({ top: list.scrollHeight, behavior });
    else list.scrollTop = list.scrollHeight;
  }, []);

  useLayoutEffect(() => {
    if (following.current) jump(busy ? 'auto' : 'smooth');
  }, [contentKey, busy, jump]);

  // A user who scrolls with the wheel or a key while text streams stops the following at once,
  // before the next piece arrives and would pull the view back down.
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    const stop = (event: WheelEvent) => {
      if (event.deltaY < 0) following.current = false;
    };
    list.addEventListener('wheel', stop, { passive: true });
    return () => list.removeEventListener('wheel', stop);
  }, []);

  return (
    <div className="chat-list-wrap">
      <div
        ref={ref}
        className="chat-list"
        role="log"
        aria-live="polite"
        aria-busy={busy}
        aria-label="Conversation"
        onScroll={onScroll}
        data-testid="message-list"
      >
        <div className="chat-list-inner">{children}</div>
      </div>
      {away ? (
        <button type="button" className="btn btn-secondary jump-latest" onClick={() => jump('smooth')} data-testid="jump-latest">
          <ArrowDown size={14} aria-hidden="true" /> Jump to latest
        </button>
      ) : null}
    </div>
  );
}
