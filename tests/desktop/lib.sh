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

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
