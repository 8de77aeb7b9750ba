#!/usr/bin/env bash
# Installs what is missing, builds Talvex and runs it. Arguments are passed on (--minimized).
# Prints a few lines of its own; the build's full output goes to build/run-build.log.
#
# On a tree where nothing changed it reaches the program quickly: the package check starts no
# other program, one build run checks both the program and the local account server, and that
# server (when it has to be started) comes up while the program starts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { echo "run.sh: $*"; }

# Talvex is an X11 program (global shortcuts, paste, tray): without a display it cannot start.
if [[ -z "${DISPLAY:-}" ]] || { command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; }; then
  say "no X11 display${DISPLAY:+ at $DISPLAY}: run this from a desktop session (X11 with a system tray), or on a machine without a screen start one first, e.g. 'Xvfb :99 & DISPLAY=:99 openbox & DISPLAY=:99 trayer &' (scripts/install-deps.sh installs all three), then 'DISPLAY=:99 bash scripts/run.sh'." >&2
  exit 1
fi

say "checking the Debian and npm packages it needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh

[[ -d build ]] || mkdir build
log=build/run-build.log
: >"$log"
say "building Talvex (full output in $log)"
started=$SECONDS
# Configure only once: later builds re-run CMake by themselves when a CMakeLists.txt changes.
if [[ ! -f build/build.ninja ]] && ! cmake --preset default >>"$log" 2>&1; then
  say "configuring failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi

# The local account server is built in the same run when it has to be started here.
targets=(talvex talvex_icons)
backend_target=$(bash scripts/start-backend.sh --needed)
[[ -z "$backend_target" ]] || targets+=("$backend_target")

# ninja's own lines go to the log; a long build shows how far it got every 20 seconds.
exec 4>&1
build_status=0
ninja -C build "${targets[@]}" 2>&1 | {
  next=$((SECONDS + 20))
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] && ((SECONDS >= next)); then
      echo "run.sh: building, ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps done" >&4
      next=$((SECONDS + 20))
    fi
  done
} >>"$log" || build_status=$?
exec 4>&-
if ((build_status != 0)); then
  say "the build failed; the end of $log:" >&2
  grep -E 'error|FAILED' "$log" | head -n 20 >&2 || tail -n 20 "$log" >&2
  exit 1
fi
mapfile -t built <"$log"
if [[ "${built[-1]:-}" == "ninja: no work to do." ]]; then
  say "build is up to date"
else
  steps=0
  for line in "${built[@]}"; do
    if [[ "$line" =~ ^\[[0-9]+/[0-9]+\]\  && "$line" != *"Re-checking globbed directories"* ]]; then
      steps=$((steps + 1))
    fi
  done
  say "built in $((SECONDS - started)) s ($steps steps)"
fi

export WEBKIT_DISABLE_DMABUF_RENDERER=1
# The server answers within about a second of its start; nothing in the program needs it before
# the user signs in, so both start at once.
backend_starter=""
if [[ -n "$backend_target" ]]; then
  say "starting the local account server (scripts/start-backend.sh)"
  bash scripts/start-backend.sh --built &
  backend_starter=$!
fi
say "starting Talvex"
./build/talvex "$@" &
pid=$!
# talvex:// links (the provider sign-in's way back from the browser) go to this build's program,
# unless an installed Talvex takes them. Nothing needs that before the user signs in, so it is
# done while the program starts.
bash scripts/register-build.sh "$root/build/talvex" "$root/build/icons/hicolor/256x256/apps/talvex.png" &
registering=$!
stopping=0
trap 'stopping=1; kill "$pid" 2>/dev/null || true' INT TERM
# Running means: a window called Talvex (the main window, or the icon in an old-style tray) is
# on the screen at two looks in a row; a start that fails hides the main window at once and shows
# the dialog "Talvex could not start" instead. With --minimized nothing may show: three seconds
# without that dialog count as started. A launch that finds Talvex already running hands over to
# it and ends at once.
minimized=0
for arg in "$@"; do [[ "$arg" != --minimized ]] || minimized=1; done
has_window() { xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" >/dev/null 2>&1; }
finish() {  # waits for the program to end, says so when it failed, and exits with its status
  local status=0
  wait "$pid" || status=$?
  ((status == 0 || stopping)) || say "Talvex ended with status $status (set SPDLOG_LEVEL=info to see more)." >&2
  exit "$status"
}
seen=0
for tick in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    ((status != 0)) || say "Talvex was already running; its window has been brought forward."
    ((status == 0 || stopping)) || say "Talvex ended with status $status (set SPDLOG_LEVEL=info to see more)." >&2
    exit "$status"
  fi
  command -v xdotool >/dev/null || break
  if has_window "Talvex could not start"; then
    say "Talvex could not start: its dialog says why, and closing the dialog ends it." >&2
    finish
  fi
  if has_window Talvex; then
    seen=$((seen + 1))
    ((seen < 2)) || break
  else
    seen=0
  fi
  ((!minimized || tick < 30)) || break
  sleep 0.1
done
if ! wait "$registering"; then
  say "could not register this build as the handler of talvex:// links, so a provider sign-in does not come back to it." >&2
fi
if [[ -n "$backend_starter" ]] && ! wait "$backend_starter"; then
  say "the local account server is not running, so signing in and sync fail until it does (start it with: bash scripts/start-backend.sh)." >&2
fi
# The chords in use, as the program has stored them (read-only; the program holds the database
# open). Said only when they can be read: a guess could name chords that do nothing.
shortcuts_in_use() {
  local db="${XDG_DATA_HOME:-$HOME/.local/share}/Talvex/talvex.db"
  [[ -f "$db" ]] && command -v python3 >/dev/null || return 1
  python3 - "$db" 2>/dev/null <<'PY'
import sqlite3, sys, urllib.parse
db = sqlite3.connect("file:" + urllib.parse.quote(sys.argv[1]) + "?mode=ro", uri=True, timeout=2)
rows = dict(db.execute("SELECT key, value FROM settings WHERE key IN ('hotkey_push_to_talk', 'hotkey_toggle')"))
push, toggle = rows.get("hotkey_push_to_talk"), rows.get("hotkey_toggle")
if not push or not toggle:
    sys.exit(1)
print(f"shortcuts: hold {push} to dictate, {toggle} to toggle")
PY
}
if chords="$(shortcuts_in_use)"; then
  say "Talvex is running ($chords); quit from its tray icon's menu, or with Ctrl+C here."
else
  say "Talvex is running; quit from its tray icon's menu, or with Ctrl+C here."
fi
finish
