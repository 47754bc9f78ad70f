// Build of the page. The entry template and icons live in assets/, the code in ui/; the output in
// ui/dist is what the host embeds and what velmora-server's web port serves.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { POLICY_FILE, contentSecurityPolicies } from './build/contentSecurityPolicy';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '..');
const endpointsFile = process.env.VELMORA_ENDPOINTS
  ? resolve(process.cwd(), process.env.VELMORA_ENDPOINTS)
  : resolve(top, 'config/endpoints.json');
const endpoints = JSON.parse(readFileSync(endpointsFile, 'utf8')) as Record<string, string>;

export default defineConfig({
  root: resolve(top, 'assets'),
  publicDir: resolve(top, 'assets/public'),
  base: './',
  plugins: [
    react(),
    {
      // The policy both servers send with the page, built from the same settings as the page.
      name: 'velmora-content-security-policy',
      apply: 'build',
      generateBundle() {
        this.emitFile({ type: 'asset', fileName: POLICY_FILE, source: JSON.stringify(contentSecurityPolicies(endpoints), null, 2) + '\n' });
      },
    },
  ],
  define: {
    __VELMORA_ENDPOINTS__: JSON.stringify(endpoints),
    __VELMORA_VERSION__: JSON.stringify('0.1.0'),
    __VELMORA_BUILD_TIME__: JSON.stringify(new Date().toISOString()),
  },
  server: { port: 5173, strictPort: true, fs: { allow: [top] } },
  build: {
    outDir: process.env.VELMORA_OUT_DIR ? resolve(process.cwd(), process.env.VELMORA_OUT_DIR) : resolve(here, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 2048,
  },
  test: {
    root: top,
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'jsdom',
    setupFiles: [resolve(here, 'test/setup.ts')],
    globals: false,
  },
});
