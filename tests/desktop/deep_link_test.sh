#!/usr/bin/env bash
# The provider sign-in's way back through the system's own URL handling, with the installed
# program running on a private X server and the local account server signing in with a provider
# stand-in on loopback:
#   - a callback link opened while no sign-in is in progress is refused and stores nothing;
#   - "GitHub" in the program opens the authorize page in the browser (a stand-in that follows
#     the redirects as a browser does and hands the final talvex:// link to xdg-open, twice, as
#     a double click would); the link reaches the running program through the installed entry:
#     it signs in once (oauth_success reaches the page, the session is stored), the second launch
#     is handed over too and changes nothing, and both launches end;
#   - with no Talvex running, opening a link starts Talvex with it, and a later link launch hands
#     over to that one and ends.
# Runs in a network namespace of its own, so the build's backend address (127.0.0.1:54321) is
# this test's alone.
source "$(dirname "$0")/private_network.sh" "$@"
source "$(dirname "$0")/lib.sh"
start_sign_in_desktop

# --- the browser: follows redirects with its cookies; the page a sign-in ends on holds the link
# of another scheme, which it hands to the system (twice)
export TALVEX_TEST_WORK="$work"
cat >"$work/browser.sh" <<'EOF'
#!/usr/bin/env bash
work=$TALVEX_TEST_WORK
url="$1"
echo "visit ${url%%\?*}" >>"$work/browser.log"
for _ in 1 2 3 4 5 6 7 8; do
  location=$(curl -s -b "$work/browser.cookies" -c "$work/browser.cookies" -o "$work/browser.page" -D - "$url" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
  [[ -n "$location" ]] || location=$(sed -n 's/.*href="\(talvex:[^"]*\)".*/\1/p' "$work/browser.page" | sed 's/&amp;/\&/g')
  case "$location" in
    http://*) url="$location" ;;
    "") echo "no redirect from ${url%%\?*}" >>"$work/browser.log"; exit 1 ;;
    *) echo "open ${location%%#*}" >>"$work/browser.log"
       xdg-open "$location" & first=$!
       xdg-open "$location" & second=$!
       wait $first; a=$?; wait $second; b=$?
       echo "handed over: $a $b" >>"$work/browser.log"
       exit 0 ;;
  esac
done
EOF
chmod +x "$work/browser.sh"
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n' \
  "$work/browser.sh" >"$XDG_DATA_HOME/applications/test-browser.desktop"
xdg-mime default test-browser.desktop x-scheme-handler/http

# A callback link as the account server gives it, fetched without a browser (the sign-in cookie
# that the authorize page sets goes back with the callback); the page it ends on holds the link.
callback_link() {
  local url="$backend_url/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback" location
  local jar="$work/callback.cookies"
  rm -f "$jar"
  for _ in 1 2 3 4; do
    location=$(curl -s -b "$jar" -c "$jar" -o "$work/callback.page" -D - "$url" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
    case "$location" in
      http://*) url="$location" ;;
      *) sed -n 's/.*href="\(talvex:[^"]*\)".*/\1/p' "$work/callback.page" | sed 's/&amp;/\&/g'; return ;;
    esac
  done
}
user_lookups() { grep -c 'GET /auth/v1/user ' "$work/backend.log" || true; }
page_calls() { grep -c "page call $1 from main" "$work/talvex.log" || true; }
main_window() { xdotool search --onlyvisible --name '^Talvex$' 2>/dev/null | head -n 1; }
main_shown() { [[ -n "$(main_window)" ]]; }
main_hidden() { [[ -z "$(main_window)" ]]; }
# At least N page calls of COMMAND so far.
page_called() { (($(page_calls "$1") >= $2)); }

