// The settings view: every section against the fake bridge (with screenshots in both themes),
// and against the real back end through the test host: export and import through the dialogs,
// a shortcut change, and a model download from a loopback server with its progress bar.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { DEFAULT_SETTINGS, MAIN_SHELL_ANSWERS, outputDir, withMockPage } from './lib/mock-page.mjs';
import { makeSignedInDataDir, openHostBrowser, openHostPage, TestHost } from './lib/test-host.mjs';

const SETTINGS = { ...DEFAULT_SETTINGS, whisperModel: 'base' };
const NAMES = ['Tiny', 'Base', 'Small', 'Medium', 'Turbo', 'Large'];
const SIZES = [75, 142, 466, 1533, 1600, 3100];
const models = (downloaded) =>
  NAMES.map((name, i) => ({ name, filename: `ggml-${name.toLowerCase()}.bin`, size_mb: SIZES[i], is_downloaded: downloaded.includes(name) }));

const MOCK_ANSWERS = {
  ...MAIN_SHELL_ANSWERS,
  get_settings: SETTINGS,
  save_settings: null,
  'plugin:dialog|save': '/home/ada/talvex-export.json',
  'plugin:dialog|open': '/home/ada/talvex-export.json',
  'plugin:dialog|message': null,
  export_transcriptions: 'Exported 42 transcriptions',
  import_transcriptions: { imported: 3, skipped: 39, total: 42 },
  check_for_updates: null,
  update_hotkey: null,
  is_whisper_cli_installed: true,
  get_whisper_models: models(['Base', 'Tiny']),
  download_whisper_model: null,
  download_whisper_cli: null,
};

const SECTIONS = [
  ['general', /^General/, 'General Settings'],
  ['hotkeys', /^Keyboard Shortcuts/, 'Hotkey Settings'],
  ['transcription', /^Transcription/, 'Transcription Settings'],
  ['llm', /^AI Cleanup/, 'AI Cleanup'],
  ['logs', /^Logs/, 'Logs'],
];

async function openSettings(page) {
  await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('navigation', { name: 'Settings sections' }).waitFor();
}

function section(page, name) {
  return page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name });
}

const mockCalls = (page, cmd) => page.evaluate((c) => window.__talvexFake.callsOf(c), cmd);

for (const theme of ['light', 'dark']) {
  test(`settings sections in the ${theme} theme`, async () => {
    await withMockPage({ viewport: { width: 1100, height: 1500 }, answers: MOCK_ANSWERS, theme }, async (page, problems) => {
      await openSettings(page);
      for (const [id, entry, heading] of SECTIONS) {
        await section(page, entry).click();
        if (heading) await page.getByRole('heading', { name: heading, exact: true }).waitFor();
        if (id === 'transcription') {
          await page.getByText('Downloaded').first().waitFor();
          // A running download: its bar in the row, no button to start another.
          await page.getByRole('button', { name: 'Download Small' }).click();
          await page.evaluate(() =>
            window.__talvexFake.emit('whisper_download', { status: 'progress', model: 'Small', progress: 45, downloaded: 45, total: 100 }),
          );
          await page.getByRole('progressbar', { name: 'Small download' }).waitFor();
        }
        if (id === 'general') {
          await page.getByRole('heading', { name: 'Start at login' }).waitFor();
          await page.getByRole('button', { name: 'Export' }).click();
          await page.getByText('Exported 42 transcriptions').waitFor();
          await page.getByRole('button', { name: 'Import from File' }).click();
          await page.getByText('Imported 3 transcriptions (39 skipped as duplicates)').waitFor();
          await page.evaluate(() => window.__talvexFake.fail('check_for_updates', 'Failed to fetch the update manifest: Could not connect to server'));
          await page.getByRole('button', { name: 'Check for Updates' }).click();
          await page.getByText('Could not check for updates: Failed to fetch the update manifest: Could not connect to server').waitFor();
        }
        if (id === 'hotkeys') {
          await page.getByRole('button', { name: 'Record New' }).first().click();
          await page.keyboard.down('Control');
          await page.keyboard.down('Shift');
          await page.getByRole('button', { name: 'Save' }).waitFor();
        }
        await page.screenshot({ path: join(outputDir(), `settings-${id}-${theme}.png`) });
        if (id === 'hotkeys') {
          await page.keyboard.up('Shift');
          await page.keyboard.up('Control');
          await page.getByRole('button', { name: 'Cancel' }).click();
        }
      }
      const pane = await page.locator('.st-pane').evaluate((el) => getComputedStyle(el).backgroundColor);
      assertEqual(pane, theme === 'dark' ? 'rgb(3, 7, 18)' : 'rgb(249, 250, 251)', 'content pane colour');
      assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
    });
  });
}

