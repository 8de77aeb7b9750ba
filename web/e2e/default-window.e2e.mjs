// The views at the main window's default size, 1000 × 700, against the fake bridge, in both
// themes: the log viewer's pane fits the window so that the newest entries stay in view, a
// history row's menu near the bottom opens upward, and the sign-up card's button can be
// scrolled to. Screenshots go to the build folder's e2e-output.
import { join } from 'node:path';
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { MAIN_SHELL_ANSWERS, outputDir, withMockPage } from './lib/mock-page.mjs';

const VIEWPORT = { width: 1000, height: 700 };
const shot = (page, name) => page.screenshot({ path: join(outputDir(), `${name}.png`) });
const box = (locator) => locator.boundingBox();
const noPageErrors = (problems) => assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');

// Whether `inner` lies wholly inside `outer` (element boxes, with half a pixel of slack).
const inside = (inner, outer) =>
  inner.y >= outer.y - 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;

// The contrast ratio of two "rgb(r, g, b)" colours as the browser computed them (WCAG 2).
function contrast(a, b) {
  const luminance = (text) => {
    const [r, g, b] = text.match(/[\d.]+/g).map(Number).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

for (const theme of ['light', 'dark']) {
  test(`status bar while recording (${theme}): "Recording..." and its hint stand out from the bar`, async () => {
    const answers = { ...MAIN_SHELL_ANSWERS, get_recent_transcriptions: [], show_overlay: null };
    await withMockPage({ viewport: VIEWPORT, answers, theme }, async (page, problems) => {
      await page.locator('.status-bar').waitFor();
      await page.evaluate(() => window.__talvexFake.emit('recording_event', { event_type: 'started' }));
      const bar = page.locator('.status-bar.recording');
      await bar.getByText('Recording...').waitFor();
      // The bar's tint (its background picture) is translucent over its background colour.
      const colours = await bar.evaluate((el) => {
        const style = (node) => getComputedStyle(node);
        const numbers = (text) => text.match(/[\d.]+/g).map(Number);
        const under = numbers(style(el).backgroundColor);
        const tint = style(el).backgroundImage.match(/rgba?\([^)]*\)/);
        const [r, g, b, a = 1] = tint ? numbers(tint[0]) : under;
        const mix = (c, w) => Math.round(c * a + w * (1 - a));
        return {
          bar: `rgb(${mix(r, under[0])}, ${mix(g, under[1])}, ${mix(b, under[2])})`,
          strong: style(el.querySelector('.status-strong')).color,
          hint: style(el.querySelector('.status-hint')).color,
        };
      });
      for (const part of ['strong', 'hint']) {
        const ratio = contrast(colours[part], colours.bar);
        assert(ratio >= 4.5, `${part} ${colours[part]} on ${colours.bar}: ${ratio.toFixed(2)}:1`);
      }
      await shot(page, `status-recording-${theme}`);
      noPageErrors(problems);
    });
  });

  test(`log viewer at 1000 × 700 (${theme}): the pane fits and following shows the newest entry, also after a search`, async () => {
    const answers = { ...MAIN_SHELL_ANSWERS, get_recent_transcriptions: [] };
    await withMockPage({ viewport: VIEWPORT, answers, theme }, async (page, problems) => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /^Logs/ }).click();
      await page.getByRole('heading', { name: 'Logs', exact: true }).waitFor();
      await page.evaluate(() => {
        for (let i = 1; i <= 80; i += 1) {
          window.__talvexFake.emit('backend_log', { level: i % 7 === 0 ? 'warn' : 'info', category: 'Whisper', message: `entry ${i}`, data: null });
        }
      });
      const pane = page.getByRole('log', { name: 'Log entries' });
      const newest = pane.getByText('entry 80', { exact: true });
      await newest.waitFor();

      const paneBox = await box(pane);
      const content = await box(page.locator('.st-pane'));
      assert(inside(paneBox, content), `log pane ${JSON.stringify(paneBox)} inside the settings pane ${JSON.stringify(content)}`);
      assert(paneBox.y + paneBox.height <= VIEWPORT.height, 'log pane above the window bottom');
      await waitFor(async () => inside(await box(newest), await box(pane)), { what: 'the newest entry in view' });
      await shot(page, `logs-1000x700-${theme}`);

      // A search narrows the list; clearing it while following shows the newest entry again.
      await page.getByRole('textbox', { name: 'Search logs' }).fill('entry 1');
      await page.getByText(/^Showing \d+ of \d+ logs$/).waitFor();
      await pane.evaluate((el) => el.scrollTo(0, 0));
      await page.getByRole('button', { name: 'Clear search' }).click();
      await waitFor(async () => inside(await box(newest), await box(pane)), { what: 'the newest entry in view after the search' });

      // Download says where the file goes.
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download' }).click()]);
      const saved = page.getByRole('status').filter({ hasText: 'Saved to your Downloads folder as' });
      assertEqual(await saved.textContent(), `Saved to your Downloads folder as ${download.suggestedFilename()}`, 'saved line');
      // The line took some of the pane's height; following keeps the newest entry in view.
      await waitFor(async () => inside(await box(newest), await box(pane)), { what: 'the newest entry in view after the download' });
      await shot(page, `logs-1000x700-download-${theme}`);
      noPageErrors(problems);
    });
  });

  test(`history row menu at 1000 × 700 (${theme}): no tooltip over it, upward near the bottom`, async () => {
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const rows = Array.from({ length: 12 }, (_, i) => {
      const d = new Date(now.getTime() - (i + 1) * 60_000);
      const created = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
      return { id: 50 - i, text: `Dictated note number ${i + 1}.`, created_at: created, duration_ms: 2500, word_count: 4, has_audio: i < 3 };
    });
    const answers = { ...MAIN_SHELL_ANSWERS, get_recent_transcriptions: rows };
    await withMockPage({ viewport: VIEWPORT, answers, theme }, async (page, problems) => {
      const cards = page.locator('.history-row');
      await cards.nth(11).waitFor();
      const content = page.locator('.content');

      // Near the top: the menu opens downward, and its button carries no tooltip while it is open.
      const first = cards.first();
      await first.hover();
      const firstButton = first.getByRole('button', { name: 'More actions' });
      const tip = () => firstButton.evaluate((el) => {
        const after = getComputedStyle(el, '::after');
        return { text: after.content, shown: after.display !== 'none' && after.visibility === 'visible' };
      });
      await firstButton.hover();
      await waitFor(async () => (await tip()).shown, { what: 'the tooltip while closed' });
      assertEqual((await tip()).text, '"More actions"', 'tooltip text');
      // No system tooltip, which would stay where it appeared once the menu is open.
      assertEqual(await firstButton.getAttribute('title'), null, 'no system tooltip');
      await firstButton.click();
      let menu = page.getByRole('menu');
      await menu.waitFor();
      assertEqual((await tip()).shown, false, 'no tooltip while open');
      assert((await box(menu)).y >= (await box(firstButton)).y + (await box(firstButton)).height, 'the top row menu opens downward');
      await firstButton.click();
      await menu.waitFor({ state: 'detached' });

      // The last row at the bottom of the scrolled list: upward, wholly inside the content area.
      await content.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      const last = cards.last();
      await last.hover();
      const lastButton = last.getByRole('button', { name: 'More actions' });
      await lastButton.click();
      menu = page.getByRole('menu');
      await menu.waitFor();
      const menuBox = await box(menu);
      assert(menuBox.y + menuBox.height <= (await box(lastButton)).y, 'the bottom row menu opens upward');
      assert(inside(menuBox, await box(content)), `menu ${JSON.stringify(menuBox)} inside the content area`);
      await menu.getByRole('menuitem', { name: 'Delete' }).waitFor();
      await shot(page, `home-menu-upward-${theme}`);
      noPageErrors(problems);
    });
  });

  test(`sign-up at 1000 × 700 (${theme}): "Create Account" can be scrolled to and pressed`, async () => {
    const answers = { ...MAIN_SHELL_ANSWERS, get_current_user: null, get_recent_transcriptions: [], signup: null };
    await withMockPage({ viewport: VIEWPORT, answers, theme }, async (page, problems) => {
      await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
      await page.locator('.login-switch').getByRole('button', { name: 'Sign up' }).click();
      await page.getByRole('heading', { name: 'Create Your Account' }).waitFor();
      const ground = page.locator('.login-ground');
      const create = page.getByRole('button', { name: 'Create Account' });
      await shot(page, `sign-up-1000x700-${theme}`);
      await ground.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await waitFor(async () => inside(await box(create), await box(ground)), { what: '"Create Account" inside the scrolled area' });
      const button = await box(create);
      assert(button.y + button.height <= VIEWPORT.height, `"Create Account" within the window: ${JSON.stringify(button)}`);
      await shot(page, `sign-up-1000x700-scrolled-${theme}`);
      await page.getByLabel('Email').fill('grace@example.com');
      await page.locator('#password').fill('a long enough password');
      await page.getByLabel('Confirm Password').fill('a long enough password');
      await create.click();
      await waitFor(async () => (await page.evaluate(() => window.__talvexFake.callsOf('signup'))).length === 1, { what: 'the sign-up call' });
      noPageErrors(problems);
    });
  });
}
