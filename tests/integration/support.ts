// Helpers of the integration tests: users made through the server's admin command, and a
// recording wrapper around the real fetch (the requests still go to the server).
import { inject, vi } from 'vitest';
import { runAdmin } from '../support/stack';

export interface CreatedUser {
  userId: string;
  organisationId: string | null;
  email: string;
  password: string;
}

let serial = 0;

/** A fresh user (with a workspace when named), unique within this run. */
export async function createUser(name: string, workspace?: string): Promise<CreatedUser> {
  const email = `${name.toLowerCase()}-${process.pid}-${++serial}@example.test`;
  const password = `pw-${name}-correct-horse`;
  const args = ['create-user', '--email', email, '--password', password, '--name', name];
  if (workspace) args.push('--workspace', workspace, '--role', 'owner');
  const made = await runAdmin(inject('dataDir'), args);
  return { userId: made.userId, organisationId: made.organisationId ?? null, email, password };
}

export interface Seen {
  method: string;
  path: string;
  status: number;
  token?: string;
}

/** Records every request the modules make from now on; restore with vi.unstubAllGlobals(). */
export function recordRequests(): Seen[] {
  const seen: Seen[] = [];
  const real = globalThis.fetch;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const response = await real(input, init);
    const headers = new Headers(init.headers);
    seen.push({
      method: init.method ?? 'GET',
      path: new URL(String(input)).pathname,
      status: response.status,
      token: headers.get('X-Appwrite-JWT') ?? undefined,
    });
    return response;
  });
  return seen;
}
