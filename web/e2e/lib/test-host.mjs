// Starts tools/test-host from the build folder and speaks its JSON-lines protocol.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openBrowser, watchPage } from './browser.mjs';
import { waitFor } from './harness.mjs';

export function buildDir() {
  const dir = process.env.TALVEX_BUILD_DIR;
  if (!dir) throw new Error('TALVEX_BUILD_DIR is not set');
  return dir;
}

export function testHostPath() {
  return join(buildDir(), 'tools', 'test-host', 'test-host');
}

export class TestHost {
  static async start({ listen = true, extraArgs = [], dataDir } = {}) {
    const host = new TestHost(dataDir);
    await host.#start(listen, extraArgs);
    return host;
  }

  events = [];
  // The microphone's whole playings of its file, as {stream, frames}, in order.
  microphonePlays = [];
  stderr = '';
  #child;
  #pending = new Map();
  #microphoneWaiters = new Set();
  #nextId = 1;
  #ownDataDir;
  #exited;

  constructor(dataDir) {
    this.#ownDataDir = !dataDir;
    this.dataDir = dataDir ?? mkdtempSync(join(tmpdir(), 'talvex-e2e-data-'));
  }

  async #start(listen, extraArgs) {
    const binary = testHostPath();
    if (!existsSync(binary)) throw new Error(`no test host at ${binary}`);
    const args = ['--data-dir', this.dataDir, '--stdio', ...(listen ? ['--listen', '127.0.0.1:0'] : []), ...extraArgs];
    this.#child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.#exited = new Promise((resolve) => this.#child.on('exit', (code) => resolve(code)));
    this.#child.stderr.on('data', (chunk) => (this.stderr += chunk));
    const lines = createInterface({ input: this.#child.stdout });
    let ready;
    const readyPromise = new Promise((resolve) => (ready = resolve));
    lines.on('line', (line) => {
      if (line === 'READY') return ready();
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      if (message.listen) {
        this.url = message.listen;
        this.token = message.token;
      } else if (message.event !== undefined) {
        this.events.push(message);
      } else if (message.microphone === 'played') {
        this.microphonePlays.push({ stream: message.stream, frames: message.frames });
        for (const waiter of this.#microphoneWaiters) waiter();
      } else if (this.#pending.has(message.id)) {
        this.#pending.get(message.id)(message);
        this.#pending.delete(message.id);
      }
    });
    const bound = new Promise((_, reject) => setTimeout(() => reject(new Error(`test host did not start within 60 s: ${this.stderr}`)), 60000));
    const early = this.#exited.then((code) => {
      throw new Error(`test host ended with ${code}: ${this.stderr}`);
    });
    await Promise.race([readyPromise, bound, early]);
  }

  #send(message) {
    const id = this.#nextId++;
    return new Promise((resolve) => {
      this.#pending.set(id, resolve);
      this.#child.stdin.write(JSON.stringify({ id, ...message }) + '\n');
    });
  }

  // A page call through the real shell and dispatcher; answers {"ok","value"|"error"}.
  call(cmd, args = {}, label = 'main') {
    return this.#send({ label, cmd, args });
  }

  control(host, fields = {}) {
    return this.#send({ host, ...fields });
  }

  eventsNamed(name) {
    return this.events.filter((e) => e.event === name);
  }

  // Waits until the host has printed an event `name` whose payload `matches`, and answers every
  // `name` event so far. The page hears of an event on a way of its own, so what it shows can
  // come before the host's line about the same event has been read.
  async waitForEvent(name, matches = () => true, { timeoutMs = 10000 } = {}) {
    await waitFor(() => this.eventsNamed(name).some((e) => matches(e.payload)), { timeoutMs, what: `the host's event ${name}` });
    return this.eventsNamed(name);
  }

  // Waits until the WAV microphone (--audio-wav) has played its whole file to the `stream`th
  // recording stream since the host started (1 for the first); answers the frames it played.
  waitForMicrophonePlayed(stream, { timeoutMs = 20000 } = {}) {
    const played = () => this.microphonePlays.find((p) => p.stream === stream);
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = played();
        if (!found) return;
        this.#microphoneWaiters.delete(check);
        clearTimeout(timer);
        resolve(found.frames);
      };
      const timer = setTimeout(() => {
        this.#microphoneWaiters.delete(check);
        reject(new Error(`the microphone did not play its whole file to stream ${stream} within ${timeoutMs} ms (played: ${JSON.stringify(this.microphonePlays)})`));
      }, timeoutMs);
      this.#microphoneWaiters.add(check);
      check();
    });
  }

  async stop() {
    if (this.#child.exitCode === null) {
      this.#child.stdin.write(JSON.stringify({ id: 0, host: 'quit' }) + '\n');
      const killer = setTimeout(() => this.#child.kill('SIGKILL'), 5000);
      await this.#exited;
      clearTimeout(killer);
    }
    if (this.#ownDataDir) rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// Makes `dir` the data folder of a signed-in `user`: a stored session without tokens, so nothing
// is pushed anywhere. Answers `dir`.
export function makeSignedInDataDir(dir, user) {
  mkdirSync(dir, { mode: 0o700 });
  writeFileSync(join(dir, 'session.json'), JSON.stringify({ tokens: null, user }), { mode: 0o600 });
  return dir;
}

// A fresh browser context (of `viewport`, when given) whose requests carry the token of `host`;
// close() ends it.
export function openHostBrowser(host, { viewport } = {}) {
  return openBrowser({ viewport, headers: { 'X-Talvex-Token': host.token } });
}

// Opens `path` of the page that `host` serves in a new page of `context`, with the page shim in
// place of the shell's bridge. Answers the page, the problems watchPage collects, and every line
// the page writes to its console.
export async function openHostPage(context, host, path = '/index.html') {
  const page = await context.newPage();
  const problems = watchPage(page);
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.addInitScript(pageShim({ token: host.token }));
  await page.goto(host.url + path);
  return { page, problems, consoleLines };
}

// The script that gives a page served by the test host its window.__TALVEX_IPC__: calls go to
// POST /invoke, deliveries come from the event stream of the page's window.
export function pageShim({ token }) {
  return `(() => {
  const token = ${JSON.stringify(token)};
  const label = new URLSearchParams(location.search).get('window') === 'overlay' ? 'overlay' : 'main';
  const callbacks = new Map();
  let nextCallback = 1;
  const stream = new EventSource('/events?label=' + label + '&token=' + token);
  const opened = new Promise((resolve) => stream.addEventListener('open', resolve, { once: true }));
  const ipc = {
    label,
    async invoke(cmd, args = {}) {
      await opened;
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Talvex-Token': token },
        body: JSON.stringify({ label, cmd, args }),
      });
      const envelope = await response.json();
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    __dispatch(id, data) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(data);
    },
  };
  stream.onmessage = (message) => {
    const { handler, data } = JSON.parse(message.data);
    ipc.__dispatch(handler, data);
  };
  Object.defineProperty(window, '__TALVEX_IPC__', { value: Object.freeze(ipc), configurable: false, writable: false });
})();`;
}
