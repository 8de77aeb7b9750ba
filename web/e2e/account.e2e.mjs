// The account views in Chromium: sign-in, profile and help against the fake bridge in both
// themes (screenshots to the build folder's e2e-output), and the sign-in road against the real
// back end through the test host, with the loopback fake backend playing the hosted one.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { DEFAULT_SETTINGS, openMockPage, outputDir, withMockPage } from './lib/mock-page.mjs';
import { buildDir, openHostBrowser, openHostPage, TestHost } from './lib/test-host.mjs';

const ADA = { id: 'u1', email: 'ada@example.com', name: 'Ada Lovelace' };
const SHELL_ANSWERS = {
  get_settings: DEFAULT_SETTINGS,
  reset_recording: null,
  get_transcription_stats: { total_transcriptions: 0, total_words: 0, total_duration_ms: 0, streak_days: 0, average_wpm: 0 },
  get_recent_transcriptions: [],
  'plugin:window|is_maximized': false,
  'plugin:shell|open': null,
  get_account_url: 'https://talvex.test/account',
};
const NOTICE = 'Complete sign-in in your browser. You will be redirected back automatically.';
const WHITE = { light: 'rgb(255, 255, 255)', dark: 'rgb(17, 24, 39)' };

const shot = (page, name) => page.screenshot({ path: join(outputDir(), `${name}.png`) });
const style = (locator, property) => locator.evaluate((el, p) => getComputedStyle(el)[p], property);
const fakeCalls = (page, cmd) => page.evaluate((c) => window.__talvexFake.callsOf(c), cmd);
const noPageErrors = (problems) => assert(!problems.some((p) => p.startsWith('pageerror')), problems.join('\n'));

