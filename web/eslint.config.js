// Lint rules of the front end: the recommended TypeScript and React hooks rules, and the import
// direction of the folders, shared (lib, components, testing, styles) → features → app. The
// browser tests (e2e/) are linted too, as Node programs whose callbacks also run in the page.
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const features = ['auth', 'dictation', 'help', 'home', 'logs', 'overlay', 'profile', 'settings', 'shell'];

// The only imports from one feature into another, each for a reason:
const crossFeature = {
  // The logs section of the settings shows the log viewer, and the settings' own actions
  // (downloads, shortcuts) write to the log store it reads.
  settings: ['logs'],
  // The dictation flow writes the recording and shortcut categories of the log store.
  dictation: ['logs'],
};

const zones = [
  // Shared code knows no feature and not the app.
  {
    target: ['./src/lib', './src/components', './src/testing', './src/styles'],
    from: ['./src/features', './src/app'],
    message: 'Shared code may not import features or the app.',
  },
  // A feature does not reach up into the app.
  { target: './src/features', from: './src/app', message: 'Features may not import the app.' },
  // A feature imports no other feature but those listed above.
  ...features.map((name) => ({
    target: `./src/features/${name}`,
    from: './src/features',
    except: [`./${name}`, ...(crossFeature[name] ?? []).map((other) => `./${other}`)],
    message: 'A feature may not import another feature; move the shared part to src/lib or src/components.',
  })),
];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'scripts/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'import-x': importX, 'react-hooks': reactHooks },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.css'] })],
    },
    rules: {
      'import-x/no-restricted-paths': ['error', { zones }],
      // A leading underscore marks a name that is there on purpose unused (an omitted field).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      // The two rules of hooks; the compiler-based rules of the plugin's newer presets are left
      // out, since nothing here is built with the React compiler.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
