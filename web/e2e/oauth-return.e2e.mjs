// The page a provider sign-in ends on, in Chromium against the real account server and the
// provider stand-in: the browser's own profile (a person who let this server open talvex:// links
// before) and a talvex:// handler of its own, a desktop entry that records every link it is given.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { assert, assertEqual, skip, test, waitFor } from './lib/harness.mjs';
import { outputDir } from './lib/mock-page.mjs';
import { buildDir } from './lib/test-host.mjs';

const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const CLIENT_STATE = 'e2e-binding-' + 'x'.repeat(31);

// A port that was free a moment ago: the server's public address is in its configuration.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts `binary` and answers its "LISTENING <address>" line; stop() ends it.
async function startListening(binary, args) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^LISTENING (\S+)$/.exec(line);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`${binary} ended with ${code}: ${stderr}`)));
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5000).unref();
    });
  return { address, stop };
}

// The provider stand-in, the account server signing in through it, and a Chromium whose HOME
// hands talvex:// links to a recording handler. Runs `fn`, then ends them all.
async function withSignInBrowser(fn) {
  const providerBinary = join(buildDir(), 'tools', 'provider-stand-in', 'provider-stand-in');
  const serverBinary = join(buildDir(), 'backend', 'talvex-backend');
  if (!existsSync(providerBinary) || !existsSync(serverBinary)) skip('this build has no account server or provider stand-in');
  const root = mkdtempSync(join(tmpdir(), 'talvex-e2e-return-'));
  const stops = [];
  let browser;
  try {
    const provider = await startListening(providerBinary, ['--email', 'ann@example.com', '--name', 'Ann Hub']);
    stops.push(provider.stop);
    const port = await freePort();
    const server = `http://127.0.0.1:${port}`;
    const oauth = join(root, 'oauth.json');
    const p = provider.address;
    writeFileSync(
      oauth,
      JSON.stringify({
        publicUrl: server,
        providers: { github: { clientId: 'client-id', clientSecret: 'client-secret', authorizeUrl: `${p}/authorize`, tokenUrl: `${p}/token`, userUrl: `${p}/user`, emailsUrl: `${p}/emails` } },
      }),
      { mode: 0o600 },
    );
    mkdirSync(join(root, 'server'), { mode: 0o700 });
    const backend = await startListening(serverBinary, ['--data-dir', join(root, 'server'), '--listen', `127.0.0.1:${port}`, '--anon-key', 'e2e-anon', '--oauth-config', oauth]);
    stops.push(backend.stop);

    // The desktop of the browser: a handler of talvex:// links that writes each one down.
    const home = join(root, 'home');
    const data = join(home, '.local', 'share');
    const config = join(home, '.config');
    mkdirSync(join(data, 'applications'), { recursive: true });
    mkdirSync(config, { recursive: true });
    const recorded = join(root, 'links.txt');
    const recorder = join(root, 'record-link');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${recorded}'\n`, { mode: 0o755 });
    writeFileSync(join(data, 'applications', 'talvex-recorder.desktop'), `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/talvex;\nNoDisplay=true\n`);
    writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/talvex=talvex-recorder.desktop\n');
    // The person let this server open talvex:// links before ("Always allow"), so no prompt.
    const profile = join(root, 'profile');
    mkdirSync(join(profile, 'Default'), { recursive: true });
    writeFileSync(join(profile, 'Default', 'Preferences'), JSON.stringify({ protocol_handler: { allowed_origin_protocol_pairs: { [server]: { talvex: true } } } }));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 900, height: 640 },
      // xdg-open uses the desktop entries only where there is a display to speak of; the headless
      // browser never opens one.
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data, DISPLAY: process.env.DISPLAY || ':399' },
    });
    const links = () => (existsSync(recorded) ? readFileSync(recorded, 'utf8').split('\n').filter(Boolean) : []);
    await fn({ browser, server, links });
  } finally {
    await browser?.close().catch(() => {});
    for (const stop of stops.reverse()) await stop();
    rmSync(root, { recursive: true, force: true });
  }
}

// Opens `url` and answers the callback's response. The page's script leaves for the talvex://
// link at once, a navigation that never ends in the page, so the visit is not waited for itself.
async function visitToCallback(page, url) {
  const answered = page.waitForResponse((response) => response.url().includes('/auth/v1/callback'));
  page.goto(url).catch(() => {});
  return answered;
}