test('settings in mock mode: the switch, the slider and a captured shortcut reach the bridge in order', async () => {
  await withMockPage({ answers: MOCK_ANSWERS }, async (page) => {
    await openSettings(page);
    await page.getByRole('switch', { name: 'Start at login' }).click();
    const slider = page.getByRole('slider', { name: 'Overlay Duration' });
    await slider.focus();
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowRight');
    await page.getByRole('heading', { name: 'Overlay Duration: 5s' }).waitFor();
    await waitFor(async () => (await mockCalls(page, 'save_settings')).length === 5, { what: 'five saves' });
    const saves = (await mockCalls(page, 'save_settings')).map((a) => [a.newSettings.autoStart, a.newSettings.overlayDurationMs]);
    assertEqual(saves, [[true, 3000], [true, 3500], [true, 4000], [true, 4500], [true, 5000]], 'saves');

    await section(page, /^Keyboard Shortcuts/).click();
    await page.getByRole('button', { name: 'Record New' }).nth(1).click();
    await page.keyboard.press('Control+Shift+KeyR');
    await waitFor(async () => (await mockCalls(page, 'update_hotkey')).length === 1, { what: 'update_hotkey' });
    assertEqual(await mockCalls(page, 'update_hotkey'), [{ hotkeyType: 'toggle', hotkey: 'Ctrl+Shift+R' }], 'update_hotkey');
    // The status bar follows the settings record at once.
    await page.locator('.status-bar kbd', { hasText: 'Ctrl+Shift+R' }).waitFor();
  });
});

// --- Against the real back end ---

const USER = { id: 'u-e2e', email: 'ada@example.com', name: 'Ada' };

