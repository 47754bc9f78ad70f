// A stand-in for the shell's injected bridge in unit tests: records every invoke and answers from
// per-command handlers, refusing unknown commands the way the shell does.
export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Handler = (args: any) => unknown;

type Globals = { __VELMORA_INTERNALS__?: unknown; __VELMORA_SHELL__?: unknown };

export function installBridge(handlers: Record<string, Handler>) {
  const calls: RecordedCall[] = [];
  const bridge = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) throw new Error(`command ${cmd} not allowed for window main`);
      return handler(args);
    },
  };
  (globalThis as Globals).__VELMORA_INTERNALS__ = bridge;
  return {
    calls,
    /** Short operation names in call order, e.g. ["fetch", "fetch_send"]. */
    ops: () => calls.map((c) => c.cmd.split('|')[1]),
    count: (op: string) => calls.filter((c) => c.cmd.endsWith(`|${op}`)).length,
  };
}

export function removeBridge(): void {
  delete (globalThis as Globals).__VELMORA_INTERNALS__;
  delete (globalThis as Globals).__VELMORA_SHELL__;
}

/** A body chunk as the shell frames it: the bytes, then the flag byte. */
export function frame(bytes: string | number[], flag: number): ArrayBuffer {
  const data = typeof bytes === 'string' ? [...new TextEncoder().encode(bytes)] : bytes;
  return new Uint8Array([...data, flag]).buffer;
}

/** A promise with its resolve and reject, to hold a command until the test lets it go. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: Error) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
