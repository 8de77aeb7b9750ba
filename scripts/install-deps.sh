#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then the front end's npm packages.
# Idempotent, and quick when everything is already present: scripts/run.sh runs it before every
# start, so the usual path starts no other program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The lists, comments and blanks dropped, each name once, in a fixed order.
wanted=()
declare -A listed=()
for list in "$root"/scripts/packages/*.txt; do
  while IFS= read -r line || [[ -n "$line" ]]; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [[ -n "$line" && -z "${listed[$line]:-}" ]] || continue
    listed[$line]=1
    wanted+=("$line")
  done <"$list"
done

# The same list was found installed before, and dpkg has changed nothing since: no need to ask
# dpkg-query again. Any install or removal rewrites dpkg's status file.
stamp="$root/build/.debian-packages-installed"
status_file=/var/lib/dpkg/status
stamped=""
if [[ -f "$stamp" && -f "$status_file" && "$stamp" -nt "$status_file" ]]; then
  IFS= read -r stamped <"$stamp" || true
fi

if [[ "$stamped" != "${wanted[*]}" ]]; then
  # One query for every package: asking dpkg-query once per package takes seconds.
  declare -A installed=()
  while read -r name status; do
    [[ "$status" == "install ok installed" ]] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
  missing=()
  for pkg in "${wanted[@]}"; do
    [[ -n "${installed[${pkg%%:*}]:-}" ]] || missing+=("$pkg")
  done

  if ((${#missing[@]})); then
    echo "install-deps: installing the missing Debian packages (${#missing[@]}): ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    # apt's chatter (debconf's notes among it) is shown only when the install fails.
    apt_log=$(mktemp)
    if ! { "${sudo_cmd[@]}" apt-get update -qq && "${sudo_cmd[@]}" apt-get install -y -qq \
             --no-install-recommends "${missing[@]}"; } >"$apt_log" 2>&1; then
      cat "$apt_log" >&2
      rm -f "$apt_log"
      echo "install-deps: installing the Debian packages failed" >&2
      exit 1
    fi
    rm -f "$apt_log"
  else
    mkdir -p "$root/build"
    printf '%s\n' "${wanted[*]}" >"$stamp"
  fi
fi

if [[ -f "$root/web/package-lock.json" ]]; then
  lock="$root/web/package-lock.json"
  stamp="$root/web/node_modules/.talvex-lock-stamp"
  # The stamp is a copy of the lock file it was installed from; a lock file that is not newer
  # than the stamp is that copy.
  if [[ ! -f "$stamp" || "$lock" -nt "$stamp" ]] && ! cmp -s "$lock" "$stamp"; then
    echo "install-deps: npm ci in web/"
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  elif [[ "$lock" -nt "$stamp" ]]; then
    touch "$stamp"  # the same content under a newer date, such as after a checkout
  fi
fi
