// The views in mock mode: the built page in Chromium against the fake bridge. Screenshots of the
// main shell and the overlay in both themes go to the build folder's e2e-output.
import { join } from 'node:path';
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { MAIN_SHELL_ANSWERS, outputDir, withMockPage } from './lib/mock-page.mjs';

const MAIN_ANSWERS = {
  ...MAIN_SHELL_ANSWERS,
  start_recording: null,
  stop_recording: '',
  show_overlay: null,
  close_overlay: null,
  paste_text: null,
};

for (const theme of ['light', 'dark']) {
  test(`main shell in the ${theme} theme`, async () => {
    await withMockPage({ answers: MAIN_ANSWERS, theme }, async (page, problems) => {
      await page.getByRole('navigation', { name: 'Main' }).waitFor();
      const background = await page.locator('.title-bar').evaluate((el) => getComputedStyle(el).backgroundColor);
      assertEqual(background, theme === 'dark' ? 'rgb(17, 24, 39)' : 'rgb(255, 255, 255)', 'title bar colour');
      assertEqual(await page.getByTestId('notification-badge').textContent(), '7', 'unread badge (4 milestones, 3 fixed)');
      await page.screenshot({ path: join(outputDir(), `main-shell-${theme}.png`) });

      // A dictation as the events tell it: recording, transcribing, then the pasted result.
      const emit = (event_type, text) =>
        page.evaluate(([type, t]) => window.__talvexFake.emit('recording_event', { event_type: type, text: t }), [event_type, text]);
      await emit('started');
      await page.getByText('Recording...').waitFor();
      await page.screenshot({ path: join(outputDir(), `main-shell-recording-${theme}.png`) });
      await emit('transcribing');
      await page.getByText('Transcribing...').waitFor();
      await emit('completed', 'Refactor the parser.');
      await page.getByRole('status').filter({ hasText: 'Transcribed and pasted!' }).waitFor();
      const pasted = await page.evaluate(() => window.__talvexFake.callsOf('paste_text'));
      assertEqual(pasted, [{ text: 'Refactor the parser.' }], 'paste');

      await page.getByLabel('Notifications').click();
      await page.getByRole('dialog', { name: 'Notifications' }).waitFor();
      await page.screenshot({ path: join(outputDir(), `main-shell-notifications-${theme}.png`) });
      assert(!problems.some((p) => p.startsWith('pageerror')), problems.join('\n'));
    });
  });

  test(`overlay pill in the ${theme} theme`, async () => {
    await withMockPage({ viewport: { width: 160, height: 44 }, path: '/index.html?window=overlay', answers: { close_overlay: null }, theme }, async (page) => {
      await page.locator('.overlay-pill').waitFor();
      await waitFor(() => page.evaluate(() => window.__talvexFake.listenerCount('recording_event') === 1), { what: 'the listener' });
      const bodyBackground = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assertEqual(bodyBackground, 'rgba(0, 0, 0, 0)', 'transparent page');
      for (const [type, label] of [['started', 'Recording'], ['transcribing', 'Processing'], ['completed', 'Done']]) {
        await page.evaluate((t) => window.__talvexFake.emit('recording_event', { event_type: t }), type);
        await page.locator('.overlay-pill', { hasText: label }).waitFor();
        await page.screenshot({ path: join(outputDir(), `overlay-${label.toLowerCase()}-${theme}.png`), omitBackground: true });
      }
      // A status text in place of words: the notice form, whose label fits the 160 x 44 window.
      await page.evaluate(() => window.__talvexFake.emit('recording_event', { event_type: 'started' }));
      const notice = '[Whisper not installed. Please download it in Settings > Transcription]';
      await page.evaluate((text) => window.__talvexFake.emit('recording_event', { event_type: 'completed', text }), notice);
      await page.locator('.overlay-pill[data-state="notice"]', { hasText: 'No recogniser' }).waitFor();
      const box = await page.locator('.overlay-pill').boundingBox();
      assert(box.x >= 0 && box.y >= 0 && box.x + box.width <= 160 && box.y + box.height <= 44, `notice pill ${JSON.stringify(box)}`);
      await page.screenshot({ path: join(outputDir(), `overlay-notice-${theme}.png`), omitBackground: true });
      const calls = await page.evaluate(() => window.__talvexFake.calls.map((c) => c.cmd));
      assert(!calls.includes('reset_recording') && !calls.includes('paste_text'), `overlay calls: ${calls}`);
    });
  });
}