# --- install, and run the installed program
check "install.sh installs" bash "$source_dir/scripts/install.sh" --no-build
check_eq "talvex:// links go to the installed entry" talvex.desktop "$(xdg-mime query default x-scheme-handler/talvex)"
SPDLOG_LEVEL="error,talvex_lib=trace" start "$program" >"$work/talvex.log" 2>&1
talvex_pid=$last_pid
if ! wait_line "$work/talvex.log" "Resetting recording state" 90 || ! wait_for 30 main_shown; then
  echo "the installed program did not come up" >&2
  tail -n 20 "$work/talvex.log" >&2
  exit 1
fi
# The sign-in view listens to the provider sign-in's outcome once it is on the page.
if ! wait_for 30 grep -q "page main listens to oauth_success" "$work/talvex.log"; then
  echo "the installed program did not show its sign-in view" >&2
  exit 1
fi
ok "the installed program runs and shows its sign-in view"

echo "== a callback link while no sign-in is in progress"
link=$(callback_link)
check "the account server hands out a callback link" test -n "$link"
# Hidden to the tray first: the launch that hands the link over brings the window back, which
# shows that the running program has dealt with the link.
xdotool windowactivate --sync "$(main_window)" key --clearmodifiers alt+F4
wait_for 10 main_hidden
check "xdg-open hands the link over and ends" timeout 30 xdg-open "$link"
check "the running program took the launch (its window is back)" wait_for 10 main_shown
check "nothing is stored" test ! -e "$session"
check_eq "the account server was not asked who the link's user is" 0 "$(user_lookups)"

echo "== sign-in with GitHub through the browser and back"
calls_before=$(page_calls get_current_user)
xdotool windowactivate --sync "$(main_window)"
# The keyboard's way to "GitHub": the title bar's minimize, maximize and close come first, then
# "Google" and "GitHub".
xdotool key --clearmodifiers Tab Tab Tab Tab Tab Return
check "the program asked for the authorize page" wait_for 20 page_called get_oauth_url 1
check "the browser was given the authorize page" wait_for 20 grep -qs "^visit $backend_url/auth/v1/authorize" "$work/browser.log"
# Two launches of the program, each handing its link to the running one: slow on a loaded machine.
handed_over() { sed -n 's/^handed over: //p' "$work/browser.log" 2>/dev/null; }
both_launches_ended() { [[ -n "$(handed_over)" ]]; }
wait_for 90 both_launches_ended
check_eq "the browser handed the callback link over twice (both launches' exit codes)" "0 0" "$(handed_over)"
check "the session is stored" wait_for 20 test -s "$session"
check "the stored user is the provider's account" grep -q '"email": *"ann@example.com"' "$session"
check "oauth_success reached the page (it asks who is signed in)" \
  wait_for 20 page_called get_current_user $((calls_before + 1))
check_eq "one sign-in for the two launches" 1 "$(user_lookups)"
check "the first program is still the one running" kill -0 "$talvex_pid"
check "the program's window is shown" main_shown

echo "== a link with no Talvex running"
kill "$talvex_pid"
check "Talvex quits on SIGTERM" wait_for 20 bash -c "! kill -0 $talvex_pid 2>/dev/null"
stored=$(sha256sum "$session")
link=$(callback_link)
SPDLOG_LEVEL="error,talvex_lib=trace" start xdg-open "$link" >"$work/talvex-link.log" 2>&1
opener=$last_pid
link_program() { pgrep -P "$opener" -x talvex >/dev/null; }
check "xdg-open starts the installed Talvex with the link" wait_for 20 link_program
linked_pid=$(pgrep -P "$opener" -x talvex)
[[ -z "$linked_pid" ]] || started_pids+=("$linked_pid")
check "the new Talvex comes up" wait_for 90 grep -q "Resetting recording state" "$work/talvex-link.log"
check "and shows its window" wait_for 30 main_shown
check "a later link launch hands over and ends" timeout 30 "$program" "$link"
check "the Talvex the link started is still the one running" kill -0 "${linked_pid:-0}"
check_eq "no sign-in was in progress: the session is unchanged" "$stored" "$(sha256sum "$session")"
check_eq "and no user was looked up" 1 "$(user_lookups)"
finish
