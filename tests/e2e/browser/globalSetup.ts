// Once per run: reserve loopback ports, build the page against them and hand both to the test files.
// The server itself starts later, per file, on exactly these ports (see harness.ts).
import type { TestProject } from 'vitest/node';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildUi, endpointsForPorts, reservePorts, type Ports } from '../../support/stack';

export interface BrowserRun {
  ports: Ports;
  webRoot: string;
  endpoints: Record<string, string>;
}

declare module 'vitest' {
  export interface ProvidedContext {
    velmoraBrowserRun: BrowserRun;
  }
}

export default async function setup(project: TestProject) {
  const work = mkdtempSync(join(tmpdir(), 'velmora-browser-'));
  const ports = await reservePorts();
  const endpoints = endpointsForPorts(ports);
  const endpointsFile = join(work, 'endpoints.json');
  writeFileSync(endpointsFile, JSON.stringify(endpoints, null, 2));
  const webRoot = join(work, 'web');
  await buildUi(endpointsFile, webRoot);
  project.provide('velmoraBrowserRun', { ports, webRoot, endpoints });
  return () => rmSync(work, { recursive: true, force: true });
}
