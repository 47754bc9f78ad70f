// Builds answersHarness.tsx into one classic script and one style sheet (a few seconds), for
// pages that must draw answers outside the app: the hidden-input tests and the render benchmark.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import { committedEndpoints, repoRoot } from '../../support/stack';

export interface AnswersHarness {
  script: string;
  style: string;
}

export async function buildAnswersHarness(): Promise<AnswersHarness> {
  const out = mkdtempSync(join(tmpdir(), 'velmora-answers-harness-'));
  // The test runner sets NODE_ENV to "test", which would make the JSX transform emit its
  // development form; the harness is the production build, as the app is.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      configFile: false,
      mode: 'production',
      logLevel: 'error',
      root: repoRoot,
      plugins: [react()],
      define: {
        __VELMORA_ENDPOINTS__: JSON.stringify(committedEndpoints()),
        'process.env.NODE_ENV': JSON.stringify('production'),
      },
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: process.env.VELMORA_HARNESS_MINIFY !== '0',
        cssCodeSplit: false,
        lib: {
          entry: resolve(repoRoot, 'tests/e2e/browser/answersHarness.tsx'),
          formats: ['iife'],
          name: 'VelmoraAnswers',
          fileName: () => 'harness.js',
        },
      },
    });
    const files = readdirSync(out);
    const css = files.find((f) => f.endsWith('.css'));
    return { script: readFileSync(join(out, 'harness.js'), 'utf8'), style: css ? readFileSync(join(out, css), 'utf8') : '' };
  } finally {
    process.env.NODE_ENV = nodeEnv;
    rmSync(out, { recursive: true, force: true });
  }
}