// The test host on a data folder of its own with a signed-in user (no tokens, so nothing is
// pushed), `config` as its build configuration, and window main's page open in Chromium.
async function withHost({ config = {}, extraArgs = [], viewport = { width: 1100, height: 1000 }, theme } = {}, fn) {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-settings-'));
  const dataDir = makeSignedInDataDir(join(work, 'data'), USER);
  const configFile = join(work, 'config.json');
  writeFileSync(configFile, JSON.stringify({ autostartDir: join(work, 'autostart'), ...config }));
  let host;
  let browser;
  try {
    host = await TestHost.start({ dataDir, extraArgs: ['--config', configFile, ...extraArgs] });
    browser = await openHostBrowser(host, { viewport });
    if (theme) await browser.context.addInitScript((t) => localStorage.setItem('theme', t), theme);
    const { page, problems, consoleLines } = await openHostPage(browser.context, host);
    await page.locator('.status-bar').waitFor({ timeout: 10000 });
    await openSettings(page);
    await fn({ host, page, work, dataDir, consoleLines });
    assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
  } finally {
    await browser?.close();
    await host?.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const row = (text, created_at) => ({
  text,
  created_at,
  audio_duration_ms: 2100,
  processing_time_ms: 400,
  recording_mode: 'toggle',
  model_used: 'Base',
  word_count: text.split(' ').length,
  active_window_title: null,
  active_window_process: null,
});

test('real back end: import through the open dialog, export through the save dialog, import again as duplicates', async () => {
  await withHost({}, async ({ host, page, work }) => {
    const given = join(work, 'given.json');
    writeFileSync(
      given,
      JSON.stringify({
        app_version: '1.0.0-beta.4',
        export_date: '2026-12-01 09:00:00',
        transcriptions: [row('Rename the helper.', '2026-12-01 08:00:00'), row('Ship it.', '2026-12-01 08:30:00')],
      }),
    );
    const answer = async (value) => assert((await host.control('dialog_answer', { answer: value })).ok, 'dialog_answer');

    await answer(given);
    await page.getByRole('button', { name: 'Import from File' }).click();
    await page.getByText('Imported 2 transcriptions', { exact: true }).waitFor();

    const exported = join(work, 'out.csv');
    await page.getByRole('combobox', { name: 'Export format' }).selectOption('csv');
    await answer(exported);
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText('Exported 2 transcriptions').waitFor();
    const csv = readFileSync(exported, 'utf8');
    assert(csv.includes('Rename the helper.') && csv.includes('Ship it.'), csv);

    const again = join(work, 'again.json');
    await page.getByRole('combobox', { name: 'Export format' }).selectOption('json');
    await answer(again);
    await page.getByRole('button', { name: 'Export' }).click();
    await waitFor(() => existsSync(again), { what: 'the JSON export' });
    await answer(again);
    await page.getByRole('button', { name: 'Import from File' }).click();
    await page.getByText('Imported 0 transcriptions (2 skipped as duplicates)').waitFor();

    // A cancelled dialog changes nothing; a file that is not an export shows the back end's text.
    // The page shows nothing new for the cancelled one, so the host's record of that dialog tells
    // when it has been answered: the next answer is set only then.
    await page.getByRole('button', { name: 'Import from File' }).click();
    await waitFor(async () => (await host.control('effects')).value.dialogs.length === 5, { what: 'the cancelled dialog' });
    await page.getByText('Imported 0 transcriptions (2 skipped as duplicates)').waitFor();
    const broken = join(work, 'broken.json');
    writeFileSync(broken, 'not json');
    await answer(broken);
    await page.getByRole('button', { name: 'Import from File' }).click();
    await page.getByText(/^Import failed: Invalid export file format: /).waitFor();

    const dialogs = (await host.control('effects')).value.dialogs;
    assertEqual(
      dialogs.map((d) => [d.kind, d.defaultPath, d.filters.map((f) => f.name).join()]),
      [
        ['open', null, 'JSON Files'],
        ['save', 'talvex-export.csv', 'CSV Files'],
        ['save', 'talvex-export.json', 'JSON Files'],
        ['open', null, 'JSON Files'],
        ['open', null, 'JSON Files'],
        ['open', null, 'JSON Files'],
      ],
      'dialogs',
    );
  });
});

// Any key of the right form: a check never reaches the point where a signature is verified.
const UPDATE_KEY = Buffer.from('untrusted comment: minisign public key 0\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n').toString('base64');

test('real back end: a manual update check that cannot reach the update address says so', async () => {
  await withHost({ config: { updateEndpoint: 'http://127.0.0.1:9/latest.json', updatePubkey: UPDATE_KEY } }, async ({ page }) => {
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await page.getByText(/^Could not check for updates: .+/).waitFor();
    assert((await page.getByText('You are running the latest version.').count()) === 0, 'no "latest version"');
  });
});

for (const theme of ['light', 'dark']) {
  test(`real back end (${theme} theme): a build without an update key has no update channel and asks nothing`, async () => {
    // An update address that would offer a newer version to anyone who asked.
    const asked = [];
    const server = createServer((req, res) => {
      asked.push(req.url);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ version: '9.0.0', platforms: {} }));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const updateEndpoint = `http://127.0.0.1:${server.address().port}/latest.json`;
      // Nor an account page: the profile offers no link that leads nowhere.
      await withHost({ config: { updateEndpoint, accountUrl: '' } }, async ({ page }) => {
        if (theme === 'dark') await page.getByRole('button', { name: 'Switch to dark mode' }).click();
        const panel = page.getByRole('region', { name: 'Software Updates' });
        await panel.getByText('This build does not update itself: install a newer Talvex to get a newer version.').waitFor();
        assertEqual(await panel.getByRole('button', { name: 'Check for Updates' }).count(), 0, 'no check button');
        assertEqual(await page.getByText(/^Updates are checked automatically/).count(), 0, 'no promise of checks');
        await panel.getByText('v1.0.0-beta').waitFor();
        await panel.scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(outputDir(), `updates-no-channel-${theme}.png`) });

        // The view asks for the account page as it opens; its answer is in before the look.
        const asked = page.waitForResponse(async (r) => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('"get_account_url"'));
        await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
        await asked;
        await page.getByRole('button', { name: 'Sign Out' }).waitFor();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assertEqual(await page.getByRole('link', { name: 'Manage Account' }).count(), 0, 'no Manage Account');
        await page.screenshot({ path: join(outputDir(), `profile-no-account-page-${theme}.png`) });
      });
      assertEqual(asked, [], 'requests to the update address');
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });
}

