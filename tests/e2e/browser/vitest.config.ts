// Browser end-to-end tests: real Chromium (playwright-core) against a real velmora-server serving a
// page built once per run for ports reserved up front. Files run one after another because every
// file starts its server on the same reserved ports.
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  test: {
    root: resolve(here, '../../..'),
    include: ['tests/e2e/browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: [resolve(here, 'globalSetup.ts')],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 180_000,
    globals: false,
  },
});