function fragmentKeys(link) {
  return Object.fromEntries(link.slice(link.indexOf('#') + 1).split('&').map((piece) => piece.split('=')));
}

test('a finished provider sign-in ends on a page that hands the link over at once and from its Open Talvex button', async () => {
  await withSignInBrowser(async ({ browser, server, links }) => {
    const page = await browser.newPage();
    const requests = [];
    const problems = [];
    page.on('request', (request) => requests.push(request.url()));
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
    const response = await visitToCallback(page, `${server}/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback&client_state=${CLIENT_STATE}`);

    assertEqual(response.status(), 200, 'status');
    const headers = response.headers();
    assertEqual([headers['cache-control'], headers['referrer-policy'], headers['content-security-policy']], ['no-store', 'no-referrer', POLICY], 'headers');
    assertEqual(headers['content-type'], 'text/html; charset=utf-8', 'content type');
    assert(!('location' in headers), 'no redirect');

    const button = page.getByRole('link', { name: 'Open Talvex' });
    await button.waitFor();
    await page.getByRole('heading', { name: 'Sign-in finished' }).waitFor();
    await page.getByText('You can close this browser tab.', { exact: false }).waitFor();
    const box = await button.boundingBox();
    assert(box && box.width >= 100 && box.height >= 36, `a button to see and press: ${JSON.stringify(box)}`);
    const link = await button.getAttribute('href');
    assert(link.startsWith('talvex://auth/callback#access_token='), link.slice(0, 40));
    const keys = fragmentKeys(link);
    assertEqual(keys.client_state, CLIENT_STATE, 'the program\'s own value comes back');
    assertEqual(keys.token_type, 'bearer', 'token type');

    // The tokens stand in the link's fragment and nowhere else: not in the address, the text, any
    // request, or elsewhere in the page.
    const html = await page.content();
    for (const [name, secret] of [['access token', keys.access_token], ['refresh token', keys.refresh_token], ['code', keys.code]]) {
      assert(secret && secret.length >= 16, `${name} present`);
      assert(!page.url().includes(secret), `${name} not in the address`);
      assert(!(await page.locator('body').innerText()).includes(secret), `${name} not in the text`);
      assert(!requests.some((url) => url.includes(secret)), `${name} in no request`);
      assertEqual(html.split(secret).length - 1, 1, `${name} once in the page, in the link`);
    }
    // The sign-in's own addresses, the server's own files and the handed-over link (without its
    // fragment, which a browser never sends), nothing else.
    assert(requests.every((url) => url.startsWith('http://127.0.0.1:') || url === 'talvex://auth/callback'), requests.join('\n'));
    assert(requests.some((url) => url === `${server}/auth/v1/return.js`), 'the script is the server\'s own');

    // The page opens the link at once; the button opens it again.
    await waitFor(() => links().length === 1, { what: 'the link opened by the page itself', timeoutMs: 15000 });
    assertEqual(links()[0], link, 'the handler got the link as the page holds it');
    await page.screenshot({ path: join(outputDir(), 'oauth-return-page.png') });
    await button.click();
    await waitFor(() => links().length === 2, { what: 'the link opened by the button', timeoutMs: 15000 });
    assertEqual(links()[1], link, 'the button\'s link');
    assertEqual(problems, [], 'no page errors, nothing the policy blocked');
  });
});

test('a failed provider sign-in ends on the same page with the reason and nothing to open', async () => {
  await withSignInBrowser(async ({ browser, server, links }) => {
    const page = await browser.newPage();
    const problems = [];
    page.on('console', (message) => message.type() === 'error' && !message.text().includes('400') && problems.push(message.text()));
    const response = await page.goto(`${server}/auth/v1/callback?code=provider-code&state=never-issued`);
    assertEqual(response.status(), 400, 'status');
    const headers = response.headers();
    assertEqual([headers['cache-control'], headers['referrer-policy'], headers['content-security-policy']], ['no-store', 'no-referrer', POLICY], 'headers');
    await page.getByRole('heading', { name: 'Sign-in failed' }).waitFor();
    await page.getByText('has expired or was already used', { exact: false }).waitFor();
    assertEqual(await page.getByRole('link').count(), 0, 'no link');
    assertEqual(await page.locator('script').count(), 0, 'no script');
    await page.screenshot({ path: join(outputDir(), 'oauth-return-failed.png') });
    assertEqual(links(), [], 'nothing was handed over');
    assertEqual(problems, [], 'no page errors');
  });
});
