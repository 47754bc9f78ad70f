// Desktop end-to-end tests: WebKitWebDriver driving the real velmora-agent window under Xvfb. Each
// file gets its own private desktop (harness.ts); files run one after another because they share
// the default service ports the app's allow-list is compiled for.
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  test: {
    root: resolve(here, '../../..'),
    include: ['tests/e2e/desktop/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    globals: false,
  },
});