for (const theme of ['light', 'dark']) {
  test(`sign-in view in the ${theme} theme`, async () => {
    const answers = { ...SHELL_ANSWERS, get_current_user: null, get_oauth_url: 'http://127.0.0.1:9/auth/v1/authorize?provider=google&redirect_to=talvex://auth/callback' };
    const failures = { login: 'Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"}' };
    await withMockPage({ answers, failures, theme }, async (page, problems) => {
      await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
      const card = page.locator('.login-card');
      assertEqual(await style(card, 'backgroundColor'), WHITE[theme], 'card colour');
      // The picture is the splash's backdrop, kept under the sign-in screen.
      assert((await style(page.locator('.splash-backdrop'), 'backgroundImage')).includes('/background.png'), 'backdrop picture');
      assertEqual(await page.locator('.splash-backdrop > .login-ground').count(), 1, 'sign-in screen over the backdrop');
      const box = await card.boundingBox();
      assert(Math.abs(box.x + box.width / 2 - 500) < 2 && box.width <= 448, `card centred and at most 28rem wide: ${JSON.stringify(box)}`);
      const logo = page.getByRole('img', { name: 'Talvex' });
      await waitFor(() => logo.evaluate((img) => img.complete && img.naturalWidth === 512), { what: 'the icon to load' });
      await shot(page, `sign-in-${theme}`);

      // The web form's own checks run first: nothing is sent for an empty or malformed address.
      await page.getByRole('button', { name: 'Sign In' }).click();
      await page.getByLabel('Email').fill('not-an-address');
      await page.getByLabel('Password').fill('pw');
      await page.getByRole('button', { name: 'Sign In' }).click();
      assertEqual(await fakeCalls(page, 'login'), [], 'no login for an invalid form');

      await page.getByLabel('Email').fill('ada@example.com');
      await page.getByRole('button', { name: 'Sign In' }).click();
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assertEqual(await alert.textContent(), failures.login, 'error text');
      // The error box takes the theme's form (a pale red would glare on the dark card); text on
      // the primary button stays white.
      const errorGround = { light: 'rgb(254, 242, 242)', dark: 'rgba(239, 68, 68, 0.12)' };
      assertEqual(await style(alert, 'backgroundColor'), errorGround[theme], 'error box colour');
      if (theme === 'dark') assertEqual(await style(alert, 'color'), 'rgb(248, 113, 113)', 'error text colour');
      await shot(page, `sign-in-error-${theme}`);
      assertEqual(await style(page.getByRole('button', { name: 'Sign In' }), 'color'), 'rgb(255, 255, 255)', 'primary button text');

      await page.getByRole('button', { name: 'Google' }).click();
      await page.getByRole('status').filter({ hasText: NOTICE }).waitFor();
      assertEqual(await fakeCalls(page, 'plugin:shell|open'), [{ path: answers.get_oauth_url }], 'browser opened');
      await page.evaluate(() => window.__talvexFake.emit('oauth_error', 'Missing tokens in callback URL'));
      await page.getByRole('alert').filter({ hasText: 'Missing tokens in callback URL' }).waitFor();
      const noticeGround = { light: 'rgb(240, 253, 244)', dark: 'rgba(34, 197, 94, 0.12)' };
      assertEqual(await style(page.getByRole('status'), 'backgroundColor'), noticeGround[theme], 'notice box colour');
      await shot(page, `sign-in-messages-${theme}`);

      await page.getByRole('button', { name: 'Sign up' }).click();
      await page.getByRole('heading', { name: 'Create Your Account' }).waitFor();
      await page.getByLabel('Name (optional)').fill('Ada');
      await page.getByLabel('Password (min 8 chars)').fill('short');
      await page.getByLabel('Confirm Password').fill('short');
      await page.getByRole('button', { name: 'Create Account' }).click();
      assertEqual(await fakeCalls(page, 'signup'), [], 'the minimum length is checked by the form');
      await shot(page, `sign-up-${theme}`);
      noPageErrors(problems);
    });
  });

  test(`profile view in the ${theme} theme`, async () => {
    await withMockPage({ answers: { ...SHELL_ANSWERS, get_current_user: ADA, update_user_name: null }, theme }, async (page, problems) => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
      const identity = page.getByRole('region', { name: 'Account' });
      await identity.waitFor();
      assertEqual(await style(identity, 'backgroundColor'), theme === 'dark' ? 'rgb(40, 20, 80)' : 'rgb(250, 245, 255)', 'accent card');
      assertEqual(await page.locator('.profile-avatar').textContent(), 'A', 'avatar letter');
      const edit = page.getByRole('button', { name: 'Edit name' });
      assertEqual(await style(edit, 'opacity'), '0', 'pencil hidden until the pointer is over the name');
      await page.getByText('Ada Lovelace').hover();
      await waitFor(async () => (await style(edit, 'opacity')) === '1', { what: 'the pencil to show' });
      await shot(page, `profile-${theme}`);

      await edit.click();
      const field = page.getByRole('textbox', { name: 'Name' });
      await field.fill('x'.repeat(49) + '😀😀');
      assertEqual(await field.inputValue(), 'x'.repeat(49) + '😀', 'cut to 50 characters');
      await field.fill('  Ada King  ');
      await shot(page, `profile-editing-${theme}`);
      await field.press('Enter');
      await page.locator('.profile-name', { hasText: 'Ada King' }).waitFor();
      assertEqual(await fakeCalls(page, 'update_user_name'), [{ name: 'Ada King' }], 'saved name');

      // Manage Account leaves the page where it is and opens no second window.
      const pages = page.context().pages().length;
      await page.getByRole('link', { name: 'Manage Account' }).click();
      await waitFor(async () => (await fakeCalls(page, 'plugin:shell|open')).length === 1, { what: 'the shell open' });
      assertEqual(page.context().pages().length, pages, 'no new window');
      assert((await fakeCalls(page, 'plugin:shell|open'))[0].path.endsWith('/account'), 'account page');
      noPageErrors(problems);
    });
  });

  test(`help view in the ${theme} theme`, async () => {
    await withMockPage({ answers: { ...SHELL_ANSWERS, get_current_user: ADA }, theme, viewport: { width: 1000, height: 900 } }, async (page, problems) => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Help' }).click();
      await page.getByRole('heading', { name: 'Help & Support' }).waitFor();
      const tips = page.getByRole('region', { name: 'Quick Tips' }).locator('li');
      const [first, second] = [await tips.nth(0).boundingBox(), await tips.nth(1).boundingBox()];
      assert(Math.abs(first.y - second.y) < 1 && second.x > first.x, 'two columns at 640 px and wider');
      const card = page.getByRole('link', { name: /Documentation/ });
      assertEqual(await style(card, 'backgroundColor'), WHITE[theme], 'card colour');
      await card.hover();
      await waitFor(async () => (await style(card, 'borderTopColor')) === 'rgb(14, 165, 233)', { what: 'the brand border' });
      await shot(page, `help-${theme}`);

      const url = page.url();
      await page.getByRole('link', { name: /Report an Issue/ }).click();
      await page.getByRole('link', { name: 'Terms of Service' }).click();
      await waitFor(async () => (await fakeCalls(page, 'plugin:shell|open')).length === 2, { what: 'two opens' });
      const opened = (await fakeCalls(page, 'plugin:shell|open')).map((c) => c.path);
      assert(opened[0].startsWith('mailto:') && opened[1].endsWith('/terms'), `opened ${opened}`);
      assertEqual(page.url(), url, 'the page stays');
      assertEqual(page.context().pages().length, 1, 'no second window');
      noPageErrors(problems);
    });
  });
}

