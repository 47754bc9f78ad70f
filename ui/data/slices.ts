// Long computations over whole files (parsing, profiling) are written as generators that yield
// at safe points. Run synchronously they simply finish; run in slices they give the event loop
// back whenever a slice has used its time budget, so the window keeps drawing and answering
// input while a large file is read. Page thread (or Node); no state between runs.

/** A computation that yields at safe points and returns its result at the end. */
export type Steps<T> = Generator<void, T, void>;

const SLICE_BUDGET_MS = 12;

/** Runs the steps to the end in one go. */
export function runAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

type Scheduler = { yield?: () => Promise<void> };

/**
 * Gives the event loop one turn. A message-channel turn is not clamped like nested timers are
 * (4 ms each), so a long run of slices costs little beyond the work itself.
 */
export function yieldToEventLoop(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: Scheduler }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  if (typeof MessageChannel === 'function') {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

/** Runs the steps in slices of about 12 ms, yielding to the event loop between slices. */
export async function runInSlices<T>(steps: Steps<T>, signal?: AbortSignal): Promise<T> {
  let sliceStart = now();
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
    if (now() - sliceStart >= SLICE_BUDGET_MS) {
      await yieldToEventLoop();
      signal?.throwIfAborted();
      sliceStart = now();
    }
  }
}
