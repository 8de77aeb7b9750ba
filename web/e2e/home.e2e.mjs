// The home view and the log viewer in Chromium: the home view against the fake bridge, the
// history of a real dictation through the test host (retry, download of the recording, delete),
// and the log viewer. Screenshots in both themes go to the build folder's e2e-output.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { openBrowser, watchPage } from './lib/browser.mjs';
import { DEFAULT_SETTINGS, distDir, outputDir, withMockPage } from './lib/mock-page.mjs';
import { speechWav } from './lib/speech-wav.mjs';
import { makeSignedInDataDir, openHostBrowser, openHostPage, TestHost } from './lib/test-host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const USER = { id: 'u-e2e', email: 'ada@example.com', name: 'Ada Lovelace' };

const pad = (n) => String(n).padStart(2, '0');
// The store's local time text of a date.
const stored = (d) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
const daysAgo = (n, hours, minutes = 0) => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - n, hours, minutes);
};

// A history across today, yesterday and earlier weeks, as the store lists it (newest first).
function mockHistory() {
  const now = new Date();
  const today = new Date(Math.max(now.getTime() - 60_000, daysAgo(0, 0, 1).getTime()));
  const texts = [
    [today, 'Refactor the parser so that it reads the header once and keeps the offsets.', true],
    [daysAgo(0, 0, 0), 'Add a test for the empty file.', true],
    [daysAgo(1, 16, 45), 'Open a pull request for the cache fix and ask Grace to review it.', false],
    [daysAgo(1, 9, 5), 'Rename the helper to parse_header.', false],
    [daysAgo(9, 11, 20), 'Benchmark the old and the new reader on the large fixture.', false],
    [daysAgo(10, 15, 0), 'Write the release notes.', false],
    [daysAgo(24, 10, 0), 'Draft the design note for the sync retry.', false],
  ];
  return texts
    .sort((a, b) => b[0] - a[0])
    .map(([date, text, hasAudio], i) => ({
      id: 100 - i,
      text,
      created_at: stored(date),
      duration_ms: 2000 + text.length * 60,
      word_count: text.split(' ').length,
      has_audio: hasAudio,
    }));
}

const MOCK_ANSWERS = {
  get_settings: DEFAULT_SETTINGS,
  get_current_user: USER,
  reset_recording: null,
  'plugin:window|is_maximized': false,
  get_transcription_stats: { total_transcriptions: 42, total_words: 12345, total_duration_ms: 3_600_000, streak_days: 5, average_wpm: 132 },
  paste_text: null,
};

