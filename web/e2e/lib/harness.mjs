// A small test runner for the browser tests: `test(name, fn)` registers a test; run() runs them
// a few at a time (`workers`), each with a time bound, in the order registered, and prints
// "e2e: N passed, M failed". Each test has a test host, a data folder and a browser context of
// its own, and most of their time is spent waiting on those.
// A test that cannot run on this build calls skip(reason): it counts as neither.
const tests = [];

class Skipped extends Error {}

export function skip(reason) {
  throw new Skipped(reason);
}

// `serial`: tests given the same name never run at the same time (those that use something the
// whole browser shares, such as its clipboard).
export function test(name, fn, { timeoutMs = 60000, serial } = {}) {
  tests.push({ name, fn, timeoutMs, serial });
}

// One promise chain per `serial` name: a test waits for the one before it to end.
const serialTails = new Map();
async function oneAtATime(name, fn) {
  if (!name) return fn();
  const before = serialTails.get(name) ?? Promise.resolve();
  let done;
  const mine = new Promise((resolve) => {
    done = resolve;
  });
  serialTails.set(name, before.then(() => mine));
  await before;
  try {
    return await fn();
  } finally {
    done();
  }
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, message = 'values differ') {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

// Polls `probe` until it returns a truthy value, or fails after `timeoutMs`.
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export async function run({ filter, workers = 1 } = {}) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  const chosen = tests.filter((t) => !filter || t.name.includes(filter));
  let next = 0;
  async function runOne(t) {
    const started = Date.now();
    let timer;
    try {
      await Promise.race([
        t.fn(),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`timed out after ${t.timeoutMs} ms`)), t.timeoutMs);
        }),
      ]);
      passed += 1;
      console.log(`  ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (error) {
      if (error instanceof Skipped) {
        skipped += 1;
        console.log(`  skip ${t.name}: ${error.message}`);
        return;
      }
      failed += 1;
      console.log(`  FAIL ${t.name}\n       ${(error && error.stack) || error}`);
    } finally {
      clearTimeout(timer);
    }
  }
  async function worker() {
    while (next < chosen.length) {
      const t = chosen[next++];
      await oneAtATime(t.serial, () => runOne(t));
    }
  }
  await Promise.all(Array.from({ length: Math.max(1, workers) }, worker));
  return { passed, failed, skipped };
}