test('the theme switch repaints every themed colour at once, keeps the fixed ones, and a window loaded later follows it', async () => {
  await withMockPage({ answers: { ...SHELL_ANSWERS, get_current_user: ADA }, theme: 'light' }, async (page, problems, context) => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
    const identity = page.getByRole('region', { name: 'Account' });
    const signOut = page.getByRole('button', { name: 'Sign Out' });
    await identity.waitFor();
    const colours = async () => ({
      card: await style(identity, 'backgroundColor'),
      name: await style(page.locator('.profile-name'), 'color'),
      signOut: await style(signOut, 'color'),
      links: await page.evaluate(() => document.querySelectorAll('#dark-theme-stylesheet').length),
      stored: await page.evaluate(() => localStorage.getItem('theme')),
    });
    const light = { card: 'rgb(250, 245, 255)', name: 'rgb(17, 24, 39)', signOut: 'rgb(220, 38, 38)', links: 0, stored: 'light' };
    const dark = { card: 'rgb(40, 20, 80)', name: 'rgb(249, 250, 251)', signOut: 'rgb(220, 38, 38)', links: 1, stored: 'dark' };
    assertEqual(await colours(), light, 'light theme');

    await page.getByLabel('Switch to dark mode').click();
    await waitFor(async () => JSON.stringify(await colours()) === JSON.stringify(dark), { what: 'the dark colours' });

    // The overlay window shares the local storage: loaded now, it starts dark, and keeps that.
    const overlay = await openMockPage(context, { path: '/index.html?window=overlay', answers: { close_overlay: null } });
    const pill = overlay.locator('.overlay-pill');
    await pill.waitFor();
    await waitFor(async () => (await style(pill, 'backgroundColor')) === 'rgb(17, 24, 39)', { what: 'a dark overlay pill' });

    await page.getByLabel('Switch to light mode').click();
    await waitFor(async () => JSON.stringify(await colours()) === JSON.stringify(light), { what: 'the light colours again' });
    assertEqual(await style(pill, 'backgroundColor'), 'rgb(17, 24, 39)', 'the overlay keeps the theme it loaded with');
    noPageErrors(problems);
  });
});

test('help view in a narrow window lays the cards out in one column', async () => {
  await withMockPage({ answers: { ...SHELL_ANSWERS, get_current_user: ADA }, viewport: { width: 600, height: 800 } }, async (page) => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Help' }).click();
    const tips = page.getByRole('region', { name: 'Quick Tips' }).locator('li');
    await tips.first().waitFor();
    const [first, second] = [await tips.nth(0).boundingBox(), await tips.nth(1).boundingBox()];
    assert(second.y > first.y + first.height - 1, 'one column below 640 px');
  });
});

// ---- against the real back end --------------------------------------------------------------