test('real back end: a captured shortcut is registered and stored', async () => {
  await withHost({}, async ({ host, page }) => {
    await section(page, /^Keyboard Shortcuts/).click();
    await page.getByRole('button', { name: 'Record New' }).nth(1).click();
    await page.keyboard.press('Control+Shift+KeyK');
    await page.getByTestId('hotkey-toggle').filter({ hasText: 'Ctrl+Shift+K' }).waitFor();
    await waitFor(async () => (await host.call('get_current_hotkeys')).value?.toggle === 'Ctrl+Shift+K', {
      what: 'the new toggle shortcut in force',
    });
    await waitFor(async () => (await host.call('get_settings')).value?.hotkeyToggle === 'Ctrl+Shift+K', { what: 'the stored shortcut' });
    // Held once the capture has ended.
    await waitFor(async () => (await registeredChords(host)).includes('Ctrl+Shift+K'), { what: 'the new chord registered' });
    // The new chord is the one the system reports now; the old one is let go.
    assert((await host.control('shortcut', { shortcut: 'Ctrl+Shift+K', state: 'pressed' })).ok, 'new chord');
    await host.control('shortcut', { shortcut: 'Ctrl+Shift+K', state: 'released' });
    await waitFor(() => host.eventsNamed('hotkey_toggle').length >= 1, { what: 'hotkey_toggle' });
    assert(!(await host.control('shortcut', { shortcut: 'Ctrl+Alt+Space', state: 'pressed' })).ok, 'old chord let go');

    // A key the back end refuses: the failure box, and the stored shortcut stays.
    await page.getByRole('button', { name: 'Record New' }).first().click();
    await page.keyboard.press('Control+Slash');
    await waitFor(async () => (await host.control('effects')).value.dialogs.some((d) => d.kind === 'message'), { what: 'the message box' });
    const box = (await host.control('effects')).value.dialogs.find((d) => d.kind === 'message');
    assertEqual(box.message, 'Failed to register hotkey "Ctrl+/". It may be in use by another application. Please try a different combination.', 'message');
    await page.getByTestId('hotkey-pushToTalk').filter({ hasText: 'Ctrl+Space' }).waitFor();
    assertEqual((await host.call('get_settings')).value.hotkeyPushToTalk, 'Ctrl+Space', 'stored push-to-talk');
  });
});

