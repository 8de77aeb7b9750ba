#!/usr/bin/env bash
# Prints how long `bash scripts/run.sh` takes on this tree to reach the program (its line
# "starting Talvex", printed just before the program is started): with the local account server
# already answering, and with none running, so that run.sh starts one. Each run starts the real
# program on a private Xvfb with openbox, with data folders of its own, and ends it again.
#
#   bash scripts/bench-run.sh [RUNS]     (5 runs of each kind by default)
#
# Build the tree first (bash scripts/run.sh once); a run that has to build measures the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
work=$(mktemp -d)
x_server="" window_manager=""

backend_pid() { cat "$work/data/Talvex/backend/backend.pid" 2>/dev/null || true; }
stop_backend() {
  local pid
  pid=$(backend_pid)
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  rm -f "$work/data/Talvex/backend/backend.pid"
}
cleanup() {
  stop_backend
  [[ -z "$window_manager" ]] || kill "$window_manager" 2>/dev/null || true
  [[ -z "$x_server" ]] || kill "$x_server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{data,config,cache,runtime}
chmod 700 "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
exec 5> >(cat >"$work/display")
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
x_server=$!
exec 5>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "bench-run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(<"$work/display")"
openbox --sm-disable >/dev/null 2>&1 &
window_manager=$!

# One run: the seconds from the start of run.sh to its "starting Talvex" line; the program is
# ended once run.sh says it runs.
measure() {
  local start reached="" line
  start=${EPOCHREALTIME/./}
  coproc RUN { exec bash scripts/run.sh 2>&1; }
  local run_pid=$RUN_PID
  while IFS= read -r line <&"${RUN[0]}"; do
    [[ "$line" != "run.sh: starting Talvex" ]] || reached=${EPOCHREALTIME/./}
    [[ "$line" != "run.sh: Talvex is running"* && "$line" != *"could not start"* ]] || break
  done
  kill -TERM "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  # The program goes with run.sh; the next run waits until its windows are gone.
  while xdotool search --name '^Talvex$' >/dev/null 2>&1; do sleep 0.1; done
  [[ -n "$reached" ]] || { echo "bench-run: run.sh did not reach the program" >&2; exit 1; }
  local us=$((reached - start))
  printf '%d.%03d' $((us / 1000000)) $((us % 1000000 / 1000))
}

address=$(sed -n 's|^TALVEX_BACKEND_URL:STRING=http://||p' build/CMakeCache.txt)
address=${address%%/*}
answers() { (exec 3<>"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null; }

measure >/dev/null  # a first run builds what is missing and starts the server
started=(); cold=()
for _ in $(seq "$runs"); do started+=("$(measure)"); done
if [[ -z "$(backend_pid)" ]]; then
  echo "bench-run: another account server answers on this build's address, so the runs without one are left out"
else
  for _ in $(seq "$runs"); do
    stop_backend
    if answers; then
      echo "bench-run: another account server took this build's address, so the runs without one are left out"
      cold=()
      break
    fi
    cold+=("$(measure)")
    # Its server comes up while the program starts; the next run stops it again.
    for _ in $(seq 50); do answers && break; sleep 0.1; done
  done
fi
echo "run.sh to the program, account server answering: ${started[*]} s"
((${#cold[@]} == 0)) || echo "run.sh to the program, no account server running: ${cold[*]} s"