// The loopback stand-in for the hosted backend, as its own process.
async function startFakeBackend() {
  const binary = join(buildDir(), 'tools', 'fake-backend', 'fake-backend');
  if (!existsSync(binary)) throw new Error(`no fake backend at ${binary}`);
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /^PORT (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.on('exit', (code) => reject(new Error(`fake backend ended with ${code}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const response = await fetch(url + '/__control/' + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    return response.json();
  };
  return {
    url,
    control,
    requests: () => control('requests'),
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
        setTimeout(() => child.kill('SIGKILL'), 5000).unref();
      }),
  };
}

// The test host pointed at the fake backend, and its page in Chromium.
async function withRealBackend(fn) {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-account-'));
  const backend = await startFakeBackend();
  let host;
  let browser;
  try {
    writeFileSync(join(work, 'config.json'), JSON.stringify({ backendUrl: backend.url, anonKey: 'test-anon', accountUrl: 'https://talvex.invalid/account' }));
    host = await TestHost.start({ dataDir: join(work, 'data'), extraArgs: ['--config', join(work, 'config.json')] });
    browser = await openHostBrowser(host);
    const { page, problems } = await openHostPage(browser.context, host);
    await fn({ page, host, backend, problems, session: () => JSON.parse(readFileSync(join(host.dataDir, 'session.json'), 'utf8')) });
  } finally {
    await browser?.close();
    await host?.stop();
    await backend.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

test('sign-up, sign-out and sign-in through the real back end', async () => {
  await withRealBackend(async ({ page, backend, problems, session }) => {
    await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
    await page.getByRole('button', { name: 'Sign up' }).click();
    await page.getByLabel('Name (optional)').fill('  Grace Hopper ');
    await page.getByLabel('Email').fill('grace@example.com');
    await page.getByLabel('Password (min 8 chars)').fill('cobol-1959');
    await page.getByLabel('Confirm Password').fill('cobol-1959');
    await page.getByRole('button', { name: 'Create Account' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    const signup = (await backend.requests()).find((r) => r.path === '/functions/v1/auth-signup');
    assertEqual(JSON.parse(signup.body), { email: 'grace@example.com', password: 'cobol-1959', name: 'Grace Hopper' }, 'sign-up request');
    assertEqual(session().user.name, 'Grace Hopper', 'stored session');

    // The profile shows the stored account; a new name reaches the session and the backend.
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
    await page.getByText('grace@example.com').waitFor();
    await page.getByText('Grace Hopper').hover();
    await page.getByRole('button', { name: 'Edit name' }).click();
    await page.getByRole('textbox', { name: 'Name' }).fill('Amazing Grace');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.profile-name', { hasText: 'Amazing Grace' }).waitFor();
    assertEqual(session().user.name, 'Amazing Grace', 'renamed in the session');
    await waitFor(async () => (await backend.requests()).some((r) => r.path === '/rest/v1/profiles' && JSON.parse(r.body).name === 'Amazing Grace'), { what: 'the profile row update' });

    await page.getByRole('button', { name: 'Sign Out' }).click();
    await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
    assertEqual(session(), { tokens: null, user: null }, 'signed out on disk');

    // A wrong password is the backend's refusal as received; the right one signs in.
    await page.getByLabel('Email').fill('grace@example.com');
    await page.getByLabel('Password').fill('wrong');
    await page.getByRole('button', { name: 'Sign In' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    const text = await alert.textContent();
    assert(text.startsWith('Authentication failed: HTTP 400 Bad Request: ') && text.includes('Invalid login credentials'), text);
    await page.getByLabel('Password').fill('cobol-1959');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    assertEqual(session().user.email, 'grace@example.com', 'signed in again');
    noPageErrors(problems);
  });
});

test('sign-in with GitHub through the browser and the deep link, against the real back end', async () => {
  await withRealBackend(async ({ page, host, backend, problems }) => {
    await backend.control('account', { id: 'u-gh', email: 'linus@example.com', password: 'x', name: 'Linus', accessToken: 'gh-access', refreshToken: 'gh-refresh' });
    await page.getByRole('button', { name: 'GitHub' }).click();
    await page.getByRole('status').filter({ hasText: NOTICE }).waitFor();
    const effects = await host.control('effects');
    const authorize = `${backend.url}/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback&client_state=`;
    assertEqual(effects.value.opened.length, 1, 'one page opened in the browser');
    assertEqual(effects.value.opened[0].slice(0, authorize.length), authorize, 'the authorize page, with the sign-in\'s own value');
    const binding = effects.value.opened[0].slice(authorize.length);

    // The server hands that value back with the tokens.
    await host.control('deep_link', { urls: [`talvex://auth/callback#access_token=gh-access&refresh_token=gh-refresh&expires_at=1900000000&client_state=${binding}`] });
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
    await page.getByText('linus@example.com').waitFor();
    assertEqual(await page.locator('.profile-avatar').textContent(), 'L', 'avatar');
    noPageErrors(problems);
  });
});

// ---- against the project's own account server ----------------------------------------------

// talvex-backend on a free loopback port, with a data folder of its own.
async function startAccountServer(dataDir) {
  const binary = join(buildDir(), 'backend', 'talvex-backend');
  if (!existsSync(binary)) throw new Error(`no account server at ${binary}`);
  const child = spawn(binary, ['--data-dir', dataDir, '--listen', '127.0.0.1:0', '--anon-key', 'e2e-anon'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^LISTENING (127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(`http://${match[1]}`);
    });
    child.on('exit', (code) => reject(new Error(`talvex-backend ended with ${code}: ${stderr}`)));
  });
  return {
    url,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
        setTimeout(() => child.kill('SIGKILL'), 5000).unref();
      }),
  };
}

