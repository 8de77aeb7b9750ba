#!/usr/bin/env bash
# Starts the local talvex-backend that a default build signs in to, unless one already answers on
# its address. The address and anonymous key are the build's (cmake/TalvexBuildConfig.cmake);
# accounts, synced data and the server's secrets live in
# ${XDG_DATA_HOME:-~/.local/share}/Talvex/backend, its log in backend.log there. The server keeps
# running after Talvex ends; stop it with: kill "$(cat <data folder>/backend.pid)".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEX_BUILD_DIR:-$root/build}
cache="$build/CMakeCache.txt"
[[ -f "$cache" ]] || { echo "start-backend: configure the build first (cmake --preset default)" >&2; exit 1; }
url=$(sed -n 's/^TALVEX_BACKEND_URL:STRING=//p' "$cache")
key=$(sed -n 's/^TALVEX_ANON_KEY:STRING=//p' "$cache")

case "$url" in
  http://127.0.0.1:*|http://localhost:*) ;;
  *) exit 0 ;;  # the build talks to a backend elsewhere
esac
listen=${url#http://}
listen=${listen%%/*}
host=${listen%:*}
port=${listen##*:}
[[ "$host" == localhost ]] && host=127.0.0.1

answers() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }
if answers; then
  exit 0
fi

cmake --build "$build" --target talvex_backend_program >/dev/null
data="${XDG_DATA_HOME:-$HOME/.local/share}/Talvex/backend"
mkdir -p -m 700 "$data"
setsid "$build/backend/talvex-backend" --data-dir "$data" --listen "$host:$port" --anon-key "$key" \
  --releases "$build/releases" >>"$data/backend.log" 2>&1 </dev/null &
echo $! >"$data/backend.pid"
for _ in $(seq 100); do
  answers && exit 0
  kill -0 "$(cat "$data/backend.pid")" 2>/dev/null || break
  sleep 0.1
done
echo "start-backend: talvex-backend did not start; see $data/backend.log" >&2
tail -n 5 "$data/backend.log" >&2 || true
exit 1
