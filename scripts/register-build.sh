#!/usr/bin/env bash
# Registers a build's program as this user's handler of talvex:// links, so that a provider
# sign-in in the browser comes back to it: scripts/run.sh calls it for the program it runs.
#
#   bash scripts/register-build.sh /abs/path/to/build/talvex [ICON.png]
#
# It writes ${XDG_DATA_HOME:-~/.local/share}/applications/talvex.desktop, marked as a build's
# registration, and makes it the default handler. An installed Talvex (scripts/install.sh) is
# left alone: its entry already hands every link to the running program, whichever it is, and a
# second entry would only show Talvex twice in the menu. Quiet unless something changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program="${1:?usage: register-build.sh PROGRAM [ICON]}"
icon="${2:-}"
[[ "$program" == /* ]] || program="$PWD/$program"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data_home/applications"
entry="$applications/talvex.desktop"
scheme=x-scheme-handler/talvex

entry_key() { sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$2" | head -n 1; }

# An installed entry anywhere on the data path: its TryExec program is there and no build wrote it.
IFS=: read -r -a data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "$data_home" "${data_dirs[@]}"; do
  found="$dir/applications/talvex.desktop"
  [[ -f "$found" ]] || continue
  [[ "$(entry_key X-Talvex-Build-Tree "$found")" != true ]] || continue
  installed=$(entry_key TryExec "$found")
  if [[ -x "${installed//\\\\/\\}" ]]; then
    exit 0
  fi
done

command -v xdg-mime >/dev/null || { echo "register-build.sh: xdg-mime is missing (xdg-utils): talvex:// links will not reach this build" >&2; exit 0; }
mkdir -p "$applications"
new=$(mktemp "$applications/.talvex.desktop.XXXXXX")
trap 'rm -f "$new"' EXIT
cmake -DPROGRAM="$program" -DOUTPUT="$new" -DICON="$icon" -DBUILD_TREE=ON -P "$root/cmake/desktop_entry.cmake"
if [[ -f "$entry" ]] && cmp -s "$new" "$entry" && [[ "$(xdg-mime query default "$scheme")" == talvex.desktop ]]; then
  exit 0
fi
chmod 644 "$new"
mv -f "$new" "$entry"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$applications"
xdg-mime default talvex.desktop "$scheme"
echo "register-build.sh: talvex:// links now open $program ($entry)"