test('sign-up, sign-out and sign-in against talvex-backend', async () => {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-server-'));
  const server = await startAccountServer(join(work, 'server'));
  let host;
  let browser;
  try {
    writeFileSync(join(work, 'config.json'), JSON.stringify({ backendUrl: server.url, anonKey: 'e2e-anon' }));
    host = await TestHost.start({ dataDir: join(work, 'data'), extraArgs: ['--config', join(work, 'config.json')] });
    browser = await openHostBrowser(host);
    const { page, problems } = await openHostPage(browser.context, host);
    const session = () => JSON.parse(readFileSync(join(host.dataDir, 'session.json'), 'utf8'));

    await page.getByRole('button', { name: 'Sign up' }).click();
    await page.getByLabel('Name (optional)').fill('Katherine Johnson');
    await page.getByLabel('Email').fill('katherine@example.com');
    await page.getByLabel('Password (min 8 chars)').fill('orbital-1962');
    await page.getByLabel('Confirm Password').fill('orbital-1962');
    await page.getByRole('button', { name: 'Create Account' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    assertEqual([session().user.email, session().user.name], ['katherine@example.com', 'Katherine Johnson'], 'stored user');
    assert(typeof session().tokens.accessToken === 'string', 'stored tokens');

    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Profile' }).click();
    await page.getByRole('button', { name: 'Sign Out' }).click();
    await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();

    // The same address again is refused by the server, and the refusal is shown as it comes.
    await page.getByRole('button', { name: 'Sign up' }).click();
    await page.getByLabel('Email').fill('katherine@example.com');
    await page.getByLabel('Password (min 8 chars)').fill('orbital-1962');
    await page.getByLabel('Confirm Password').fill('orbital-1962');
    await page.getByRole('button', { name: 'Create Account' }).click();
    const refused = page.getByRole('alert');
    await refused.waitFor();
    assert((await refused.textContent()).startsWith('Authentication failed: HTTP 400 Bad Request: '), await refused.textContent());

    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Password').fill('not-the-password');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('alert').filter({ hasText: 'Invalid login credentials' }).waitFor();
    await page.getByLabel('Password').fill('orbital-1962');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    assertEqual(session().user.email, 'katherine@example.com', 'signed in again');
    noPageErrors(problems);
  } finally {
    await browser?.close();
    await host?.stop();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
