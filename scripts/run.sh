#!/usr/bin/env bash
# Installs what is missing, builds Talvex and runs it. Arguments are passed on (--minimized).
# Prints a few lines of its own; the build's full output goes to build/run-build.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { echo "run.sh: $*"; }

# Talvex is an X11 program (global shortcuts, paste, tray): without a display it cannot start.
if [[ -z "${DISPLAY:-}" ]] || { command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; }; then
  say "no X11 display${DISPLAY:+ at $DISPLAY}: run this from a desktop session (X11 with a system tray), or on a machine without a screen start one first, e.g. 'Xvfb :99 & DISPLAY=:99 openbox &', then 'DISPLAY=:99 bash scripts/run.sh'." >&2
  exit 1
fi

say "checking the Debian and npm packages it needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh

mkdir -p build
log=build/run-build.log
say "building build/talvex (full output in $log)"
started=$SECONDS
# Configure only once: later builds re-run CMake by themselves when a CMakeLists.txt changes.
if [[ ! -f build/build.ninja ]] && ! cmake --preset default >"$log" 2>&1; then
  say "configuring failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
if ! cmake --build build -j "$(nproc)" --target talvex >>"$log" 2>&1; then
  say "the build failed; the end of $log:" >&2
  grep -E 'error|FAILED' "$log" | head -n 20 >&2 || tail -n 20 "$log" >&2
  exit 1
fi
if grep -q '^ninja: no work to do' "$log"; then
  say "build is up to date"
else
  say "built in $((SECONDS - started)) s ($(grep -cE '^\[[0-9]+/[0-9]+\]' "$log") steps)"
fi

bash scripts/start-backend.sh
export WEBKIT_DISABLE_DMABUF_RENDERER=1
say "starting Talvex"
./build/talvex "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' INT TERM
# Running means: the program has windows on the display. A launch that finds Talvex already
# running hands over to it and ends at once.
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    if ((status == 0)); then
      say "Talvex was already running; its window has been brought forward."
    else
      say "Talvex ended with status $status (set SPDLOG_LEVEL=info to see more)." >&2
    fi
    exit "$status"
  fi
  if ! command -v xdotool >/dev/null || xdotool search --pid "$pid" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
say "Talvex is running (default shortcuts: hold Ctrl+Space to dictate, Ctrl+Alt+Space to toggle); quit from its tray icon's menu, or with Ctrl+C here."
status=0
wait "$pid" || status=$?
exit "$status"
