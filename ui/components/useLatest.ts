// The latest value a component was rendered with, for callbacks an effect hands to code that outlives
// the render (a library's callbacks, a poller's toasts) without restarting the effect when the value
// changes. Updated after each commit, so a render that is thrown away leaves it alone.
import { useLayoutEffect, useRef } from 'react';

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
