#!/usr/bin/env bash
# Starts the local talvex-backend that a default build signs in to, unless one already answers on
# its address. The address and anonymous key are the build's (cmake/TalvexBuildConfig.cmake);
# accounts, synced data and the server's secrets live in
# ${XDG_DATA_HOME:-~/.local/share}/Talvex/backend, its log in backend.log there. The server keeps
# running after Talvex ends; stop it with: kill "$(cat <data folder>/backend.pid)".
#
#   start-backend.sh           build the server's target, start it, wait until it answers
#   start-backend.sh --needed  print the server's build target when one has to be started here
#                              (the build talks to a local address where nothing answers)
#   start-backend.sh --built   as without options, but the caller has just built that target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEX_BUILD_DIR:-$root/build}
target=talvex_backend_program
mode=${1:-}
case "$mode" in
  ""|--needed|--built) ;;
  *) echo "start-backend: unknown option $mode (known: --needed, --built)" >&2; exit 2 ;;
esac

cache="$build/CMakeCache.txt"
[[ -f "$cache" ]] || { echo "start-backend: configure the build first (cmake --preset default)" >&2; exit 1; }
# Read with builtins only: the script runs before every start of the program.
url="" key=""
while IFS= read -r line; do
  case "$line" in
    TALVEX_BACKEND_URL:STRING=*) url=${line#*=} ;;
    TALVEX_ANON_KEY:STRING=*) key=${line#*=} ;;
  esac
  if [[ -n "$url" && -n "$key" ]]; then break; fi
done <"$cache"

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
if [[ "$mode" == --needed ]]; then
  echo "$target"
  exit 0
fi

[[ "$mode" == --built ]] || cmake --build "$build" --target "$target" >/dev/null
data="${XDG_DATA_HOME:-$HOME/.local/share}/Talvex/backend"
mkdir -p -m 700 "$data"
setsid "$build/backend/talvex-backend" --data-dir "$data" --listen "$host:$port" --anon-key "$key" \
  --releases "$build/releases" >>"$data/backend.log" 2>&1 </dev/null &
server=$!
echo "$server" >"$data/backend.pid"
for _ in $(seq 100); do
  answers && exit 0
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
# Ours ended; another one started at the same moment may hold the address.
answers && exit 0
echo "start-backend: talvex-backend did not start; see $data/backend.log" >&2
tail -n 5 "$data/backend.log" >&2 || true
exit 1
