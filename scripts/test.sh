#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ tests (those that
# need a display under xvfb-run), the front end's lint check, Vitest tests and browser tests, then
# builds the release preset's program.
# Ends with one summary line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh || exit 1
jobs=${TALVEX_JOBS:-$(nproc)}
build=${TALVEX_BUILD_DIR:-build}

cmake --preset default -B "$build" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

export WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
passed=0
failed=0
record() {  # record <suite> <passed> <failed>
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

ctest_counts() {  # prints "<passed> <failed>" from a ctest log
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n1)
  if [[ -z "$line" ]]; then echo "0 0"; return; fi
  fails=$(sed -E 's/.*, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.*, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  echo "$((total - fails)) $fails"
}

log=$(mktemp)
ctest --test-dir "$build" -LE display -j "$jobs" --output-on-failure --no-tests=ignore 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
read -r p f < <(ctest_counts "$log")
((rc != 0 && f == 0)) && f=1
record "C++ (headless)" "$p" "$f"

xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" -L display -j "$jobs" --output-on-failure --no-tests=ignore 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
read -r p f < <(ctest_counts "$log")
((rc != 0 && f == 0)) && f=1
record "C++ (display)" "$p" "$f"

if [[ -f web/package.json ]]; then
  # The front end's lint rules (web/eslint.config.js): one check, clean or failed.
  if (cd web && npx eslint --max-warnings 0 . 2>&1); then
    record "ESLint" 1 0
  else
    record "ESLint" 0 1
  fi

  # Colour codes would hide the summary line from the counting below.
  (cd web && NO_COLOR=1 FORCE_COLOR=0 npx vitest run --reporter=default 2>&1) | tee "$log"
  rc=${PIPESTATUS[0]}
  sed -i -E 's/\x1b\[[0-9;]*m//g' "$log"
  p=$(grep -E '^\s*Tests\s+' "$log" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' | tail -n1)
  f=$(grep -E '^\s*Tests\s+' "$log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' | tail -n1)
  p=${p:-0}; f=${f:-0}
  ((rc != 0 && f == 0)) && f=1
  record "Vitest" "$p" "$f"

  if [[ -d web/e2e ]]; then
    (cd web && TALVEX_BUILD_DIR="$root/$build" node e2e/run.mjs 2>&1) | tee "$log"
    rc=${PIPESTATUS[0]}
    p=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n1 | sed -E 's/e2e: ([0-9]+) passed.*/\1/')
    f=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n1 | sed -E 's/.* ([0-9]+) failed.*/\1/')
    p=${p:-0}; f=${f:-0}
    ((rc != 0 && f == 0)) && f=1
    record "Browser" "$p" "$f"
  fi
fi
# The release preset's program builds as well (its warnings are not errors); it embeds the front
# end built above instead of building it again.
if cmake --preset release -DTALVEX_BUILD_WEB=OFF -DTALVEX_WEB_DIST="$root/$build/web/dist" >"$log" 2>&1 &&
  cmake --build --preset release -j "$jobs" --target talvex >>"$log" 2>&1; then
  record "Release build" 1 0
else
  tail -n 30 "$log"
  record "Release build" 0 1
fi
rm -f "$log"

echo "$passed passed, $failed failed"
((failed == 0))
