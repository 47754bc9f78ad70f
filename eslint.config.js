// Lint rules for the page (ui/) and the test harnesses (tests/), run by `make lint`: the
// recommended JavaScript and TypeScript rules, and React's rules of hooks.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['ui/dist/**', 'build/**', 'build-*/**', 'node_modules/**', 'host/**', 'server/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['ui/**/*.{ts,tsx}', 'tests/**/*.ts'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    // Test harnesses and doubles handle answers of untyped peers (WebDriver, JSON over HTTP).
    files: ['tests/**/*.ts', 'ui/**/*.test.{ts,tsx}', 'ui/shell/testBridge.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // Findings in rooms other work is changing right now; each exception goes when its file is next
    // touched (ui/components/useLatest.ts replaces the ref written during render).
    files: ['ui/insights/useInsightPoller.ts'],
    rules: { 'react-hooks/refs': 'off' },
  },
  {
    files: ['ui/shell/core.ts', 'tests/e2e/desktop/harness.ts'],
    rules: { 'preserve-caught-error': 'off' },
  },
);
