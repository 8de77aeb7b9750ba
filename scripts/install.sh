#!/usr/bin/env bash
# Installs Talvex for this user as a desktop application, or removes it again. No root needed.
#
#   bash scripts/install.sh [--prefix DIR] [--no-build]     install (DIR defaults to ~/.local)
#   bash scripts/install.sh --uninstall [--prefix DIR]      remove what the install placed
#
# The install builds the program (in build/, as scripts/run.sh does; --no-build installs that
# build as it is), runs `cmake --install` into the prefix, updates the desktop database and makes
# Talvex the handler of talvex:// links, so that a browser's sign-in comes back to it. The user's
# data (~/.local/share/Talvex) is never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "install.sh: $*"; }

prefix="${HOME:?}/.local"
uninstall=0
build=1
while (($#)); do
  case "$1" in
    --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
    --prefix=*) prefix="${1#--prefix=}"; shift ;;
    --uninstall) uninstall=1; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) say "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$prefix" == /* ]] || prefix="$PWD/$prefix"
build_dir="${TALVEX_BUILD_DIR:-$root/build}"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
applications="$prefix/share/applications"
entry="$applications/talvex.desktop"
program="$prefix/bin/talvex"
scheme=x-scheme-handler/talvex
# A build's registration (scripts/register-build.sh) that the install's entry replaces is kept
# here, under a name the desktop database does not read, and put back by the uninstall.
replaced_build_entry="$applications/talvex-build.desktop.replaced"

# Only the user's own folders are the desktop's: a mime default set elsewhere would not count.
user_prefix() { [[ "$prefix/share" == "$data_home" ]]; }

refresh_desktop_database() {
  if command -v update-desktop-database >/dev/null && [[ -d "$applications" ]]; then
    update-desktop-database -q "$applications"
  fi
}

# Removes `folder` and its parents up to `stop` while they are empty.
prune_empty() {
  local folder="$1" stop="$2"
  while [[ "$folder" != "$stop" && "$folder" == "$stop"/* ]] && rmdir "$folder" 2>/dev/null; do
    folder=$(dirname "$folder")
  done
}

# The `key` of the [Desktop Entry] group of `file`, as written.
entry_key() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$2" | head -n 1
}

do_install() {
  if ((build)); then
    say "checking the Debian and npm packages it needs (scripts/install-deps.sh)"
    bash "$root/scripts/install-deps.sh"
    if [[ ! -f "$build_dir/build.ninja" ]]; then
      say "configuring the build in $build_dir"
      (cd "$root" && cmake --preset default -B "$build_dir" >/dev/null)
    fi
    say "building Talvex"
    cmake --build "$build_dir" --target talvex talvex_icons >/dev/null
  fi
  [[ -x "$build_dir/talvex" ]] || { say "no program in $build_dir: build it first (or leave out --no-build)" >&2; exit 1; }

  say "installing into $prefix"
  if [[ -f "$entry" && "$(entry_key X-Talvex-Build-Tree "$entry")" == true ]]; then
    cp -p "$entry" "$replaced_build_entry"
  fi
  cmake --install "$build_dir" --prefix "$prefix" --strip | sed -n 's/^-- \(Installing\|Up-to-date\): /  /p'
  refresh_desktop_database
  # The icon theme's cache, where there is one (the user's own hicolor folder has none).
  if command -v gtk-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
    gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
  fi
  touch "$prefix/share/icons/hicolor"
  if user_prefix && command -v xdg-mime >/dev/null; then
    xdg-mime default talvex.desktop "$scheme"
    say "Talvex opens talvex:// links ($(xdg-mime query default "$scheme"))"
  else
    say "the prefix is not ${data_home%/share}: set talvex.desktop as the handler of $scheme yourself"
  fi
  case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) say "note: $prefix/bin is not on PATH; the menu entry works without it" ;;
  esac
  say "installed: $program, $entry and the icons in $prefix/share/icons/hicolor"
}

# Takes the lines that name talvex.desktop out of a mimeapps.list; removes the file when no
# association is left in it.
forget_association() {
  local list="$1"
  [[ -f "$list" ]] || return 0
  local kept
  kept=$(awk '
    /^\[/ { print; next }
    /^[^=]*=/ {
      split($0, kv, "="); n = split(kv[2], apps, ";"); out = ""
      for (i = 1; i <= n; i++) if (apps[i] != "" && apps[i] != "talvex.desktop") out = out apps[i] ";"
      if (out == "") next
      if (kv[2] !~ /;$/) sub(/;$/, "", out)
      print kv[1] "=" out; next
    }
    { print }' "$list")
  if ! grep -q '=' <<<"$kept"; then
    rm -f "$list"
  else
    printf '%s\n' "$kept" >"$list"
  fi
}

do_uninstall() {
  say "removing Talvex from $prefix"
  local removed=()
  if [[ -f "$entry" && "$(entry_key X-Talvex-Build-Tree "$entry")" != true ]]; then
    rm -f "$entry" && removed+=("$entry")
  fi
  if [[ -e "$program" ]]; then rm -f "$program" && removed+=("$program"); fi
  local icon
  while IFS= read -r -d '' icon; do
    rm -f "$icon" && removed+=("$icon")
    prune_empty "$(dirname "$icon")" "$prefix/share"
  done < <(find "$prefix/share/icons/hicolor" -path '*/apps/talvex.png' -print0 2>/dev/null)
  # The autostart entry of the removed program would start nothing at the next login.
  local autostart="$config_home/autostart/talvex.desktop"
  if [[ -f "$autostart" ]] && [[ "$(entry_key Exec "$autostart")" == "\"$program\""* ]]; then
    rm -f "$autostart" && removed+=("$autostart")
    prune_empty "$config_home/autostart" "$config_home"
  fi
  # The build's registration that the install replaced comes back while its program is there:
  # the uninstall takes away only what the install brought.
  local build_program=""
  if [[ -f "$replaced_build_entry" ]]; then
    build_program=$(entry_key TryExec "$replaced_build_entry")
    build_program="${build_program//\\\\/\\}"
    if [[ -x "$build_program" && ! -e "$entry" ]]; then
      mv -f "$replaced_build_entry" "$entry"
    else
      build_program=""
      rm -f "$replaced_build_entry"
    fi
  fi
  if user_prefix && [[ -z "$build_program" ]]; then
    forget_association "$config_home/mimeapps.list"
    forget_association "$applications/mimeapps.list"
  fi
  refresh_desktop_database
  if [[ -n "$build_program" ]]; then
    if user_prefix && command -v xdg-mime >/dev/null; then xdg-mime default talvex.desktop "$scheme"; fi
    say "talvex:// links open the build's program again ($build_program)"
  fi
  # A desktop database of no entries at all is the install's leftover.
  if [[ -d "$applications" ]] && ! compgen -G "$applications/*.desktop" >/dev/null &&
     ! find "$applications" -mindepth 2 -name '*.desktop' -print -quit 2>/dev/null | grep -q .; then
    rm -f "$applications/mimeinfo.cache"
  fi
  prune_empty "$applications" "$prefix/share"
  prune_empty "$prefix/bin" "$prefix"
  if [[ -d "$prefix/share/icons/hicolor" ]]; then touch "$prefix/share/icons/hicolor"; fi
  if ((${#removed[@]} == 0)); then
    say "nothing of Talvex was installed there"
  else
    printf '  removed %s\n' "${removed[@]}"
  fi
  say "your data in $data_home/Talvex stays; remove that folder to forget the history too"
}

if ((uninstall)); then do_uninstall; else do_install; fi
