// Mock mode: the built front end served from the build folder on a stand-in origin, with the
// fake bridge of src/testing (bundled here) in place of the shell's window.__TALVEX_IPC__.
// Tests reach the fake as window.__talvexFake (emit events, read its recorded calls).
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { openBrowser, watchPage } from './browser.mjs';
import { buildDir } from './test-host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ORIGIN = 'http://talvex.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// The settings record as a new store answers it.
export const DEFAULT_SETTINGS = Object.freeze({
  hotkeyPushToTalk: 'Ctrl+Space',
  hotkeyToggle: 'Ctrl+Alt+Space',
  whisperModel: 'auto',
  llmCleanupEnabled: false,
  llmProvider: 'none',
  groqApiKey: '',
  overlayPosition: 'bottom-center',
  overlayDurationMs: 3000,
  autoStart: false,
});

// What the main shell asks for while it starts, for a signed-in user with a short history.
export const MAIN_SHELL_ANSWERS = Object.freeze({
  get_settings: DEFAULT_SETTINGS,
  get_current_user: { id: 'u1', email: 'ada@example.com', name: 'Ada' },
  reset_recording: null,
  get_transcription_stats: { total_transcriptions: 40, total_words: 1200, total_duration_ms: 600000, streak_days: 3, average_wpm: 120 },
  'plugin:window|is_maximized': false,
  'plugin:app|set_app_theme': null,
});

let bundled;
async function fakeBridgeBundle() {
  bundled ??= (
    await build({
      stdin: {
        contents: `import { FakeBridge } from './fake-bridge';
          const setup = window.__talvexFakeSetup || {};
          const label = new URLSearchParams(location.search).get('window') === 'overlay' ? 'overlay' : 'main';
          const fake = new FakeBridge(label);
          for (const [cmd, value] of Object.entries(setup.answers || {})) fake.on(cmd, value);
          for (const [cmd, text] of Object.entries(setup.failures || {})) fake.fail(cmd, text);
          window.__talvexFake = fake.install();`,
        resolveDir: join(here, '..', '..', 'src', 'testing'),
        loader: 'ts',
      },
      bundle: true,
      format: 'iife',
      write: false,
      target: 'es2022',
    })
  ).outputFiles[0].text;
  return bundled;
}

export function distDir() {
  const dir = join(buildDir(), 'web', 'dist');
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`no front-end build in ${dir}`);
  return dir;
}

// Where screenshots go: the build folder's e2e-output (never committed).
export function outputDir() {
  const dir = join(buildDir(), 'e2e-output');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Opens `path` of the built page in a new page of `context` with the fake bridge answering
// `answers` ({command: value}) and failing `failures` ({command: text}); `theme` presets the
// stored theme.
export async function openMockPage(context, { path = '/index.html', answers = {}, failures = {}, theme } = {}) {
  const dist = distDir();
  await context.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    let file = join(dist, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!existsSync(file)) file = join(dist, 'index.html');
    route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'text/html', body: readFileSync(file) });
  });
  const page = await context.newPage();
  await page.addInitScript(
    ({ setup, theme }) => {
      window.__talvexFakeSetup = setup;
      if (theme) localStorage.setItem('theme', theme);
    },
    { setup: { answers, failures }, theme },
  );
  await page.addInitScript(await fakeBridgeBundle());
  await page.goto(ORIGIN + path);
  return page;
}

// Runs `fn(page, problems, context)` on a mock page in a fresh browser context of `viewport`
// (the default one when absent) opened with the other `options` of openMockPage; `problems`
// collects the page's errors (watchPage). The context is closed afterwards, also on failure.
export async function withMockPage({ viewport, ...options }, fn) {
  const browser = await openBrowser({ viewport });
  try {
    const page = await openMockPage(browser.context, options);
    const problems = watchPage(page);
    await fn(page, problems, browser.context);
  } finally {
    await browser.close();
  }
}
