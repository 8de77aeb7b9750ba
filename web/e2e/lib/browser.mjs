// Debian's Chromium through playwright-core. One browser serves the whole run (playwright gives
// it a fresh profile folder of its own); every test gets a new context, with empty storage.
import { chromium } from 'playwright-core';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The launch, once: tests that start together wait for the same one.
let browser;

function sharedBrowser() {
  browser ??= chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
  return browser;
}

export async function closeBrowser() {
  const launched = browser;
  browser = undefined;
  await (await launched?.catch(() => undefined))?.close().catch(() => {});
}

// Opens a fresh browser context; close() ends it.
export async function openBrowser({ viewport = { width: 1000, height: 700 }, headers } = {}) {
  const context = await (await sharedBrowser()).newContext({ viewport, extraHTTPHeaders: headers });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
    },
  };
}

// Collects console errors and page errors of a page, for assertions and failure messages.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  return problems;
}
