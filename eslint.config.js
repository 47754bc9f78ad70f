// Lint rules for the page (ui/) and the test harnesses (tests/), run by `make lint`: the
// recommended JavaScript and TypeScript rules, React's rules of hooks, and the walls between the
// page's rooms (below).
import js from '@eslint/js';
import boundaries from 'eslint-plugin-boundaries';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The order of the page's rooms: a room imports only rooms of earlier layers, so no two rooms ever
// import each other. A room that needs one of its own layer or a later one moves a layer up.
const ROOM_LAYERS = [
  ['accounts', 'data', 'insights'],
  ['integrations', 'knowledge'],
  ['conversations'],
  ['reports', 'settings'],
  ['frame'],
];

const roomOrder = ROOM_LAYERS.map((layer, index) => ({
  from: { element: { type: 'room', captured: { room: layer } } },
  disallow: { to: { element: { type: 'room', captured: { room: ROOM_LAYERS.slice(index).flat() } } } },
  message:
    'The rooms import one way only (ROOM_LAYERS in eslint.config.js): {{ from.element.captured.room }} may not import {{ to.element.captured.room }}.',
}));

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
    // The page's walls. A room (a feature folder under ui/) is reached from outside only through its
    // index.ts; the ground (services, components, shell, build) is open to every room and knows none
    // of them, and the rooms import one way only (ROOM_LAYERS). Tests beside a room are part of it;
    // test support (ui/test) may reach any file.
    files: ['ui/**/*.{ts,tsx}'],
    plugins: { boundaries },
    settings: {
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
      'boundaries/elements': [
        { type: 'ground', pattern: 'ui/(services|components|shell|build)' },
        { type: 'support', pattern: 'ui/test' },
        { type: 'room', pattern: 'ui/*', capture: ['room'] },
        { type: 'root', pattern: 'ui/*.{ts,tsx}', partialMatch: false },
      ],
      'boundaries/files': [{ pattern: '**/*.test.{ts,tsx}', category: 'test' }],
    },
    rules: {
      'boundaries/dependencies': [
        'error',
        {
          default: 'allow',
          // The last policy that matches an import decides.
          policies: [
            {
              disallow: { to: { element: { type: 'room', fileInternalPath: '**' } } },
              message: 'Another room is reached through its index.ts only; export what is needed there.',
            },
            { allow: { to: { element: { type: 'room', fileInternalPath: 'index.ts' } } } },
            ...roomOrder,
            {
              from: { element: { type: 'ground' } },
              disallow: { to: { element: { types: ['room', 'root', 'support'] } } },
              message: 'The ground knows no room and no test support: move the shared piece into the ground, or pass it in.',
            },
            { from: { element: { type: 'support' } }, allow: { to: { element: { types: ['room', 'ground'] } } } },
            { from: { file: { categories: 'test' } }, allow: { to: { element: { type: 'support' } } } },
          ],
        },
      ],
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
