#!/usr/bin/env bash
# Runs the test suite again and again and prints each run's counts, to show that it passes every
# time and not only once.
#
#   scripts/stress.sh [--runs N] [--fresh-clone] [--loaded-runs N] [--flaky N] [--spinners K]
#
#   --runs N         the whole suite (scripts/test.sh) N times in a row (default 0)
#   --fresh-clone    each of those runs in a fresh clone of this checkout's HEAD, built from
#                    nothing (.ci/run in the clone); the clone sits beside this checkout, so the
#                    whisper.cpp source archive is found as in the checkout, and is removed after
#   --loaded-runs N  the display and browser suites N times, with K processes spinning on the
#                    processors meanwhile (default 0)
#   --flaky N        the tests that once failed under load, N times each with the spinners: the
#                    desktop program in an old-style tray (app_run_test's OldStyleTrayTest.*),
#                    the browser test of the real recogniser, the desktop deep-link test, and the
#                    account server's slow-client, peak-memory and OAuth sign-in cases
#                    (default 0)
#   --spinners K     processes spinning during --loaded-runs and --flaky (default 8)
#
# Needs a default build (the suite makes it) for --loaded-runs and --flaky. TALVEX_JOBS and
# TALVEX_BUILD_DIR are passed on to scripts/test.sh. Exits non-zero when any run failed; the last
# line is "stress: N of M runs green".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=0 fresh=0 loaded_runs=0 flaky=0 spinners=8
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --fresh-clone) fresh=1; shift ;;
    --loaded-runs) loaded_runs=$2; shift 2 ;;
    --flaky) flaky=$2; shift 2 ;;
    --spinners) spinners=$2; shift 2 ;;
    *) echo "stress: unknown argument $1" >&2; exit 2 ;;
  esac
done
build=${TALVEX_BUILD_DIR:-build}

green=0
total=0
spinner_pids=()
clone=""
child=""
logs=$(mktemp -d)
# run <command...>: runs it in a process group of its own and waits, so that an interrupt ends
# the run at once (the whole group: the suite and every process it started).
run() {
  setsid "$@" &
  child=$!
  wait "$child"
  local rc=$?
  child=""
  return $rc
}
cleanup() {
  [[ -n "$child" ]] && kill -TERM -- "-$child" 2>/dev/null
  stop_spinners
  [[ -n "$clone" ]] && rm -rf "$clone"
  rm -rf "$logs"
}
start_spinners() {
  local i
  for ((i = 0; i < spinners; i++)); do
    sh -c 'while :; do :; done' &
    spinner_pids+=($!)
  done
  echo "stress: $spinners spinning processes (${spinner_pids[*]})"
}
stop_spinners() {
  local pid
  for pid in "${spinner_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${spinner_pids[@]}"; do wait "$pid" 2>/dev/null; done
  spinner_pids=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# note <label> <exit code> <seconds> <log>: prints the run's per-suite and summary lines.
note() {
  local label=$1 rc=$2 seconds=$3 log=$4 summary
  total=$((total + 1))
  ((rc == 0)) && green=$((green + 1))
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1)
  echo "stress: $label: ${summary:-no summary (exit $rc)} in ${seconds} s, load $(cut -d' ' -f1-3 /proc/loadavg)$( ((rc == 0)) || echo ' FAILED')"
  grep -E '^== ' "$log" | sed 's/^/  /'
  if ((rc != 0)); then
    cp "$log" "$root/stress-failed-$total.log"
    echo "  log kept in stress-failed-$total.log"
  fi
}

for ((i = 1; i <= runs; i++)); do
  started=$SECONDS
  if ((fresh)); then
    clone="$(dirname "$root")/talvex-stress-clone-$$"
    rm -rf "$clone"
    git clone -q --no-hardlinks "$root" "$clone" || exit 1
    run bash -c 'cd "$1" && exec bash .ci/run' _ "$clone" >"$logs/run.log" 2>&1
    rc=$?
    rm -rf "$clone"
    clone=""
    label="fresh clone run $i/$runs ($(git -C "$root" rev-parse --short HEAD))"
  else
    run bash scripts/test.sh >"$logs/run.log" 2>&1
    rc=$?
    label="run $i/$runs"
  fi
  note "$label" "$rc" $((SECONDS - started)) "$logs/run.log"
done

if ((loaded_runs > 0)); then
  start_spinners
  for ((i = 1; i <= loaded_runs; i++)); do
    started=$SECONDS
    TALVEX_SUITES="display browser" run bash scripts/test.sh >"$logs/run.log" 2>&1
    note "display and browser under load, run $i/$loaded_runs" $? $((SECONDS - started)) "$logs/run.log"
  done
  stop_spinners
fi

if ((flaky > 0)); then
  export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  start_spinners
  for ((i = 1; i <= flaky; i++)); do
    started=$SECONDS
    run xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$build/tests/app/app_run_test" --gtest_filter='OldStyleTrayTest.*' \
      >"$logs/run.log" 2>&1
    rc=$?
    p=$(grep -cE '^\[       OK \]' "$logs/run.log")
    f=$(grep -cE '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$logs/run.log")
    ((rc != 0 && f == 0)) && f=1
    echo "$p passed, $f failed" >>"$logs/run.log"
    note "the old-style tray tests under load, run $i/$flaky" "$rc" $((SECONDS - started)) "$logs/run.log"

    started=$SECONDS
    TALVEX_BUILD_DIR="$root/$build" run bash -c 'cd web && exec node e2e/run.mjs "real recogniser: installed"' \
      >"$logs/run.log" 2>&1
    rc=$?
    counts=$(sed -nE 's/^e2e: ([0-9]+) passed, ([0-9]+) failed.*/\1 passed, \2 failed/p' "$logs/run.log")
    echo "$counts" >>"$logs/run.log"
    note "browser test of the real recogniser under load, run $i/$flaky" "$rc" $((SECONDS - started)) "$logs/run.log"

    started=$SECONDS
    run ctest --test-dir "$build" -R '^desktop_deep_link_test$' --output-on-failure >"$logs/run.log" 2>&1
    rc=$?
    if grep -q 'Skipped' "$logs/run.log"; then
      echo "== skipped: this machine gives no private network namespace" >>"$logs/run.log"
      echo "0 passed, 1 failed" >>"$logs/run.log"
      rc=1
    else
      counts=$(sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2 \1/p' "$logs/run.log" | tail -n1)
      read -r t f <<<"${counts:-1 1}"
      echo "$((t - f)) passed, $f failed" >>"$logs/run.log"
    fi
    note "the desktop deep-link test under load, run $i/$flaky" "$rc" $((SECONDS - started)) "$logs/run.log"

    started=$SECONDS
    run ctest --test-dir "$build" --output-on-failure --no-tests=error -R \
      '^(backend_hostile_test\.Engines/HostileTest\.(SlowClients|PeakMemory).*SQLite|backend_host_test\..*OAuth.*)$' \
      >"$logs/run.log" 2>&1
    rc=$?
    counts=$(sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2 \1/p' "$logs/run.log" | tail -n1)
    read -r t f <<<"${counts:-1 1}"
    echo "$((t - f)) passed, $f failed" >>"$logs/run.log"
    note "the account server's slow-client, peak-memory and OAuth cases under load, run $i/$flaky" \
      "$rc" $((SECONDS - started)) "$logs/run.log"
  done
  stop_spinners
fi

echo "stress: $green of $total runs green"
((green == total))