for (const theme of ['light', 'dark']) {
  test(`real back end: a paste during a capture leaves the box waiting, and a chord of the other shortcut is named (${theme} theme)`, async () => {
    await withHost({ theme }, async ({ host, page }) => {
      await section(page, /^Keyboard Shortcuts/).click();
      await page.getByRole('button', { name: 'Record New' }).first().click();
      // The program's paste reaches the page as the person's keys would: Ctrl down, V, Ctrl up.
      await page.keyboard.down('Control');
      await page.getByTestId('hotkey-pushToTalk').filter({ hasText: /^Ctrl$/ }).waitFor();
      await page.keyboard.press('KeyV');
      await page.keyboard.up('Control');
      await page.getByTestId('hotkey-pushToTalk').filter({ hasText: 'Press keys...' }).waitFor();
      assertEqual(await page.getByRole('button', { name: 'Save' }).count(), 0, 'no Save for the paste');
      await page.screenshot({ path: join(outputDir(), `settings-hotkeys-after-paste-${theme}.png`) });

      // The toggle's chord, pressed for push-to-talk: the box says which shortcut holds it.
      await page.keyboard.press('Control+Alt+Space');
      await waitFor(async () => (await host.control('effects')).value.dialogs.some((d) => d.kind === 'message'), { what: 'the message box' });
      const box = (await host.control('effects')).value.dialogs.find((d) => d.kind === 'message');
      assertEqual(box.message, '"Ctrl+Alt+Space" is already Talvex\'s Toggle Recording shortcut. Please try a different combination.', 'message');
      await page.screenshot({ path: join(outputDir(), `settings-hotkeys-duplicate-${theme}.png`) });
      await page.getByTestId('hotkey-pushToTalk').filter({ hasText: 'Ctrl+Space' }).waitFor();
      assertEqual((await host.call('get_current_hotkeys')).value, { toggle: 'Ctrl+Alt+Space', pushToTalk: 'Ctrl+Space' }, 'shortcuts unchanged');
      await waitFor(async () => JSON.stringify(await registeredChords(host)) === JSON.stringify(DEFAULT_CHORDS), { what: 'both chords back' });
    });
  });
}

const registeredChords = async (host) => {
  const answer = await host.control('effects');
  assert(answer.ok, JSON.stringify(answer));
  return [...answer.value.shortcuts].sort();
};
const DEFAULT_CHORDS = ['Ctrl+Alt+Space', 'Ctrl+Space'];

// While a capture runs, the system's shortcuts are let go so that every chord reaches the page;
// they come back however the capture ends.
test('real back end: a capture lets the global shortcuts go until it ends, however it ends', async () => {
  await withHost({}, async ({ host, page, consoleLines }) => {
    const chordsAre = (expected, what) =>
      waitFor(async () => JSON.stringify(await registeredChords(host)) === JSON.stringify([...expected].sort()), { what });
    const recordNew = (i) => page.getByRole('button', { name: 'Record New' }).nth(i).click();
    await section(page, /^Keyboard Shortcuts/).click();
    await chordsAre(DEFAULT_CHORDS, 'both chords registered at start');

    // Captured: the toggle chord, pressed for push-to-talk, reaches the page, not the recorder.
    await recordNew(0);
    await chordsAre([], 'both chords let go');
    assert(!(await host.control('shortcut', { shortcut: 'Ctrl+Alt+Space', state: 'pressed' })).ok, 'toggle chord not grabbed');
    // The program's own paste chord is never taken; nothing is sent for it.
    await page.keyboard.press('Control+KeyV');
    await waitFor(() => consoleLines.some((l) => l.includes('Ignored Ctrl+V: the program pastes with it')), { what: 'the paste chord passed over' });
    // No dictation starts during the capture, from the status bar's button either.
    await page.getByRole('button', { name: 'Start recording' }).click();
    await waitFor(() => consoleLines.some((l) => l.includes('Not starting a recording while a new shortcut is recorded')), {
      what: 'the refused start',
    });
    await page.keyboard.press('Control+Shift+KeyJ');
    await chordsAre(['Ctrl+Alt+Space', 'Ctrl+Shift+J'], 'the chords back after the capture, the new one among them');
    assertEqual((await host.call('get_current_hotkeys')).value, { toggle: 'Ctrl+Alt+Space', pushToTalk: 'Ctrl+Shift+J' }, 'stored');
    assert(!consoleLines.some((l) => l.includes('Hotkey captured: Ctrl+V')), 'the paste chord was not captured');
    assertEqual(host.eventsNamed('recording_event').filter((e) => e.payload?.event_type === 'started').length, 0, 'recordings');
    assertEqual(host.eventsNamed('hotkey_toggle').length, 0, 'toggle presses');
    const expected = ['Ctrl+Alt+Space', 'Ctrl+Shift+J'];

    // Cancelled, by the button and by Escape.
    await recordNew(1);
    await chordsAre([], 'let go for the second capture');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await chordsAre(expected, 'back after Cancel');
    await recordNew(1);
    await chordsAre([], 'let go again');
    await page.keyboard.press('Escape');
    await chordsAre(expected, 'back after Escape');

    // The window in the background gets them back without ending the capture.
    await recordNew(1);
    await chordsAre([], 'let go for the background case');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await chordsAre(expected, 'back while the window is in the background');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await chordsAre([], 'let go again with the focus back');
    // The window hidden ends the capture.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
      delete document.visibilityState;
    });
    await chordsAre(expected, 'back when the window is hidden');
    await waitFor(async () => (await page.getByRole('button', { name: 'Record New' }).count()) === 2, { what: 'the capture ended' });

    // The view left.
    await recordNew(0);
    await chordsAre([], 'let go before leaving the view');
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Home' }).click();
    await chordsAre(expected, 'back after leaving the view');

    // The page reloaded: it cannot say so itself; the back end takes them back.
    await openSettings(page);
    await section(page, /^Keyboard Shortcuts/).click();
    await recordNew(0);
    await chordsAre([], 'let go before the reload');
    await page.reload();
    await chordsAre(expected, 'back after the reload');
    await page.locator('.status-bar').waitFor({ timeout: 10000 });
  });
});

