#!/usr/bin/env bash
# Installs what is missing, builds Talvex and runs it. Arguments are passed on (--minimized).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target talvex
bash scripts/start-backend.sh
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec ./build/talvex "$@"
