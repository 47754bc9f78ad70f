// The service modules in Node against a real velmora-server. The modules read their endpoints
// from the build-time constant, so the run is compiled against the settings written by
// prepare.ts (env VELMORA_ENDPOINTS) and globalSetup starts the server on exactly those ports.
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { runEndpoints } from './endpoints.ts';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: resolve(here, '../..'),
  define: {
    __VELMORA_ENDPOINTS__: JSON.stringify(runEndpoints()),
  },
  test: {
    include: ['tests/integration/**/*.test.ts'],
    environment: 'node',
    globalSetup: [resolve(here, 'globalSetup.ts')],
    // One server for the run; files sign in their own users, so they may run side by side.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