// Where each part of the shortcut settings sits, as element boxes.
async function hotkeyLayout(page) {
  return page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), right: Math.round(r.right), bottom: Math.round(r.bottom) };
    };
    const cards = [...document.querySelectorAll('.st-hotkey-card')].map((card) => ({
      card: rect(card),
      box: rect(card.querySelector('.st-hotkey-box')),
      buttons: [...card.querySelectorAll('button')].map((b) => ({ ...rect(b), lineHeight: parseFloat(getComputedStyle(b).lineHeight) || 20 })),
    }));
    const note = document.querySelector('.st-hotkeys .st-note');
    const [heading, tip] = [...note.querySelectorAll(':scope > p')].map(rect);
    const list = rect(note.querySelector('ul'));
    return { cards, note: { heading, list, tip }, pane: rect(document.querySelector('.st-pane')) };
  });
}

function checkHotkeyLayout(layout, what) {
  const [first, second] = layout.cards;
  assertEqual([first.box.x, first.box.w], [second.box.x, second.box.w], `${what}: the two boxes line up`);
  assert(first.box.w >= 200, `${what}: the box is at least 200 px wide (${first.box.w})`);
  for (const { card, box, buttons } of layout.cards) {
    assert(buttons.length > 0, `${what}: buttons`);
    // In the narrowest pane the buttons stand one above the other, the first level with the box.
    assert(buttons[0].y < box.bottom && buttons[0].bottom > box.y, `${what}: the buttons level with the box`);
    for (const b of buttons) {
      assert(b.x >= box.right, `${what}: a button beside the box, not under it (${JSON.stringify(b)} / ${JSON.stringify(box)})`);
      assert(b.right <= card.right, `${what}: a button inside its card`);
      assert(b.h < 2 * b.lineHeight, `${what}: a button on one line (${b.h} px)`);
    }
    assert(card.right <= layout.pane.right, `${what}: the card inside the pane`);
  }
  const { heading, list, tip } = layout.note;
  assert(heading.bottom <= list.y && list.bottom <= tip.y, `${what}: heading, then list, then tip`);
  assert(heading.x === tip.x && list.x >= heading.x, `${what}: one column`);
}

