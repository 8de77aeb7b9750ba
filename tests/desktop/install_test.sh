#!/usr/bin/env bash
# The per-user install in a throw-away HOME: the program, a valid desktop entry that is the
# default handler of talvex:// links, the icons found through the icon theme; a build's
# registration that gives way to the install, never doubles it and comes back with the
# uninstall; and an uninstall that leaves the HOME as it found it, the user's data and other
# associations included.
source "$(dirname "$0")/lib.sh"
fresh_user
install=("$source_dir/scripts/install.sh")
register=("$source_dir/scripts/register-build.sh")
export TALVEX_BUILD_DIR="$build_dir"
prefix="$HOME/.local"
entry="$XDG_DATA_HOME/applications/talvex.desktop"
program="$prefix/bin/talvex"

# What the user had before: a history, another program's association, an unrelated autostart entry.
mkdir -p "$XDG_DATA_HOME/Talvex" "$XDG_CONFIG_HOME/autostart"
echo "history" >"$XDG_DATA_HOME/Talvex/talvex.db"
printf '[Default Applications]\ntext/plain=other.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n' >"$XDG_CONFIG_HOME/autostart/other.desktop"

key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
icon_lookup() {  # the file GTK's icon theme finds for talvex at SIZE
  /usr/bin/python3 - "$1" <<'PY'  # Debian's, with its GTK bindings
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
info = Gtk.IconTheme.new().lookup_icon("talvex", int(sys.argv[1]), 0)
print(info.get_filename() if info else "")
PY
}

echo "== a build's registration before anything is installed"
check "register-build.sh runs" bash "${register[@]}" "$build_dir/talvex" "$build_dir/icons/hicolor/256x256/apps/talvex.png"
check_eq "the build's entry names the build's program" "$build_dir/talvex" "$(key TryExec)"
check_eq "the build's entry is marked as a build's" true "$(key X-Talvex-Build-Tree)"
check_eq "the build's program takes talvex:// links" talvex.desktop "$(xdg-mime query default x-scheme-handler/talvex)"
check "the build's entry is valid" desktop-file-validate "$entry"
# What the uninstall must give back: the HOME with the build's registration in it.
before=$(home_tree)

echo "== install"
out=$(bash "${install[@]}" --no-build 2>&1)
status=$?
echo "$out"
check_eq "install.sh succeeds" 0 "$status"
check "the program is installed and runs" test -x "$program"
check "the entry is installed" test -f "$entry"
validation=$(desktop-file-validate "$entry" 2>&1)
check "desktop-file-validate accepts the entry" test $? -eq 0
check_eq "desktop-file-validate has nothing to say" "" "$validation"
check_eq "Exec runs the installed program with the link" "$program %u" "$(key Exec)"
check_eq "TryExec names the installed program" "$program" "$(key TryExec)"
check_eq "Icon is the theme's name" talvex "$(key Icon)"
check_eq "the entry handles talvex:// links" "x-scheme-handler/talvex;" "$(key MimeType)"
check_eq "the install's entry replaced the build's" "" "$(key X-Talvex-Build-Tree)"
check_eq "one entry only" 1 "$(find "$XDG_DATA_HOME/applications" -name '*.desktop' | wc -l)"
check_eq "xdg-mime: talvex.desktop is the default handler" talvex.desktop "$(xdg-mime query default x-scheme-handler/talvex)"
check "the desktop database lists the handler" grep -qx 'x-scheme-handler/talvex=talvex.desktop;' "$XDG_DATA_HOME/applications/mimeinfo.cache"
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/talvex.png"
  check_eq "the ${size}x${size} icon is ${size} pixels square" "${size}x${size}" "$(identify -format '%wx%h' "$icon" 2>/dev/null)"
done
check_eq "GTK's icon theme finds the icon" "$XDG_DATA_HOME/icons/hicolor/48x48/apps/talvex.png" "$(icon_lookup 48)"
check_eq "the other association stays" "text/plain=other.desktop" "$(grep '^text/plain=' "$XDG_CONFIG_HOME/mimeapps.list")"

echo "== a build's registration while Talvex is installed"
entry_before=$(sha256sum "$entry")
check "register-build.sh runs" bash "${register[@]}" "$build_dir/talvex"
check_eq "the installed entry is left as it is" "$entry_before" "$(sha256sum "$entry")"
check_eq "still one entry" 1 "$(find "$XDG_DATA_HOME/applications" -name '*.desktop' | wc -l)"

echo "== installing again"
check "a second install succeeds" bash "${install[@]}" --no-build
check_eq "the entry is the same" "$entry_before" "$(sha256sum "$entry")"
check_eq "the mime default is listed once" 1 "$(grep -c '^x-scheme-handler/talvex=' "$XDG_CONFIG_HOME/mimeapps.list")"

echo "== uninstall"
# The installed program's autostart entry, as the program writes it.
printf '[Desktop Entry]\nType=Application\nName=Talvex\nExec="%s" --minimized\n' "$program" >"$XDG_CONFIG_HOME/autostart/talvex.desktop"
out=$(bash "${install[@]}" --uninstall 2>&1)
status=$?
echo "$out"
check_eq "uninstall succeeds" 0 "$status"
after=$(home_tree)
if [[ "$before" == "$after" ]]; then
  ok "the HOME is as it was before the install"
else
  not_ok "the uninstall left the HOME changed:"
  diff <(echo "$before") <(echo "$after") >&2
fi
check_eq "the build's entry is back" "$build_dir/talvex" "$(key TryExec)"
check_eq "the build's program takes talvex:// links again" talvex.desktop "$(xdg-mime query default x-scheme-handler/talvex)"
check "a second uninstall finds nothing to remove" bash -c "bash '${install[0]}' --uninstall | grep -q 'nothing of Talvex was installed there'"
check_eq "and leaves the build's entry" "$build_dir/talvex" "$(key TryExec)"

echo "== an install and uninstall without a build's registration"
rm -f "$entry" "$XDG_DATA_HOME/applications/mimeinfo.cache"
rmdir "$XDG_DATA_HOME/applications"
sed -i '/^x-scheme-handler\/talvex=/d' "$XDG_CONFIG_HOME/mimeapps.list"
bare=$(home_tree)
check "install.sh succeeds" bash "${install[@]}" --no-build
check "uninstall succeeds" bash "${install[@]}" --uninstall
after=$(home_tree)
if [[ "$bare" == "$after" ]]; then
  ok "the HOME is as it was"
else
  not_ok "the HOME changed:"
  diff <(echo "$bare") <(echo "$after") >&2
fi
check_eq "xdg-mime has no handler of talvex:// links left" "" "$(xdg-mime query default x-scheme-handler/talvex)"
finish
