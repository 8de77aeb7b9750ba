#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"
for bench in build/bench/*_bench; do
  [[ -x "$bench" ]] || continue
  name=$(basename "$bench")
  echo "== $name"
  case "$name" in
    # The real web view needs a display; it prints its own figures.
    webview_bench) xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" ;;
    # A table of its own figures, on SQLite and PostgreSQL.
    backend_bench) "$bench" ;;
    # Another account's large rows beside an ordinary user's pushes; its arguments are its own.
    backend_neighbour_bench) "$bench" ;;
    # The desktop program against two bare web views needs a display too.
    startup_bench) xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" ;;
    # The real recogniser: a few runs of seconds each, medians printed.
    recogniser_bench) "$bench" ;;
    # Shortcut press to overlay pill: starts its own X server, window manager and sound server.
    overlay_bench) "$bench" ;;
    *) "$bench" --benchmark_min_time=0.2 ;;
  esac
done