for (const theme of ['light', 'dark']) {
  test(`shortcut settings layout at the smallest and a large window (${theme} theme)`, async () => {
    for (const viewport of [{ width: 800, height: 600 }, { width: 1000, height: 700 }, { width: 1920, height: 1050 }]) {
      await withMockPage({ viewport, answers: { ...MOCK_ANSWERS, set_hotkeys_suspended: null }, theme }, async (page) => {
        await openSettings(page);
        await section(page, /^Keyboard Shortcuts/).click();
        await page.getByRole('heading', { name: 'Hotkey Settings' }).waitFor();
        const what = `${viewport.width} x ${viewport.height}`;
        checkHotkeyLayout(await hotkeyLayout(page), what);
        await page.screenshot({ path: join(outputDir(), `settings-hotkeys-${viewport.width}-${theme}.png`) });
        // Capturing, with modifiers held: "Save" and "Cancel" beside the box, which stays put.
        const before = (await hotkeyLayout(page)).cards[1].box;
        await page.getByRole('button', { name: 'Record New' }).nth(1).click();
        await page.keyboard.down('Control');
        await page.getByRole('button', { name: 'Save' }).waitFor();
        const capturing = await hotkeyLayout(page);
        checkHotkeyLayout(capturing, `${what}, capturing`);
        assertEqual([capturing.cards[1].box.x, capturing.cards[1].box.y], [before.x, before.y], `${what}: the box stays put`);
        await page.screenshot({ path: join(outputDir(), `settings-hotkeys-${viewport.width}-capturing-${theme}.png`) });
        await page.keyboard.up('Control');
      });
    }
  });
}

// A loopback model server: each model file in chunks with a pause between them, so that the
// page has time to show the progress (the back end reports it once per 256 KiB written).
async function slowModelServer({ bytes = 4 * 1024 * 1024, chunks = 32, pauseMs = 80 } = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    if (!request.url.endsWith('.bin')) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(bytes) });
    const piece = Buffer.alloc(bytes / chunks, 7);
    for (let i = 0; i < chunks; i += 1) {
      if (response.destroyed) return;
      response.write(piece);
      await new Promise((resolve) => setTimeout(resolve, pauseMs));
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/models/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('real back end: a model download from a loopback server shows its progress, then the model is chosen', async () => {
  const server = await slowModelServer();
  try {
    await withHost({ config: { modelBaseUrl: server.url }, extraArgs: ['--fake-whisper', JSON.stringify({ text: 'ok' })] }, async ({ host, page, dataDir }) => {
      await section(page, /^Transcription/).click();
      await page.getByRole('group', { name: 'Whisper Engine' }).getByText('Installed').waitFor();
      await page.getByRole('button', { name: 'Download Tiny' }).click();
      const bar = page.getByRole('progressbar', { name: 'Tiny download' });
      await waitFor(async () => Number(await bar.getAttribute('aria-valuenow', { timeout: 500 })) > 0, { what: 'progress above 0 %' });
      await page.screenshot({ path: join(outputDir(), 'settings-transcription-downloading-real.png') });
      // Shown again during the download: the bar, and no second download.
      await section(page, /^General/).click();
      await section(page, /^Transcription/).click();
      await bar.waitFor();
      assertEqual(await page.getByRole('button', { name: 'Download Tiny' }).count(), 0, 'no second Download button');
      await page.locator('[data-model="Tiny"]').getByText('Downloaded').waitFor({ timeout: 20000 });
      assertEqual(server.requests, ['/models/ggml-tiny.en.bin'], 'one request');
      assert(existsSync(join(dataDir, 'models', 'ggml-tiny.en.bin')), 'the model file');
      const progress = (await host.waitForEvent('whisper_download', (p) => p.status === 'completed')).map((e) => e.payload.status);
      assertEqual([progress[0], progress.at(-1)], ['started', 'completed'], 'download events');

      await page.getByRole('radio', { name: /^Tiny/ }).click();
      await waitFor(async () => (await host.call('get_settings')).value?.whisperModel === 'tiny', { what: 'the stored choice' });
    });
  } finally {
    await server.close();
  }
});