for (const theme of ['light', 'dark']) {
  test(`home view with its history in the ${theme} theme (mock bridge)`, async () => {
    const rows = mockHistory();
    const answers = { ...MOCK_ANSWERS, get_recent_transcriptions: rows };
    await withMockPage({ viewport: { width: 1100, height: 800 }, answers, theme }, async (page, problems) => {
      await page.getByRole('heading', { name: 'Welcome back, Ada' }).waitFor();
      await page.getByRole('group', { name: 'TODAY' }).waitFor();
      await page.getByRole('group', { name: 'YESTERDAY' }).waitFor();
      const chips = await page.locator('.stats-chip').allTextContents();
      assertEqual(chips.map((c) => c.trim()), ['5 days', '12,345 words', '132 WPM'], 'statistics chips');
      assertEqual(await page.getByText('— End of history —').count(), 1, 'end of history');
      const weeks = page.locator('.week-group');
      assert((await weeks.count()) >= 1, 'a folded week group');
      const card = await page.locator('.history-row').first().evaluate((el) => getComputedStyle(el).backgroundColor);
      assertEqual(card, theme === 'dark' ? 'rgb(17, 24, 39)' : 'rgb(255, 255, 255)', 'row card colour');

      await page.getByRole('button', { name: 'Your Statistics' }).click();
      await page.getByText('Nice streak! You\'re building a great habit.').waitFor();
      await page.locator('.history-row').first().hover();
      await page.screenshot({ path: join(outputDir(), `home-${theme}.png`) });
      await weeks.first().getByRole('button').click();
      await weeks.first().locator('.history-row').first().waitFor();
      await page.locator('.content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.screenshot({ path: join(outputDir(), `home-weeks-${theme}.png`) });

      // A row without a recording offers "Paste Again" and no download.
      const yesterday = page.getByRole('group', { name: 'YESTERDAY' }).locator('.history-row').first();
      await yesterday.hover();
      await yesterday.getByRole('button', { name: 'More actions' }).click();
      const menu = page.getByRole('menu');
      assert(await menu.getByRole('menuitem', { name: 'Download Audio' }).isDisabled(), 'download disabled');
      await page.screenshot({ path: join(outputDir(), `home-menu-${theme}.png`) });
      await menu.getByRole('menuitem', { name: 'Paste Again' }).click();
      await page.getByText('Text pasted (no audio available for retry)').waitFor();
      await page.screenshot({ path: join(outputDir(), `home-toast-${theme}.png`) });
      const pasted = await page.evaluate(() => window.__talvexFake.callsOf('paste_text'));
      assertEqual(pasted, [{ text: rows.find((r) => !r.has_audio).text }], 'pasted text');
      assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
    });
  });
}

test('home view with an empty history and failing statistics (mock bridge)', async () => {
  const options = {
    answers: { ...MOCK_ANSWERS, get_current_user: { ...USER, name: null }, get_recent_transcriptions: [] },
    failures: { get_transcription_stats: 'database is locked' },
  };
  await withMockPage(options, async (page) => {
    await page.getByRole('heading', { name: 'Welcome back, there' }).waitFor();
    await page.getByText('No transcriptions yet').waitFor();
    const chips = await page.locator('.stats-chip').allTextContents();
    assertEqual(chips.map((c) => c.trim()), ['0 days', '0 words', '0 WPM'], 'statistics chips after a failure');
  });
});

// ---- against the real back end ----------------------------------------------------------------

test('the history of a real dictation: listed, retried, its recording saved, deleted', async () => {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-home-'));
  const dataDir = makeSignedInDataDir(join(work, 'data'), USER);
  const wav = join(work, 'speech.wav');
  writeFileSync(wav, speechWav());
  let host;
  let browser;
  try {
    host = await TestHost.start({ dataDir, extraArgs: ['--audio-wav', wav, '--fake-whisper', JSON.stringify({ text: ' Ship the build.' })] });
    const effects = async () => (await host.control('effects')).value;
    browser = await openHostBrowser(host, { viewport: { width: 1100, height: 800 } });
    const { page, problems, consoleLines } = await openHostPage(browser.context, host);
    await page.getByRole('heading', { name: 'Welcome back, Ada' }).waitFor({ timeout: 10000 });
    await page.getByText('No transcriptions yet').waitFor();

    // A dictation through the record button; the home view lists it shortly after "completed".
    // The page's listeners are registered while it starts: a click before them starts a
    // recording that the page does not see, so wait for the page to hear a recording event first.
    await waitFor(async () => {
      await host.call('plugin:event|emit', { event: 'recording_event', payload: { event_type: 'probe' } });
      return consoleLines.some((line) => line.includes('Recording event received'));
    }, { what: 'the page to listen to recording_event', intervalMs: 200 });
    await page.getByRole('button', { name: 'Start recording' }).click();
    await page.getByText('Recording...').waitFor({ timeout: 5000 });
    await host.waitForMicrophonePlayed(1);
    await page.getByRole('button', { name: 'Stop recording' }).click();
    const today = page.getByRole('group', { name: 'TODAY' });
    await today.getByText('Ship the build.').waitFor({ timeout: 10000 });
    await waitFor(async () => (await page.locator('.stats-chip.words').textContent()).trim() === '3 words', { what: 'fresh statistics' });
    const [row] = await host.call('get_recent_transcriptions', { limit: 50, offset: 0 }).then((a) => a.value);
    assert(row.has_audio, 'the row has its recording');
    const card = today.locator('.history-row').first();
    const openMenu = async () => {
      await card.hover();
      await card.getByRole('button', { name: 'More actions' }).click();
      return page.getByRole('menu');
    };

    // Retry: the recogniser runs on the stored recording again; the new text is listed and pasted
    // into the application in front (here another one than Talvex).
    // The page says "Re-transcribed and pasted!" as it asks for the paste, which runs after that.
    writeFileSync(join(dataDir, 'whisper', 'fake-whisper.json'), JSON.stringify({ text: ' Ship the release.' }));
    const pastesBefore = (await effects()).pastes.length;
    assert((await host.control('focus_elsewhere')).ok, 'another application in front');
    await (await openMenu()).getByRole('menuitem', { name: 'Retry Transcription' }).click();
    await page.getByText('Re-transcribed and pasted!').waitFor({ timeout: 10000 });
    await today.getByText('Ship the release.').waitFor();
    const pastes = await waitFor(async () => {
      const now = (await effects()).pastes;
      return now.length > pastesBefore ? now : null;
    }, { what: "the retry's paste" });
    assertEqual(pastes.slice(pastesBefore), ['Ship the release.'], 'the retry pasted');

    // Download: the save dialog proposes the file name; the recording is copied where it says.
    const saved = join(work, 'take.wav');
    assert((await host.control('dialog_answer', { answer: saved })).ok, 'preset the save dialog');
    await (await openMenu()).getByRole('menuitem', { name: 'Download Audio' }).click();
    await page.getByText('Audio saved successfully!').waitFor({ timeout: 10000 });
    assertEqual(readFileSync(saved).subarray(0, 4).toString(), 'RIFF', 'saved recording');
    const dialog = (await effects()).dialogs.at(-1);
    assertEqual(dialog.defaultPath, `recording_${row.id}.wav`, 'proposed file name');
    await page.screenshot({ path: join(outputDir(), 'home-real-dictation.png') });

    // A cancelled dialog saves nothing and shows nothing new.
    assert((await host.control('dialog_answer', { answer: null })).ok, 'preset a cancel');
    await page.waitForSelector('.toast', { state: 'detached', timeout: 5000 });
    await (await openMenu()).getByRole('menuitem', { name: 'Download Audio' }).click();
    await waitFor(async () => (await effects()).dialogs.length === 2, { what: 'the second dialog' });
    // The menu closes once the dialog's answer has been dealt with, in the same render as any
    // toast that answer brings.
    await page.getByRole('menu').waitFor({ state: 'hidden', timeout: 5000 });
    assertEqual(await page.locator('.toast').count(), 0, 'no toast after a cancel');

    // Delete: the row goes, in the store as on the page.
    await (await openMenu()).getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByText('No transcriptions yet').waitFor({ timeout: 5000 });
    assertEqual((await host.call('get_recent_transcriptions', { limit: 50, offset: 0 })).value, [], 'history after the delete');
    await waitFor(async () => (await page.locator('.stats-chip.words').textContent()).trim() === '0 words', { what: 'statistics after the delete' });
    assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
  } finally {
    await browser?.close();
    await host?.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

// ---- the log viewer --------------------------------------------------------------------------

// The log viewer on a page of its own: the section and the page's log store bundled from the
// sources, with the built main style sheet, so that it can be shown whatever view mounts it.
let viewerBundle;
async function logViewerBundle() {
  viewerBundle ??= (async () => {
    const result = await build({
      stdin: {
        contents: `import { createRoot } from 'react-dom/client';
          import { LogsSection } from './features/logs/logs-section';
          import { logStore, intakeBackendLog } from './features/logs/log-store';
          window.__talvexLogs = { store: logStore, intakeBackendLog };
          createRoot(document.getElementById('root')).render(<div style={{ padding: '1.5rem' }}><LogsSection /></div>);`,
        resolveDir: join(here, '..', 'src'),
        loader: 'tsx',
      },
      bundle: true,
      format: 'iife',
      write: false,
      outdir: join(tmpdir(), 'talvex-log-viewer'),
      jsx: 'automatic',
      loader: { '.png': 'empty' },
      target: 'es2022',
      define: { 'process.env.NODE_ENV': '"production"' },
    });
    const js = result.outputFiles.find((f) => f.path.endsWith('.js')).text;
    const css = result.outputFiles.find((f) => f.path.endsWith('.css'))?.text ?? '';
    return { js, css };
  })();
  return viewerBundle;
}

async function openLogViewer(context, theme) {
  const { js, css } = await logViewerBundle();
  const dist = distDir();
  const mainCss = readdirSync(join(dist, 'assets')).find((f) => f.endsWith('.css'));
  const origin = 'http://localhost:4173';
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/viewer.js') return route.fulfill({ contentType: 'text/javascript', body: js });
    if (path === '/viewer.css') return route.fulfill({ contentType: 'text/css', body: css });
    if (path.startsWith('/assets/') || path === '/dark-theme.css') {
      const file = join(dist, path);
      if (existsSync(file)) return route.fulfill({ contentType: 'text/css', body: readFileSync(file) });
    }
    const dark = theme === 'dark' ? '<link id="dark-theme-stylesheet" rel="stylesheet" href="/dark-theme.css">' : '';
    return route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><html lang="en"><head><link rel="stylesheet" href="/assets/${mainCss}"><link rel="stylesheet" href="/viewer.css">${dark}</head><body><div id="root"></div><script src="/viewer.js"></script></body></html>`,
    });
  });
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.getByRole('heading', { name: 'Logs' }).waitFor();
  return page;
}

for (const theme of ['light', 'dark']) {
  // Copy and Download are compared through the clipboard, which the whole browser shares.
  test(`log viewer: filters, search, copy, download, clear in the ${theme} theme`, async () => {
    const browser = await openBrowser({ viewport: { width: 1100, height: 860 } });
    try {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: 'http://localhost:4173' });
      const page = await openLogViewer(browser.context, theme);
      const problems = watchPage(page);
      await page.evaluate(() => {
        const { store, intakeBackendLog } = window.__talvexLogs;
        store.info('App', 'App initialized', { devMode: false, view: 'main' });
        intakeBackendLog(store, { level: 'info', category: 'Recording', message: 'Recording started', data: null });
        intakeBackendLog(store, { level: 'info', category: 'Whisper', message: 'Using model base', data: '{"sizeMb":142}' });
        store.warn('Hotkey', 'Shortcut Ctrl+Space is taken by another program');
        store.error('Recording', 'Recording error', 'Already recording');
        store.debug('Download', 'Progress', { downloaded: 1024, total: 4096 });
        store.info('App', 'Deep link talvex://auth/callback#access_token=secret-token&expires_at=1');
      });
      await page.getByText('Showing 7 of 7 logs').waitFor();
      const log = page.getByRole('log', { name: 'Log entries' });
      assertEqual(await log.locator('.log-source').allTextContents(), ['FR', 'BA', 'BA', 'FR', 'FR', 'FR', 'FR'], 'source tags');
      assert(!(await log.textContent()).includes('secret-token'), 'no token on screen');
      await page.screenshot({ path: join(outputDir(), `log-viewer-${theme}.png`) });

      await page.getByRole('combobox', { name: 'Level' }).selectOption('error');
      await page.getByText('Showing 1 of 7 logs').waitFor();
      await page.getByRole('combobox', { name: 'Level' }).selectOption('all');
      await page.getByRole('combobox', { name: 'Source' }).selectOption('backend');
      await page.getByText('Showing 2 of 7 logs').waitFor();
      await page.getByRole('textbox', { name: 'Search logs' }).fill('sizemb');
      await page.getByText('Showing 1 of 7 logs').waitFor();

      await page.getByRole('button', { name: 'Copy' }).click();
      await page.getByRole('button', { name: 'Copied!' }).waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert(/^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] \[INFO \] \[BACKEND \] \[Whisper\] Using model base \| \{"sizeMb":142\}$/.test(copied), `copied: ${copied}`);

      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download' }).click()]);
      assert(/^talvex-logs-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.txt$/.test(download.suggestedFilename()), download.suggestedFilename());
      const file = await download.path();
      assertEqual(readFileSync(file, 'utf8'), copied, 'downloaded text');

      await page.getByRole('textbox', { name: 'Search logs' }).fill('nothing like this');
      await page.getByText('Try adjusting your search or filters').waitFor();
      await page.screenshot({ path: join(outputDir(), `log-viewer-empty-${theme}.png`) });
      await page.getByRole('button', { name: 'Clear search' }).click();
      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      await page.getByText('Showing 0 of 0 logs').waitFor();
      await page.getByText('No logs to display').waitFor();
      assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
    } finally {
      await browser.close();
    }
  }, { serial: "the browser's clipboard" });
}
