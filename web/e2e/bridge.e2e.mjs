// The embedded page from the test host, in Chromium, against the real back end.
import { assert, assertEqual, test, waitFor } from './lib/harness.mjs';
import { openHostBrowser, openHostPage, TestHost } from './lib/test-host.mjs';

async function withHostPage(path, fn) {
  const host = await TestHost.start();
  const browser = await openHostBrowser(host);
  try {
    const { page, problems } = await openHostPage(browser.context, host, path);
    await fn({ host, page, problems });
  } finally {
    await browser.close();
    await host.stop();
  }
}

test('the test host refuses requests without its token', async () => {
  const host = await TestHost.start();
  try {
    const plain = await fetch(host.url + '/index.html');
    assertEqual(plain.status, 403, 'status without token');
    const wrong = await fetch(host.url + '/invoke', { method: 'POST', headers: { 'X-Talvex-Token': 'nope' }, body: '{}' });
    assertEqual(wrong.status, 403, 'status with a wrong token');
    const page = await fetch(host.url + '/index.html', { headers: { 'X-Talvex-Token': host.token } });
    assertEqual(page.status, 200, 'status with the token');
    assert((page.headers.get('content-type') ?? '').startsWith('text/html'), 'page content type');
  } finally {
    await host.stop();
  }
});

test('the embedded page round-trips a command and an event through the real shell', async () => {
  await withHostPage('/index.html', async ({ host, page, problems }) => {
    // Nobody is signed in: after the splash the sign-in screen stays.
    await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
    const maximized = await page.evaluate(() => window.__TALVEX_IPC__.invoke('plugin:window|is_maximized', { label: 'main' }));
    assertEqual(maximized, false, 'is_maximized');
    const refused = await page.evaluate(() =>
      window.__TALVEX_IPC__.invoke('plugin:window|set_title', { title: 'x' }).then(() => 'resolved', (e) => e),
    );
    assertEqual(refused, 'Command plugin:window|set_title not allowed by ACL', 'refusal text');

    // The page's dictation flow listens to recording_event; on "started" it asks for the overlay,
    // which the back end creates and shows.
    await waitFor(async () => (await host.call('plugin:event|emit', { event: 'recording_event', payload: { event_type: 'started' } })).ok, { what: 'emit' });
    const windows = await waitFor(async () => {
      const effects = await host.control('effects');
      return effects.value?.windows?.overlay?.visible ? effects.value.windows : null;
    }, { what: 'the overlay window to show' });
    assert(windows.main.visible, 'main stays visible');
    await host.waitForEvent('recording_event');
    assert(!problems.some((p) => p.startsWith('pageerror')), problems.join('\n'));
  });
});

test('a shortcut pressed through the test host reaches the page, which starts a recording', async () => {
  await withHostPage('/index.html', async ({ host, page }) => {
    const lines = [];
    page.on('console', (message) => lines.push(message.text()));
    await page.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
    // The page registers its listeners at start; press once they are in place.
    await waitFor(async () => {
      const answer = await host.control('shortcut', { shortcut: 'Ctrl+Alt+Space', state: 'pressed' });
      assert(answer.ok, JSON.stringify(answer));
      return lines.some((l) => l.includes('[FRONTEND][Recording]') && l.includes('Starting recording...'));
    }, { what: 'the page to start a recording', intervalMs: 300 });
    await host.waitForEvent('hotkey_toggle');
  });
});

test('both windows load from the test host, each with its own event stream', async () => {
  const host = await TestHost.start();
  const browser = await openHostBrowser(host);
  try {
    const { page: main } = await openHostPage(browser.context, host);
    const { page: overlay } = await openHostPage(browser.context, host, '/index.html?window=overlay');
    assertEqual(await overlay.evaluate(() => window.__TALVEX_IPC__.label), 'overlay', 'overlay label');
    await overlay.locator('.overlay-pill').waitFor();
    await main.getByRole('heading', { name: 'Welcome to Talvex' }).waitFor();
    // An event that a page emits reaches the listeners of both pages.
    await waitFor(async () => {
      await main.evaluate(() =>
        window.__TALVEX_IPC__.invoke('plugin:event|emit', { event: 'recording_event', payload: { event_type: 'started' } }),
      );
      return overlay.locator('.overlay-pill', { hasText: 'Recording' }).isVisible();
    }, { what: 'the overlay to show Recording', intervalMs: 300 });
    const shown = await waitFor(async () => (await host.control('effects')).value.windows.overlay.visible, {
      what: 'window main to show the overlay window',
    });
    assert(shown, 'overlay shown');
  } finally {
    await browser.close();
    await host.stop();
  }
});
