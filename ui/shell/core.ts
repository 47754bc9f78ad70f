// Bridge core: the one way page code reaches the desktop shell's native services. The shell
// places its bridge object on the page before any script runs; outside the shell it is absent
// and every call here rejects, so callers can fall back to the web view's own facilities.
// Page-thread only; holds no state of its own.

/** The shape of the object the shell injects (the same object under both names). */
export interface ShellBridge {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
}

export const NO_BRIDGE = 'the desktop shell bridge is not available';

type BridgeGlobals = { __VELMORA_INTERNALS__?: ShellBridge; __VELMORA_SHELL__?: ShellBridge };

function bridge(): ShellBridge | undefined {
  const scope = globalThis as BridgeGlobals;
  const found = scope.__VELMORA_INTERNALS__ ?? scope.__VELMORA_SHELL__;
  return found && typeof found.invoke === 'function' ? found : undefined;
}

/** True when the page runs inside the desktop shell. */
export function isBridgePresent(): boolean {
  return bridge() !== undefined;
}

/**
 * Calls a qualified command (`plugin:<service>|<operation>`). Resolves with the parsed JSON value
 * or an ArrayBuffer of raw bytes; rejects with an Error whose message is the shell's own text.
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options?: unknown): Promise<T> {
  const target = bridge();
  if (!target) throw new Error(NO_BRIDGE);
  try {
    return (await target.invoke(cmd, args, options)) as T;
  } catch (err) {
    // The transport may reject with a bare string or record; callers rely on err.message.
    if (err instanceof Error) throw err;
    throw new Error(typeof err === 'string' ? err : JSON.stringify(err));
  }
}
