# Helpers of the desktop install's shell tests: a throw-away user (HOME and XDG folders of its
# own), checks that count failures, and the processes a test starts, ended by their ids.
# TALVEX_SOURCE_DIR and TALVEX_BINARY_DIR come from CTest.
set -uo pipefail
source_dir="${TALVEX_SOURCE_DIR:?}"
build_dir="${TALVEX_BINARY_DIR:?}"
failures=0
started_pids=()
work=$(mktemp -d "${TMPDIR:-/tmp}/talvex-desktop-XXXXXX")

ok() { echo "ok: $*"; }
not_ok() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# check DESCRIPTION COMMAND...: the command's success is the check.
check() {
  local what="$1"
  shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}
check_eq() {  # check_eq DESCRIPTION EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then ok "$1"; else not_ok "$1: expected '$2', got '$3'"; fi
}

# Polls COMMAND... every 0.1 s until it succeeds or SECONDS pass.
wait_for() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Starts COMMAND... in the background, remembered for the clean-up; its pid is in $last_pid.
start() {
  "$@" &
  last_pid=$!
  started_pids+=("$last_pid")
}

cleanup() {
  local pid
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    pid=${started_pids[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started_pids[@]}"; do
    local deadline=$((SECONDS + 10))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A user nobody has seen: HOME and every XDG folder inside the test's folder, no desktop
# environment, and the system's data folders only (no /usr/local/share with a Talvex of its own).
fresh_user() {
  export HOME="$work/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/runtime"
  export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION BROWSER
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# Every file and folder under HOME with the contents' hashes, to compare before and after.
home_tree() {
  (cd "$HOME" && find . -mindepth 1 \( -type d -printf 'dir %p\n' \) -o \( -type f -printf '%p ' -exec sha256sum {} \; \) | sort)
}

# The desktop of a sign-in test: a fresh user, a private X server with its window manager
# (DISPLAY), the provider stand-in and the build's account server signing in through it. Sets
# program (the installed Talvex, once installed), session (its session.json), backend_url,
# anon_key and provider; writes the server's log to $work/backend.log. Ends the test as skipped
# (77) when the build signs in elsewhere than to a local account server.
wait_line() { wait_for "$3" grep -q -- "$2" "$1"; }
start_sign_in_desktop() {
  local listen
  fresh_user
  export TALVEX_BUILD_DIR="$build_dir" WEBKIT_DISABLE_DMABUF_RENDERER=1
  program="$HOME/.local/bin/talvex"
  session="$XDG_DATA_HOME/Talvex/session.json"
  cache_value() { sed -n "s/^$1:STRING=//p" "$build_dir/CMakeCache.txt"; }
  backend_url=$(cache_value TALVEX_BACKEND_URL)
  anon_key=$(cache_value TALVEX_ANON_KEY)
  case "$backend_url" in
    http://127.0.0.1:*) ;;
    *) echo "skipped: this build signs in to $backend_url, not to a local account server"; exit 77 ;;
  esac
  listen=${backend_url#http://}
  exec 3>"$work/display"
  start Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset
  exec 3>&-
  wait_for 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  start openbox --sm-disable
  start "$build_dir/tools/provider-stand-in/provider-stand-in" --email ann@example.com --name "Ann Hub" >"$work/provider.out"
  wait_line "$work/provider.out" LISTENING 20 || { echo "the provider stand-in did not start" >&2; exit 1; }
  provider=$(sed -n 's/^LISTENING //p' "$work/provider.out")
  cat >"$work/oauth.json" <<JSON
{ "publicUrl": "$backend_url",
  "providers": { "github": { "clientId": "client-id", "clientSecret": "client-secret",
    "authorizeUrl": "$provider/authorize", "tokenUrl": "$provider/token",
    "userUrl": "$provider/user", "emailsUrl": "$provider/emails" } } }
JSON
  chmod 600 "$work/oauth.json"
  mkdir -p -m 700 "$work/backend"
  start "$build_dir/backend/talvex-backend" --data-dir "$work/backend" --listen "$listen" --anon-key "$anon_key" \
    --oauth-config "$work/oauth.json" >"$work/backend.log" 2>&1
  wait_line "$work/backend.log" LISTENING 20 || { echo "talvex-backend did not start" >&2; cat "$work/backend.log" >&2; exit 1; }
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
