// The endpoint settings this run was compiled against (env VELMORA_ENDPOINTS), and the ports
// they name, so the server can be started where the modules will look for it.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Ports } from '../support/stack';

export type Endpoints = Record<string, string>;

export function runEndpoints(): Endpoints {
  const file = process.env.VELMORA_ENDPOINTS;
  if (!file) throw new Error('VELMORA_ENDPOINTS must name the endpoints file written by tests/integration/prepare.ts');
  return JSON.parse(readFileSync(resolve(process.cwd(), file), 'utf8')) as Endpoints;
}

export function portsOf(endpoints: Endpoints): Ports {
  const port = (url: string) => Number(new URL(url).port);
  return { api: port(endpoints.API_URL), accounts: port(endpoints.APPWRITE_ENDPOINT), portal: port(endpoints.PORTAL_URL), web: null };
}
