// Starts one velmora-server for the whole run on the ports the modules were compiled against,
// and hands its data directory to the tests (for admin commands). Stopped after the run.
import type { TestProject } from 'vitest/node';
import { startServer, type RunningServer } from '../support/stack';
import { portsOf, runEndpoints } from './endpoints';

declare module 'vitest' {
  export interface ProvidedContext {
    dataDir: string;
  }
}

let server: RunningServer | undefined;

export async function setup(project: TestProject): Promise<void> {
  // The integration tests fetch from a fake business system on loopback, over plain http.
  const integrations = ['--integrations-allow-private', '--integrations-allow-http', '--integrations-timeout-ms', '2000'];
  server = await startServer({ ports: portsOf(runEndpoints()), extraArgs: integrations });
  project.provide('dataDir', server.dataDir);
}

export async function teardown(): Promise<void> {
  await server?.stop();
}
