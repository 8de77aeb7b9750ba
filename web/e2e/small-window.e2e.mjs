// The views at the main window's smallest size, 800 × 600, against the fake bridge, in both
// themes: texts keep a width they can be read at, and short labels stay on one line.
import { join } from 'node:path';
import { assert, test } from './lib/harness.mjs';
import { MAIN_SHELL_ANSWERS, outputDir, withMockPage } from './lib/mock-page.mjs';

const VIEWPORT = { width: 800, height: 600 };
const shot = (page, name) => page.screenshot({ path: join(outputDir(), `${name}.png`) });
const box = (locator) => locator.boundingBox();
// Whether the element's text runs on one line: its height is no more than one line of its font.
const oneLine = (locator) =>
  locator.evaluate((el) => {
    const style = getComputedStyle(el);
    const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5;
    return el.getBoundingClientRect().height <= line * 1.3;
  });

const ROWS = Array.from({ length: 4 }, (_, i) => ({
  id: 10 - i,
  text: 'Refactor the session store so that the sign-in waits for the answer of the account server before it saves anything.',
  created_at: `2025-11-0${i + 3} 09:1${i}:00`,
  duration_ms: 2500,
  word_count: 20,
  has_audio: true,
}));

for (const theme of ['light', 'dark']) {
  test(`the smallest window, 800 × 600 (${theme}): history, logs, settings and sign-up read well`, async () => {
    const answers = { ...MAIN_SHELL_ANSWERS, get_recent_transcriptions: ROWS };
    await withMockPage({ viewport: VIEWPORT, answers, theme }, async (page) => {
      // History rows of an earlier week: the text takes the row's width but for the buttons'.
      const header = page.locator('.week-header').first();
      await header.click();
      const row = page.locator('.history-row').first();
      await row.waitFor();
      // Only the first line keeps clear of the buttons; the lines under it run the text's width.
      const lines = await row.locator('.row-text').evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const widths = [...range.getClientRects()].map((r) => r.width);
        return { box: el.getBoundingClientRect().width, first: widths[0], widest: Math.max(...widths) };
      });
      assert(lines.widest >= lines.box - 60, `row text lines up to ${lines.widest} px of ${lines.box} px`);
      assert(lines.first <= lines.box - 88, `the first line ${lines.first} px keeps clear of the buttons`);
      assert(await row.locator('.row-day').isVisible(), 'the day of a row in a week group');
      await shot(page, `small-history-${theme}`);

      // The log viewer: a message gets most of the pane.
      await page.evaluate(() => {
        for (let i = 0; i < 6; i += 1)
          window.__talvexFake.emit('backend_log', { level: 'info', category: 'Whisper', message: `Transcription complete: ${i} chars after a long run of the recogniser on the stored recording`, data: null });
      });
      await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /^Logs/ }).click();
      const message = page.locator('.log-message').first();
      await message.waitFor();
      const width = (await box(message)).width;
      assert(width >= 300, `a log message ${width} px wide`);
      await shot(page, `small-logs-${theme}`);

      // General settings: the overlay's headings on one line each.
      await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /^General/ }).click();
      const position = page.getByRole('heading', { name: 'Overlay Position' });
      await position.waitFor();
      assert(await oneLine(position), '"Overlay Position" on one line');
      await shot(page, `small-general-${theme}`);
    });

    const signUp = { ...MAIN_SHELL_ANSWERS, get_current_user: null, get_recent_transcriptions: [] };
    await withMockPage({ viewport: VIEWPORT, answers: signUp, theme }, async (page) => {
      await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
      await page.locator('.login-switch').getByRole('button', { name: 'Sign up' }).click();
      await page.getByRole('heading', { name: 'Create Your Account' }).waitFor();
      const privacy = page.getByText('Privacy Policy', { exact: true });
      assert(await oneLine(privacy), '"Privacy Policy" on one line');
      await shot(page, `small-sign-up-${theme}`);
    });
  });
}
