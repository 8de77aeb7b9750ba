#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ tests (those that
# need a display under xvfb-run), the C++ layout and clang-tidy checks, the front end's lint
# check, Vitest tests and browser tests, the headless C++ tests again built with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset asan), the tests of the thread-heavy
# code built with ThreadSanitizer (preset tsan), and finally builds the release preset's program.
# Ends with one summary line "N passed, N failed".
#
# The default build comes first. Then the sanitizer builds, clang-tidy and the release build run
# in the background at the lowest CPU priority while the default build's suites run in front
# (those mostly wait on a display, a browser or a child process, and keep the processors they
# need); each background step's output goes to a log that is shown when it fails.
#
# TALVEX_JOBS: parallel jobs (default: the number of processors). TALVEX_BUILD_DIR: the default
# preset's build folder (default build). TALVEX_SUITES: the suites to run, of "headless display
# format tidy lint vitest browser asan tsan release" (default all of them); the default build is
# made whichever.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

started=$SECONDS
logs=$(mktemp -d)
descendants() {  # descendants <pid>: every process below it, parents before their children
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { children[$2] = children[$2] " " $1 }
    END {
      queue[1] = root; n = 1
      for (i = 1; i <= n; i++) {
        count = split(children[queue[i]], below, " ")
        for (j = 1; j <= count; j++) { queue[++n] = below[j]; print below[j] }
      }
    }'
}
# Stopped early (a signal, a failed default build step): everything this script started ends
# with it, the background steps and the suite in front (ctest, the test programs, their X
# servers and database servers). The processes are listed first and then ended parents first,
# so that no ctest starts a next test meanwhile, and none escapes to init before it is named.
# What has not ended 5 s after SIGTERM (a server still draining its connections) is killed.
end_started() {
  local pids alive
  mapfile -t pids < <(descendants $$)
  ((${#pids[@]} > 0)) || return 0
  kill "${pids[@]}" 2>/dev/null
  for _ in {1..50}; do
    mapfile -t alive < <(ps -o pid=,stat= -p "$(IFS=,; echo "${pids[*]}")" | awk '$2 !~ /^Z/ {print $1}')
    ((${#alive[@]} == 0)) && return 0
    sleep 0.1
  done
  kill -KILL "${alive[@]}" 2>/dev/null
}
trap 'end_started; rm -rf "$logs"' EXIT

bash scripts/install-deps.sh || exit 1
jobs=${TALVEX_JOBS:-$(nproc)}
build=${TALVEX_BUILD_DIR:-build}
suites=" ${TALVEX_SUITES:-headless display format tidy lint vitest browser asan tsan release} "
wanted() { [[ "$suites" == *" $1 "* ]]; }
elapsed() { printf '%d min %02d s' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

cmake --preset default -B "$build" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
echo "== default build done after $(elapsed)"

export WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# A report ends the test that made it; leaks count as well.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

passed=0
failed=0
record() {  # record <suite> <passed> <failed>
  echo "== $1: $2 passed, $3 failed ($(elapsed))"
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

log=$logs/suite.log
run_ctest() {  # run_ctest <suite> <ctest arguments...>: runs and records one ctest run
  local suite=$1 rc p f
  shift
  "$@" --output-on-failure --no-tests=error 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  read -r p f < <(ctest_counts "$log")
  ((rc != 0 && f == 0)) && f=1
  record "$suite" "$p" "$f"
}

# ---- The background steps, one after another at the lowest priority: each writes
# $logs/<step>.log and then $logs/<step>.rc, which `await` waits for.
#
# The sanitizer builds embed the front end built above and build no recogniser; the release build
# embeds it as well and builds no recogniser of its own (the recogniser is the one program
# whisper.cpp's build makes, already built above, and the release program's code does not
# change with it).
sanitizer_build() {  # sanitizer_build <preset> <targets...>
  local preset=$1
  shift
  cmake --preset "$preset" -DTALVEX_WEB_DIST="$root/$build/web/dist" &&
    cmake --build --preset "$preset" -j "$jobs" --target "$@"
}
release_build() {
  cmake --preset release -DTALVEX_BUILD_WEB=OFF -DTALVEX_WEB_DIST="$root/$build/web/dist" \
      -DTALVEX_BUILD_RECOGNISER=OFF &&
    cmake --build --preset release -j "$jobs" --target talvex
}
# The thread-heavy code that runs without GTK: base's task pool and executors, the capture
# thread and recorder, the dictation pipeline, the backend.
tsan_binaries=(base_test audio_test dictation_test backend_test)
step() {  # step <name> <command...>
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1
  # Written whole, then moved into place: `await` never reads a half-written status.
  echo $? >"$logs/$name.rc.part" && mv "$logs/$name.rc.part" "$logs/$name.rc"
}
background_steps() {
  # The lowest priority, for this shell and everything it starts.
  renice -n 19 -p "$BASHPID" >/dev/null 2>&1
  wanted asan && step asan sanitizer_build asan talvex_headless_tests
  wanted tsan && step tsan sanitizer_build tsan "${tsan_binaries[@]}"
  # clang-tidy's checks (.clang-tidy) over the tracked .cc files of the program, the server and
  # the tools (scripts/tidy.py); files found clean before and unchanged since (with every header
  # they include) are not checked again.
  wanted tidy && step tidy python3 scripts/tidy.py "$build" "$jobs" src backend tools
  wanted release && step release release_build
}
background_steps </dev/null &
background=$!

await() {  # await <step>: waits for a background step; true when it succeeded
  while [[ ! -f "$logs/$1.rc" ]]; do
    if ! kill -0 "$background" 2>/dev/null && [[ ! -f "$logs/$1.rc" ]]; then return 1; fi
    sleep 1
  done
  [[ "$(cat "$logs/$1.rc")" == 0 ]]
}
show_failed_step() {  # the end of a failed background step's log
  echo "-- $1 failed; the end of its log:"
  tail -n 40 "$logs/$1.log"
}

# ---- The default build's suites, in front.
if wanted headless; then
  run_ctest "C++ (headless)" ctest --test-dir "$build" -LE display -j "$jobs"
fi

if wanted display; then
  # -noreset: an X server resets when its last client goes, and a client that connects during
  # the reset is refused ("cannot open the display"), which between two tests' programs happens.
  run_ctest "C++ (display)" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --test-dir "$build" -L display -j "$jobs"
fi

if wanted format; then
  # The C++ sources as .clang-format lays them out: one check, clean or failed, naming the files
  # that differ (`clang-format -i <file>` mends one).
  # A few dozen files to each clang-format, so that its start is paid once a batch; it names a
  # file that differs in its messages ("<file>:<line>:<col>: error: ...").
  git ls-files -z -- '*.cc' '*.h' 2>/dev/null |
    xargs -0 -r -n 40 -P "$jobs" clang-format --dry-run -Werror >"$log" 2>&1
  format_rc=$?
  mapfile -t unformatted < <(sed -nE 's/^([^: ]+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' "$log" | sort -u)
  if ((format_rc != 0 && ${#unformatted[@]} == 0)); then
    cat "$log"
    unformatted=("(clang-format failed)")
  fi
  if ((${#unformatted[@]} == 0)); then
    record "Format" 1 0
  else
    printf 'not formatted: %s\n' "${unformatted[@]}"
    record "Format" 0 1
  fi
fi

if [[ -f web/package.json ]] && wanted lint; then
  # The front end's lint rules (web/eslint.config.js): one check, clean or failed.
  if (cd web && npx eslint --max-warnings 0 . 2>&1); then
    record "ESLint" 1 0
  else
    record "ESLint" 0 1
  fi
fi

if [[ -f web/package.json ]] && wanted vitest; then
  # Colour codes would hide the summary line from the counting below.
  (cd web && NO_COLOR=1 FORCE_COLOR=0 npx vitest run --reporter=default 2>&1) | tee "$log"
  rc=${PIPESTATUS[0]}
  sed -i -E 's/\x1b\[[0-9;]*m//g' "$log"
  p=$(grep -E '^\s*Tests\s+' "$log" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' | tail -n1)
  f=$(grep -E '^\s*Tests\s+' "$log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' | tail -n1)
  p=${p:-0}; f=${f:-0}
  ((rc != 0 && f == 0)) && f=1
  record "Vitest" "$p" "$f"
fi

if [[ -d web/e2e ]] && wanted browser; then
  (cd web && TALVEX_BUILD_DIR="$root/$build" node e2e/run.mjs 2>&1) | tee "$log"
  rc=${PIPESTATUS[0]}
  p=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n1 | sed -E 's/e2e: ([0-9]+) passed.*/\1/')
  f=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n1 | sed -E 's/.* ([0-9]+) failed.*/\1/')
  p=${p:-0}; f=${f:-0}
  ((rc != 0 && f == 0)) && f=1
  record "Browser" "$p" "$f"
fi

# ---- The background steps' suites, in the order they finish their builds. A build that fails
# counts as one failure of its suite.
if wanted asan; then
  if await asan; then
    # Left out: the install test (it installs the program, which this build does not make), the
    # server's memory-peak case (the sanitizer's own allocator and quarantine are what it would
    # measure) and the captures from the real sound server (ALSA's PulseAudio plugin is unloaded
    # before exit, so its allocations show as unnamed leaks; the recorder's tests with fake
    # devices run the same capture thread here).
    run_ctest "ASan+UBSan (headless)" ctest --test-dir build-asan -LE display -j "$jobs" \
      -E '^(desktop_install_test|backend_hostile_test\.Engines/HostileTest\.PeakMemory.*|audio_test\.CaptureTest\..*|dictation_test\.StoredCaptureTest\..*)$'
  else
    show_failed_step asan
    record "ASan+UBSan (headless)" 0 1
  fi
fi

# Two kinds of case stay out of the thread sanitizer's run, for its slowdown alone (ten times and
# more): those that open the real sound server through PortAudio and ALSA, which then takes
# longer than the recorder's 5 s start bound (the recorder's tests with the fake devices run the
# same capture thread), and the 100 000-row push, which outlasts its client's time bound.
tsan_skipped='CaptureTest\.|StoredCaptureTest\.|BodiesAreBoundedYetAHundredThousandRowHistoryFits'
if wanted tsan; then
  if await tsan; then
    run_ctest "TSan" ctest --test-dir build-tsan -R "^($(IFS='|'; echo "${tsan_binaries[*]}"))\\." \
      -E "$tsan_skipped" -j "$jobs"
  else
    show_failed_step tsan
    record "TSan" 0 1
  fi
fi

if wanted tidy; then
  # One check, clean or failed, naming the files with findings.
  if await tidy; then
    record "clang-tidy" 1 0
  else
    cat "$logs/tidy.log"
    record "clang-tidy" 0 1
  fi
fi

# The release preset's program builds as well (its warnings are not errors).
if wanted release; then
  if await release; then
    record "Release build" 1 0
  else
    show_failed_step release
    record "Release build" 0 1
  fi
fi
wait "$background"

echo "$passed passed, $failed failed"
((failed == 0))
