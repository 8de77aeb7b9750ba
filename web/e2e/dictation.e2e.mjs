// The dictation road end to end: the page served by the test host in Chromium, the real back end
// with its fake microphone (a WAV file), the stand-in recogniser, and the fake clipboard and key
// sender whose effects the host reports.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, assertEqual, skip, test, waitFor } from './lib/harness.mjs';
import { SPEECH_RATE, speechWav } from './lib/speech-wav.mjs';
import { outputDir } from './lib/mock-page.mjs';
import { makeSignedInDataDir, openHostBrowser, openHostPage, TestHost } from './lib/test-host.mjs';

const SPEECH_SECONDS = 1.0;
const OVERLAY_MS = 600; // overlayDurationMs for these tests, so that the close is quick to see
const NOT_INSTALLED = '[Whisper not installed. Please download it in Settings > Transcription]';
const USER = { id: 'u-e2e', email: 'ada@example.com', name: 'Ada' };

// A signed-in user (a stored session without tokens, so nothing is pushed anywhere), the speech
// on the microphone, the given recogniser answer (none: no recogniser installed), and both
// windows' pages open in Chromium.
// `smallDisk`: the data folder is an 8 MB tmpfs of its own (mounting needs root; the test is
// skipped elsewhere).
async function withDictation({ fakeWhisper, overlayMs = OVERLAY_MS, speechSeconds = SPEECH_SECONDS, microphone = true, theme, smallDisk = false }, fn) {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-dictation-'));
  const disk = join(work, 'disk');
  let mounted = false;
  if (smallDisk) {
    mkdirSync(disk);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', disk], { stdio: 'pipe' });
      mounted = true;
    } catch (error) {
      rmSync(work, { recursive: true, force: true });
      skip(`cannot mount a tmpfs here: ${String(error.stderr ?? error.message).trim()}`);
    }
  }
  const unmount = () => {
    if (mounted) execFileSync('umount', ['-l', disk]);
  };
  let dataDir;
  try {
    dataDir = makeSignedInDataDir(join(smallDisk ? disk : work, 'data'), USER);
  } catch (error) {
    unmount();
    rmSync(work, { recursive: true, force: true });
    throw error;
  }
  const wav = join(work, 'speech.wav');
  writeFileSync(wav, speechWav(speechSeconds));
  const extraArgs = microphone ? ['--audio-wav', wav] : ['--no-microphone'];
  if (fakeWhisper) extraArgs.push('--fake-whisper', JSON.stringify(fakeWhisper));

  let host;
  let browser;
  try {
    host = await TestHost.start({ dataDir, extraArgs });
    const settings = await host.call('get_settings');
    assert(settings.ok, JSON.stringify(settings));
    const saved = await host.call('save_settings', { newSettings: { ...settings.value, overlayDurationMs: overlayMs } });
    assert(saved.ok, JSON.stringify(saved));

    browser = await openHostBrowser(host);
    if (theme) await browser.context.addInitScript((t) => localStorage.setItem('theme', t), theme);
    const [main, overlay] = await Promise.all([
      openHostPage(browser.context, host),
      openHostPage(browser.context, host, '/index.html?window=overlay'),
    ]);
    await overlay.page.locator('.overlay-pill').waitFor({ timeout: 10000 });
    // Signed in: the main shell with its status bar, not the sign-in screen.
    await main.page.locator('.status-bar').waitFor({ timeout: 10000 });
    // The page listens to the recording events once it logs one that the back end sends (an
    // event type that the flow leaves alone).
    await waitFor(async () => {
      await host.call('plugin:event|emit', { event: 'recording_event', payload: { event_type: 'probe' } });
      return main.consoleLines.some((line) => line.includes('[FRONTEND][Recording]') && line.includes('Recording event received'));
    }, { what: 'the page to listen to recording_event', intervalMs: 200 });

    const effects = async () => {
      const answer = await host.control('effects');
      assert(answer.ok, JSON.stringify(answer));
      return answer.value;
    };
    const status = main.page.getByTestId('status-center');
    const pill = overlay.page.locator('.overlay-pill');
    const whisperLog = () => {
      try {
        return readFileSync(join(dataDir, 'whisper', 'fake-whisper.log'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    };
    const invoke = (cmd, args) => main.page.evaluate(([c, a]) => window.__TALVEX_IPC__.invoke(c, a), [cmd, args]);
    await fn({ host, dataDir, main: main.page, overlay: overlay.page, status, pill, effects, whisperLog, invoke });
    const problems = [...main.problems, ...overlay.problems].filter((p) => p.startsWith('pageerror'));
    assertEqual(problems, [], 'page errors');
  } finally {
    await browser?.close();
    await host?.stop();
    unmount();
    rmSync(work, { recursive: true, force: true });
  }
}

// The pill at the size of the program's overlay window (160 x 44): its warning mark keeps its
// 16 px and its words fit, whichever notice it shows.
async function checkNoticeAtWindowSize(overlay, what) {
  await overlay.setViewportSize({ width: 160, height: 44 });
  const sizes = await overlay.evaluate(() => {
    const mark = document.querySelector('.overlay-warning').getBoundingClientRect();
    const label = document.querySelector('.overlay-label');
    return { mark: [mark.width, mark.height], clipped: label.scrollWidth > label.clientWidth };
  });
  assertEqual(sizes, { mark: [16, 16], clipped: false }, `${what}: the mark and the words in the 160 px window`);
}

const startedCount = (host) => host.eventsNamed('recording_event').filter((e) => e.payload?.event_type === 'started').length;

// Waits until the microphone has played its whole file to the recording that started last (each
// recording opens a stream of its own, numbered from 1).
const speechPlayed = (host) => host.waitForMicrophonePlayed(startedCount(host));

// Presses `shortcut` until the page has started a recording: the page registers its listeners
// while it starts, so the first press may come before them. Push-to-talk (`holds`) keeps the
// chord down once the recording runs; a press the page missed is released again (a release that
// comes before a slow start makes the page stop that recording when it starts, unless the next
// press comes first, as it does here). The toggle chord is let go after each press.
async function pressUntilRecording(host, shortcut, { holds }) {
  const release = async () => assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
  for (let attempt = 0; attempt < 8; attempt += 1) {
    const before = startedCount(host);
    const pressed = await host.control('shortcut', { shortcut, state: 'pressed' });
    assert(pressed.ok, JSON.stringify(pressed));
    if (!holds) await release();
    try {
      await waitFor(() => startedCount(host) > before, { timeoutMs: 1500, what: 'recording_event "started"' });
      return;
    } catch {
      if (holds) await release();
    }
  }
  throw new Error(`the page started no recording for ${shortcut}`);
}

// From the press to the pasted text, with the overlay shown and closed on the way; `stop` ends
// the recording. Answers the history rows the page gets afterwards.
async function dictate(ctx, { start, stop, text, words, mode }) {
  const { host, status, pill, effects, whisperLog, invoke } = ctx;
  await start();
  // "started" → the page asks for the overlay, which shows; both windows show the recording.
  await waitFor(async () => (await effects()).windows.overlay?.visible, { what: 'the overlay window to show' });
  await status.getByText('Recording...').waitFor({ timeout: 5000 });
  await pill.getByText('Recording').waitFor({ timeout: 5000 });
  await speechPlayed(host);
  await stop();

  const pasted = await waitFor(async () => {
    const now = await effects();
    return now.pastes.length > 0 ? now : null;
  }, { what: 'the paste' });
  assertEqual(pasted.pastes, [text], 'pastes');
  assertEqual(pasted.clipboard, text, 'clipboard');
  await status.getByText('Transcribed and pasted!').waitFor({ timeout: 5000 });
  await pill.getByText('Done').waitFor({ timeout: 5000 });

  // The recogniser heard the captured speech, all of it: the stop came after the microphone had
  // played the whole file.
  const runs = whisperLog();
  assertEqual(runs.length, 1, 'recogniser runs');
  assertEqual(runs[0].samples, SPEECH_SECONDS * SPEECH_RATE, 'samples heard');

  // The history lists the dictation, with its recording and its mode.
  const rows = await invoke('get_recent_transcriptions', { limit: 50, offset: 0 });
  assertEqual(rows.map((r) => [r.text, r.has_audio, r.word_count]), [[text, true, words]], 'recent transcriptions');
  const full = await invoke('get_transcriptions', { limit: 50, offset: 0 });
  assertEqual(full.map((r) => r.recording_mode), [mode], 'recording mode');

  // The overlay closes after the configured duration.
  await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay window to close' });
}

test('push-to-talk: press, speak, release; the recognised text is pasted and listed', async () => {
  await withDictation({ fakeWhisper: { text: ' Ship the build.' } }, async (ctx) => {
    const shortcut = 'Ctrl+Space';
    await dictate(ctx, {
      start: () => pressUntilRecording(ctx.host, shortcut, { holds: true }),
      stop: async () => assert((await ctx.host.control('shortcut', { shortcut, state: 'released' })).ok, 'release'),
      text: 'Ship the build.',
      words: 3,
      mode: 'push_to_talk',
    });
    await ctx.host.waitForEvent('hotkey_push_stop');
  });
});

test('toggle: one press starts, the next stops; the recognised text is pasted and listed', async () => {
  await withDictation({ fakeWhisper: { text: 'Merge the branch.' } }, async (ctx) => {
    const shortcut = 'Ctrl+Alt+Space';
    const press = async () => {
      assert((await ctx.host.control('shortcut', { shortcut, state: 'pressed' })).ok, 'press');
      assert((await ctx.host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
    };
    await dictate(ctx, {
      start: () => pressUntilRecording(ctx.host, shortcut, { holds: false }),
      stop: press,
      text: 'Merge the branch.',
      words: 3,
      mode: 'toggle',
    });
  });
});

test('the record button of the status bar starts and stops a dictation', async () => {
  await withDictation({ fakeWhisper: { text: 'Open the pull request.' } }, async (ctx) => {
    const before = startedCount(ctx.host);
    await dictate(ctx, {
      start: async () => {
        await ctx.main.getByRole('button', { name: 'Start recording' }).click();
        await waitFor(() => startedCount(ctx.host) > before, { what: 'recording_event "started"' });
      },
      stop: () => ctx.main.getByRole('button', { name: 'Stop recording' }).click(),
      text: 'Open the pull request.',
      words: 4,
      mode: 'toggle',
    });
  });
});

// What the back end answers in place of words is shown as it is and never pasted or stored.
test('status texts of the back end are shown, not pasted', async () => {
  const cases = [
    // The microphone falls silent after 0.3 s of speech, however long the chord is held: here
    // past the half second a dictation needs, so that only the recording's length can be short.
    { what: 'a recording shorter than half a second', speechSeconds: 0.3, holdMs: 1300, answer: ' Ship it.', shown: 'Recording too short', runs: 0 },
    { what: 'music instead of speech', speechSeconds: SPEECH_SECONDS, holdMs: 0, answer: ' (music)', shown: 'Heard music, not speech', runs: 1 },
  ];
  for (const c of cases) {
    await withDictation({ fakeWhisper: { text: c.answer }, speechSeconds: c.speechSeconds }, async ({ host, status, effects, whisperLog, invoke }) => {
      const shortcut = 'Ctrl+Space';
      const pressed = Date.now();
      await pressUntilRecording(host, shortcut, { holds: true });
      await status.getByText('Recording...').waitFor({ timeout: 5000 });
      await speechPlayed(host);
      // The length of the hold is this case's input, not a wait for an effect.
      const held = Date.now() - pressed;
      if (held < c.holdMs) await new Promise((resolve) => setTimeout(resolve, c.holdMs - held));
      assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
      await status.getByText(c.shown, { exact: true }).waitFor({ timeout: 5000 });
      await waitFor(async () => !(await effects()).windows.overlay.visible, { what: `the overlay to close (${c.what})` });
      assertEqual((await effects()).pastes, [], `pastes (${c.what})`);
      assertEqual(whisperLog().length, c.runs, `recogniser runs (${c.what})`);
      assertEqual(await invoke('get_recent_transcriptions', { limit: 50, offset: 0 }), [], `recent transcriptions (${c.what})`);
    });
  }
});

for (const theme of ['light', 'dark']) {
  test(`no microphone: the start fails and says so in the pill and the status line, nothing is recorded (${theme} theme)`, async () => {
    await withDictation({ fakeWhisper: { text: ' Ship it.' }, microphone: false, overlayMs: 1500, theme }, async ({ host, main, overlay, status, pill, effects }) => {
      const shortcut = 'Ctrl+Space';
      assert((await host.control('shortcut', { shortcut, state: 'pressed' })).ok, 'press');
      await status.getByText('Failed to start recording: No input device available').waitFor({ timeout: 5000 });
      // Where the person is looking: the overlay's notice, a warning mark and a few words.
      await pill.and(overlay.locator('[data-state="notice"]')).filter({ hasText: 'No microphone' }).waitFor({ timeout: 5000 });
      assert(await overlay.locator('.overlay-warning').isVisible(), 'the warning mark');
      await waitFor(async () => (await effects()).windows.overlay?.visible, { what: 'the overlay window to show' });
      await checkNoticeAtWindowSize(overlay, 'No microphone');
      await overlay.screenshot({ path: join(outputDir(), `overlay-no-microphone-${theme}.png`) });
      await main.screenshot({ path: join(outputDir(), `main-no-microphone-${theme}.png`) });
      assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
      // It closes after the overlay duration, like every notice.
      await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay window to close' });
      assertEqual(startedCount(host), 0, 'recording_event "started"');
      assertEqual((await effects()).pastes, [], 'pastes');
    });
  });
}

for (const theme of ['light', 'dark']) {
  test(`a microphone lost while the chord is held: the pill says so at once, nothing is pasted (${theme} theme)`, async () => {
    await withDictation({ fakeWhisper: { text: ' Must not appear.' }, overlayMs: 1500, theme }, async ({ host, main, overlay, status, pill, effects, whisperLog, invoke }) => {
      const shortcut = 'Ctrl+Space';
      await pressUntilRecording(host, shortcut, { holds: true });
      await pill.getByText('Recording').waitFor({ timeout: 5000 });
      const lost = await host.control('microphone_lost', { error: 'the sound server went away' });
      assert(lost.ok, JSON.stringify(lost));
      // The chord is still held: the notice is there before any release, and the recording has
      // ended as a failure by itself.
      await pill.and(overlay.locator('[data-state="notice"]')).filter({ hasText: 'Microphone lost' }).waitFor({ timeout: 5000 });
      assert(await overlay.locator('.overlay-warning').isVisible(), 'the warning mark');
      await host.waitForEvent('recording_event', (p) => p.event_type === 'error');
      await status.getByText('Recording failed').waitFor({ timeout: 5000 });
      // The failure of the stop leaves the notice where it is, for the overlay duration.
      assert((await effects()).windows.overlay.visible, 'the overlay stays after the failure');
      await pill.getByText('Microphone lost').waitFor({ timeout: 5000 });
      await checkNoticeAtWindowSize(overlay, 'Microphone lost');
      await overlay.screenshot({ path: join(outputDir(), `overlay-microphone-lost-${theme}.png`) });
      await main.screenshot({ path: join(outputDir(), `main-microphone-lost-${theme}.png`) });
      assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
      await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay window to close' });
      const lostEvents = host.eventsNamed('recording_event').filter((e) => e.payload?.event_type === 'microphone_lost');
      assertEqual(lostEvents.map((e) => e.payload.error), ['the sound server went away'], 'microphone_lost events');
      assertEqual((await effects()).pastes, [], 'pastes');
      assertEqual(whisperLog().length, 0, 'recogniser runs');
      assertEqual(await invoke('get_recent_transcriptions', { limit: 50, offset: 0 }), [], 'recent transcriptions');
    });
  });
}

for (const theme of ['light', 'dark']) {
  test(`a retry shows that it runs, takes one run at a time and copies where this window is in front (${theme} theme)`, async () => {
    await withDictation({ fakeWhisper: { text: 'Open the pull request.' }, overlayMs: 600, theme }, async (ctx) => {
      const { host, dataDir, main, overlay, status, pill, effects, whisperLog } = ctx;
      const before = startedCount(host);
      await dictate(ctx, {
        start: async () => {
          await main.getByRole('button', { name: 'Start recording' }).click();
          await waitFor(() => startedCount(host) > before, { what: 'recording_event "started"' });
        },
        stop: () => main.getByRole('button', { name: 'Stop recording' }).click(),
        text: 'Open the pull request.',
        words: 4,
        mode: 'toggle',
      });
      const card = main.locator('.history-row').first();
      await card.getByText('Open the pull request.').waitFor({ timeout: 10000 });
      const retryItem = async () => {
        await card.hover();
        await card.getByRole('button', { name: 'More actions' }).click();
        return main.getByRole('menu').getByRole('menuitem', { name: 'Retry Transcription' });
      };
      const closeMenu = () => main.getByRole('heading', { name: 'Welcome back, Ada' }).click();

      // A slow recogniser: the retry runs long enough to be seen running.
      const runsBefore = whisperLog().length;
      writeFileSync(join(dataDir, 'whisper', 'fake-whisper.json'), JSON.stringify({ text: ' Open the draft pull request.', delay_ms: 2500 }));
      assert((await effects()).windows.main.focused, 'the main window has the focus');
      await (await retryItem()).click();
      await card.getByRole('status').filter({ hasText: 'Transcribing...' }).waitFor({ timeout: 5000 });
      await status.getByText('Transcribing...').waitFor({ timeout: 5000 });
      await pill.and(overlay.locator('[data-state="transcribing"]')).filter({ hasText: 'Processing' }).waitFor({ timeout: 5000 });
      await waitFor(async () => (await effects()).windows.overlay?.visible, { what: 'the overlay to show the retry' });
      // The row's retry item is busy: a second retry of it cannot start.
      const busy = await retryItem();
      assert(await busy.isDisabled(), 'the retry item is disabled while its retry runs');
      await busy.click({ force: true });
      await main.screenshot({ path: join(outputDir(), `main-retry-running-${theme}.png`) });
      await overlay.screenshot({ path: join(outputDir(), `overlay-retry-running-${theme}.png`) });
      await closeMenu();

      // This window is still in front: the new text is copied, not typed into the page itself.
      await main.getByText('Re-transcribed. Copied to the clipboard').waitFor({ timeout: 15000 });
      await card.getByText('Open the draft pull request.').waitFor();
      const copied = await effects();
      assertEqual(copied.clipboard, 'Open the draft pull request.', 'clipboard after the retry');
      assertEqual(copied.pastes, ['Open the pull request.'], 'no paste into this window');
      assertEqual(whisperLog().length, runsBefore + 1, 'one recogniser run for the retry');
      assertEqual(await card.getByRole('status').count(), 0, 'the row is no longer marked');
      await status.getByText('Transcribing...').waitFor({ state: 'hidden', timeout: 5000 });
      await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay to close after the retry' });
      await main.screenshot({ path: join(outputDir(), `main-retry-copied-${theme}.png`) });

      // With another application in front, the retry pastes into it.
      writeFileSync(join(dataDir, 'whisper', 'fake-whisper.json'), JSON.stringify({ text: ' Merge the pull request.' }));
      assert((await host.control('focus_elsewhere')).ok, 'focus elsewhere');
      await (await retryItem()).click();
      await main.getByText('Re-transcribed and pasted!').waitFor({ timeout: 15000 });
      const pasted = await waitFor(async () => {
        const now = (await effects()).pastes;
        return now.length > 1 ? now : null;
      }, { what: "the retry's paste" });
      assertEqual(pasted, ['Open the pull request.', 'Merge the pull request.'], 'pastes');
    });
  });
}

// The overlay's page stays loaded for the life of the program: a theme switched in the main
// window reaches the pill at once, both ways.
test('the pill follows a theme switch of the main window without a restart', async () => {
  await withDictation({ fakeWhisper: { text: ' Ship it.' }, theme: 'light' }, async ({ host, main, overlay, pill }) => {
    const pillGround = () => pill.evaluate((el) => getComputedStyle(el).backgroundColor);
    const darkSheet = () => overlay.evaluate(() => document.getElementById('dark-theme-stylesheet') !== null);
    await pressUntilRecording(host, 'Ctrl+Space', { holds: true });
    await pill.getByText('Recording').waitFor({ timeout: 5000 });
    const light = await pillGround();
    assert(!(await darkSheet()), 'light at the start');
    await overlay.screenshot({ path: join(outputDir(), 'overlay-theme-switch-light.png') });
    await main.getByRole('button', { name: 'Switch to dark mode' }).click();
    await waitFor(async () => (await darkSheet()) && (await pillGround()) !== light, { what: 'the pill in the dark theme' });
    await overlay.screenshot({ path: join(outputDir(), 'overlay-theme-switch-dark.png') });
    await main.getByRole('button', { name: 'Switch to light mode' }).click();
    await waitFor(async () => !(await darkSheet()) && (await pillGround()) === light, { what: 'the pill back in the light theme' });
    assert((await host.control('shortcut', { shortcut: 'Ctrl+Space', state: 'released' })).ok, 'release');
  });
});

test('no recogniser installed: the page shows the status text, pastes nothing, stores nothing', async () => {
  await withDictation({ fakeWhisper: null }, async ({ host, status, overlay, effects, invoke }) => {
    const shortcut = 'Ctrl+Space';
    await pressUntilRecording(host, shortcut, { holds: true });
    await speechPlayed(host);
    assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
    await status.getByText(NOT_INSTALLED).waitFor({ timeout: 5000 });
    // The overlay says why nothing was pasted; it never says "Done".
    await overlay.locator('.overlay-pill[data-state="notice"]', { hasText: 'No recogniser' }).waitFor({ timeout: 5000 });
    await checkNoticeAtWindowSize(overlay, 'No recogniser');
    const completed = (await host.waitForEvent('recording_event', (p) => p.event_type === 'completed')).filter((e) => e.payload.event_type === 'completed');
    assertEqual(completed.map((e) => e.payload.text), [NOT_INSTALLED], 'completed texts');
    // The overlay still closes after the configured duration; by then a paste would have shown.
    await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay window to close' });
    const after = await effects();
    assertEqual(after.pastes, [], 'pastes');
    assertEqual(after.clipboard, null, 'clipboard');
    assertEqual(await invoke('get_recent_transcriptions', { limit: 50, offset: 0 }), [], 'recent transcriptions');
  });
});

test('the recogniser fails: "Recording failed", the overlay closes at once, nothing is pasted; the next dictation works', async () => {
  // A close timer of a minute: only the error itself can close the overlay within the test.
  await withDictation({ fakeWhisper: { exit: 1, stderr: 'error: out of memory\n' }, overlayMs: 60000 }, async ({ host, dataDir, status, pill, effects, invoke }) => {
    const shortcut = 'Ctrl+Space';
    await pressUntilRecording(host, shortcut, { holds: true });
    await waitFor(async () => (await effects()).windows.overlay?.visible, { what: 'the overlay window to show' });
    await speechPlayed(host);
    assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
    await status.getByText('Recording failed').waitFor({ timeout: 5000 });
    const errors = (await host.waitForEvent('recording_event', (p) => p.event_type === 'error')).filter((e) => e.payload.event_type === 'error');
    assertEqual(errors.length, 1, 'error events');
    assert(errors[0].payload.error.startsWith('Transcription failed: '), errors[0].payload.error);
    await waitFor(async () => !(await effects()).windows.overlay.visible, { what: 'the overlay window to close' });
    assertEqual((await effects()).pastes, [], 'pastes');
    assertEqual(await invoke('get_recent_transcriptions', { limit: 50, offset: 0 }), [], 'recent transcriptions');

    // Once the recogniser works again, so does the next dictation; the overlay shows it from its
    // start, not the state the failed one left.
    writeFileSync(join(dataDir, 'whisper', 'fake-whisper.json'), JSON.stringify({ text: 'Try again.' }));
    await pressUntilRecording(host, shortcut, { holds: true });
    await waitFor(async () => (await effects()).windows.overlay?.visible, { what: 'the overlay window to show again' });
    await pill.getByText('Recording').waitFor({ timeout: 5000 });
    await speechPlayed(host);
    assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
    const pasted = await waitFor(async () => {
      const now = await effects();
      return now.pastes.length > 0 ? now.pastes : null;
    }, { what: 'the paste after the failure' });
    assertEqual(pasted, ['Try again.'], 'pastes after the failure');
  });
});

test('a full data folder: the words are pasted, the status says they were not saved, the history stays empty', async () => {
  await withDictation({ fakeWhisper: { text: 'Keep my words.' }, smallDisk: true }, async ({ host, dataDir, status, effects, invoke }) => {
    // What the program has not taken yet is filled up.
    const block = Buffer.alloc(64 * 1024, 'f');
    const filler = join(dataDir, 'filler');
    try {
      for (let i = 0; i < 1024; i += 1) writeFileSync(filler, block, { flag: 'a' });
    } catch (error) {
      assertEqual(error.code, 'ENOSPC', 'the filler stops at a full disk');
    }
    const shortcut = 'Ctrl+Space';
    await pressUntilRecording(host, shortcut, { holds: true });
    await speechPlayed(host);
    assert((await host.control('shortcut', { shortcut, state: 'released' })).ok, 'release');
    const pasted = await waitFor(async () => {
      const now = await effects();
      return now.pastes.length > 0 ? now.pastes : null;
    }, { what: 'the paste of the unsaved words' });
    assertEqual(pasted, ['Keep my words.'], 'pastes');
    await status.getByText('Pasted, but not saved to the history').waitFor({ timeout: 5000 });
    const errors = host.eventsNamed('recording_event').filter((e) => e.payload?.event_type === 'error');
    assertEqual(errors.length, 1, 'error events');
    assert(errors[0].payload.error.startsWith('Failed to save transcription: '), errors[0].payload.error);
    const logged = host.eventsNamed('backend_log').map((e) => e.payload?.message);
    assert(logged.includes(errors[0].payload.error), 'the log line of the failed store');
    rmSync(filler);
    assertEqual(await invoke('get_recent_transcriptions', { limit: 50, offset: 0 }), [], 'recent transcriptions');
  });
});
