// Runs every browser test (e2e/*.e2e.mjs) in Debian's Chromium and prints a closing line
// "e2e: N passed, M failed" (", K skipped" when a test could not run on this build); exits
// non-zero when a test failed. Needs TALVEX_BUILD_DIR (the CMake build folder holding the test
// host and the built front end). An argument filters tests by name. TALVEX_E2E_WORKERS: how many
// tests run at once (default 3).
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { closeBrowser } from './lib/browser.mjs';
import { run } from './lib/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
for (const file of readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort()) {
  await import(pathToFileURL(join(here, file)).href);
}
const workers = Number(process.env.TALVEX_E2E_WORKERS ?? 3) || 1;
const { passed, failed, skipped } = await run({ filter: process.argv[2], workers });
await closeBrowser();
console.log(`e2e: ${passed} passed, ${failed} failed${skipped > 0 ? `, ${skipped} skipped` : ''}`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
