// The real recogniser in Chromium through the test host: the speech settings install whisper.cpp's
// whisper-cli from this build's release archive and download the generated test model from its
// card, both served over loopback, and a dictation with the shortcut then pastes and lists what
// the real program recognised. Also what the speech settings say when a download fails.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, assertEqual, skip, test, waitFor } from './lib/harness.mjs';
import { openBrowser, watchPage } from './lib/browser.mjs';
import { outputDir } from './lib/mock-page.mjs';
import { speechWav } from './lib/speech-wav.mjs';
import { buildDir, pageShim, TestHost } from './lib/test-host.mjs';

const USER = { id: 'u-e2e', email: 'ada@example.com', name: 'Ada' };
const SPEECH_SECONDS = 2.5; // the recogniser skips recordings under one second
const SHORTCUT = 'Ctrl+Space';

// What the build says about its recogniser: the archive, its release path, the test model and the
// sentence the model says; or why this build has none.
function recogniserBuild() {
  const file = join(buildDir(), 'tools', 'test-host', 'recogniser-e2e.json');
  if (!existsSync(file)) throw new Error(`no ${file}: configure the build again`);
  return JSON.parse(readFileSync(file, 'utf8'));
}

// A loopback file server: `files` maps a path to its bytes, sent in `chunks` pieces with a pause
// between them so that the page has time to show the progress (the back end reports it once per
// 256 KiB written). Any other path answers 404.
async function slowFileServer(files, { chunks = 16, pauseMs = 100 } = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    const body = files[request.url];
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(body.length) });
    const size = Math.ceil(body.length / chunks);
    for (let at = 0; at < body.length; at += size) {
      if (response.destroyed) return;
      response.write(body.subarray(at, at + size));
      await new Promise((resolve) => setTimeout(resolve, pauseMs));
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The test host on a data folder of its own with a signed-in user (no tokens, so nothing is
// pushed), `config` as its build configuration, the speech on its microphone, and window main's
// page open in Chromium on the speech settings. `prepare` may fill the data folder first.
async function withSpeechSettings({ config, prepare }, fn) {
  const work = mkdtempSync(join(tmpdir(), 'talvex-e2e-recogniser-'));
  const dataDir = join(work, 'data');
  mkdirSync(dataDir, { mode: 0o700 });
  writeFileSync(join(dataDir, 'session.json'), JSON.stringify({ tokens: null, user: USER }), { mode: 0o600 });
  prepare?.(dataDir);
  const configFile = join(work, 'config.json');
  writeFileSync(configFile, JSON.stringify({ autostartDir: join(work, 'autostart'), ...config }));
  const wav = join(work, 'speech.wav');
  writeFileSync(wav, speechWav(SPEECH_SECONDS));
  let host;
  let browser;
  try {
    host = await TestHost.start({ dataDir, extraArgs: ['--config', configFile, '--audio-wav', wav] });
    browser = await openBrowser({ viewport: { width: 1100, height: 1000 }, headers: { 'X-Talvex-Token': host.token } });
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    await page.addInitScript(pageShim({ token: host.token }));
    await page.goto(host.url + '/index.html');
    await page.locator('.status-bar').waitFor({ timeout: 10000 });
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /^Transcription/ }).click();
    await page.getByRole('heading', { name: 'Transcription Settings', exact: true }).waitFor();
    await fn({ host, page, dataDir, consoleLines });
    assertEqual(problems.filter((p) => p.startsWith('pageerror')), [], 'page errors');
  } finally {
    await browser?.close();
    await host?.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const progressAbove0 = (bar) => async () => Number(await bar.getAttribute('aria-valuenow', { timeout: 500 })) > 0;

test('real recogniser: installed and given a model from the speech settings, then a dictation is pasted and listed', async () => {
  const build = recogniserBuild();
  if (build.skip) skip(build.skip);
  const archive = readFileSync(build.archive);
  const releasePath = `/releases/${build.releasePath}`;
  const server = await slowFileServer({ [releasePath]: archive, '/models/ggml-tiny.en.bin': readFileSync(build.model) });
  const config = {
    whisperReleaseUrl: server.url + releasePath,
    whisperArchiveSha256: createHash('sha256').update(archive).digest('hex'),
    modelBaseUrl: `${server.url}/models/`,
  };
  try {
    await withSpeechSettings({ config }, async ({ host, page, dataDir, consoleLines }) => {
      const engine = page.getByRole('group', { name: 'Whisper Engine' });
      await page.getByText('Please download the Whisper Engine first before downloading models.').waitFor();
      assert(await page.getByRole('button', { name: 'Download Tiny' }).isDisabled(), 'model downloads wait for the recogniser');

      // The recogniser: its bar while the archive arrives, then "Installed".
      await engine.getByRole('button', { name: 'Download' }).click();
      const engineBar = engine.getByRole('progressbar', { name: 'Whisper Engine download' });
      await waitFor(progressAbove0(engineBar), { what: 'recogniser progress above 0 %' });
      await page.screenshot({ path: join(outputDir(), 'recogniser-downloading.png') });
      await engine.getByText('Installed').waitFor({ timeout: 30000 });
      const program = join(dataDir, 'whisper', 'whisper-cli');
      assert(existsSync(program) && (statSync(program).mode & 0o111) !== 0, 'an executable whisper-cli');
      const cliEvents = (await host.waitForEvent('whisper_cli_download', (p) => p.status === 'completed')).map((e) => e.payload);
      assertEqual([cliEvents[0].status, cliEvents.at(-1).status], ['started', 'completed'], 'recogniser download events');
      assertEqual(cliEvents.at(-2).downloaded, archive.length, 'bytes received');

      // The model, from its card, without reloading the section.
      await page.getByText(/^Please download at least one model to enable transcription\./).waitFor();
      await page.getByRole('button', { name: 'Download Tiny' }).click();
      await waitFor(progressAbove0(page.getByRole('progressbar', { name: 'Tiny download' })), { what: 'model progress above 0 %' });
      await page.locator('[data-model="Tiny"]').getByText('Downloaded').waitFor({ timeout: 30000 });
      await page.getByRole('radiogroup', { name: 'Active Model' }).getByRole('radio', { name: /^Tiny/ }).waitFor();
      assertEqual(server.requests, [releasePath, '/models/ggml-tiny.en.bin'], 'one request for each file');
      assertEqual((await host.call('get_current_whisper_model')).value, 'Tiny', 'the model in use');
      await page.screenshot({ path: join(outputDir(), 'recogniser-installed.png') });

      // A dictation with the push-to-talk shortcut, on the home view.
      await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Home' }).click();
      await page.getByText('No transcriptions yet').waitFor();
      await waitFor(async () => {
        await host.call('plugin:event|emit', { event: 'recording_event', payload: { event_type: 'probe' } });
        return consoleLines.some((line) => line.includes('Recording event received'));
      }, { what: 'the page to listen to recording_event', intervalMs: 200 });
      assert((await host.control('shortcut', { shortcut: SHORTCUT, state: 'pressed' })).ok, 'press');
      await page.getByTestId('status-center').getByText('Recording...').waitFor({ timeout: 5000 });
      await host.waitForMicrophonePlayed(1);
      assert((await host.control('shortcut', { shortcut: SHORTCUT, state: 'released' })).ok, 'release');

      // The page says "Transcribed and pasted!" as it asks for the paste, which runs after that.
      // The recogniser runs for real: on a loaded machine that takes a good while.
      await page.getByTestId('status-center').getByText('Transcribed and pasted!').waitFor({ timeout: 150000 });
      const pastes = await waitFor(async () => {
        const now = (await host.control('effects')).value.pastes;
        return now.length > 0 ? now : null;
      }, { what: 'the paste' });
      assertEqual(pastes, [build.text], 'pasted text');
      await page.getByRole('group', { name: 'TODAY' }).locator('.history-row', { hasText: build.text }).waitFor({ timeout: 10000 });
      const rows = (await host.call('get_transcriptions', { limit: 10, offset: 0 })).value;
      assertEqual(rows.map((r) => [r.text, r.model_used, r.recording_mode]), [[build.text, 'Tiny', 'push_to_talk']], 'stored rows');
      assert(rows[0].audio_duration_ms >= 1000, `audio of the row: ${rows[0].audio_duration_ms} ms`);
      const recent = (await host.call('get_recent_transcriptions', { limit: 10, offset: 0 })).value;
      assert(recent[0].has_audio, 'the row keeps its recording');
      await page.screenshot({ path: join(outputDir(), 'recogniser-dictated.png') });
    });
  } finally {
    await server.close();
  }
}, { timeoutMs: 300000 });

// A download that fails says why, in the card or the row it was started from, and offers the
// download again; nothing of it is installed. Three hosts and pages in turn: a longer bound.
test('real back end: a failed recogniser or model download says why', async () => {
  const refused = await new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
  const server = await slowFileServer({ '/releases/not-the-archive.zip': Buffer.from('PK\u0003\u0004 not the pinned archive') });
  const pinned = 'a'.repeat(64);
  const cases = [
    { what: 'no archive at the address', release: `${server.url}/releases/missing.zip`, shown: 'Download failed: HTTP error: 404 Not Found' },
    { what: 'an archive that is not the pinned one', release: `${server.url}/releases/not-the-archive.zip`, shown: /^Download failed: Archive checksum mismatch: expected a{64}, got [0-9a-f]{64}$/ },
  ];
  try {
    for (const c of cases) {
      await withSpeechSettings({ config: { whisperReleaseUrl: c.release, whisperArchiveSha256: pinned } }, async ({ page, dataDir }) => {
        const engine = page.getByRole('group', { name: 'Whisper Engine' });
        await engine.getByRole('button', { name: 'Download' }).click();
        const alert = engine.getByRole('alert');
        await alert.waitFor({ timeout: 10000 });
        const text = await alert.textContent();
        assert(typeof c.shown === 'string' ? text === c.shown : c.shown.test(text), `${c.what}: shown "${text}"`);
        await engine.getByRole('button', { name: 'Download' }).waitFor();
        assert(!existsSync(join(dataDir, 'whisper', 'whisper-cli')), `${c.what}: nothing installed`);
      });
    }

    // A model server that cannot be reached: the row gets its button back and the reason.
    const withProgram = (dataDir) => {
      mkdirSync(join(dataDir, 'whisper'));
      writeFileSync(join(dataDir, 'whisper', 'whisper-cli'), '');
    };
    await withSpeechSettings({ config: { modelBaseUrl: `${refused}/models/` }, prepare: withProgram }, async ({ page, dataDir }) => {
      await page.getByRole('group', { name: 'Whisper Engine' }).getByText('Installed').waitFor();
      await page.getByRole('button', { name: 'Download Base' }).click();
      const row = page.locator('[data-model="Base"]');
      await row.getByRole('alert').waitFor({ timeout: 20000 });
      const text = await row.getByRole('alert').textContent();
      assert(/^Download failed: .*(connect|refused)/i.test(text), `shown "${text}"`);
      assert(await row.getByRole('button', { name: 'Download Base' }).isEnabled(), 'the download is offered again');
      await page.screenshot({ path: join(outputDir(), 'recogniser-model-download-failed.png') });
      assert(!existsSync(join(dataDir, 'models', 'ggml-base.en.bin')), 'no model file');
    });
  } finally {
    await server.close();
  }
}, { timeoutMs: 180000 });
