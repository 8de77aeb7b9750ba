#!/usr/bin/env bash
# Provider sign-in with a real browser, as a person meets it: the installed program on a private
# X server, Chromium as the throw-away user's default browser through its desktop entry (opened by
# xdg-open as the desktop would), and the local account server signing in through the provider
# stand-in on loopback. The person let the server open talvex:// links before ("Always allow" in
# Chromium's prompt). Chromium stays open throughout:
#   - a first sign-in comes back by itself; a second one comes back from the return page's
#     "Open Talvex" button (Chromium hands a link over unasked only once until a person acts);
#   - a third sign-in is cancelled in Talvex, and its link, opened afterwards, is refused with its
#     words; a sign-in after the cancel comes back;
#   - the used link opened again is refused with its words;
#   - a wait shortened to a few seconds (a setting of a build with tests) ends with its words.
# The words in the window are read back from screenshots (tesseract). Runs in a network namespace
# of its own, so the build's backend address (127.0.0.1:54321) is this test's alone.
source "$(dirname "$0")/private_network.sh" "$@"
for tool in chromium tesseract import; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
source "$(dirname "$0")/lib.sh"
start_sign_in_desktop

# --- Chromium, the default browser of this user through its desktop entry
profile="$work/chromium"
mkdir -p "$profile/Default" "$XDG_DATA_HOME/applications"
printf '{"protocol_handler":{"allowed_origin_protocol_pairs":{"%s":{"talvex":true}}}}\n' "$backend_url" \
  >"$profile/Default/Preferences"
cat >"$XDG_DATA_HOME/applications/test-chromium.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Chromium
Exec=chromium --user-data-dir=$profile --no-sandbox --no-first-run --no-default-browser-check --password-store=basic --disable-background-networking --disable-component-update --disable-sync --window-position=0,0 --window-size=1050,860 %U
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
NoDisplay=true
EOF
xdg-mime default test-chromium.desktop x-scheme-handler/http
xdg-mime default test-chromium.desktop x-scheme-handler/https
# Chromium is started by xdg-open for the program; its main process is found by its profile.
chromium_pid() { pgrep -o -f -- "--user-data-dir=$profile" 2>/dev/null; }
end_chromium() {
  local pid
  pid=$(chromium_pid) || return 0
  kill "$pid" 2>/dev/null
  wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null
}
trap 'end_chromium; cleanup' EXIT

user_lookups() { grep -c 'GET /auth/v1/user ' "$work/backend.log" || true; }
return_pages() { grep -c 'GET /auth/v1/return.js 200' "$work/backend.log" || true; }
page_calls() { grep -c "page call $1 from main" "$work/talvex.log" || true; }
page_called() { (($(page_calls "$1") >= $2)); }
pages_shown() { (($(return_pages) >= $1)); }
signed_in() { grep -qs '"email": *"ann@example.com"' "$session"; }
signed_out() { ! signed_in; }
main_window() { xdotool search --onlyvisible --name '^Talvex$' 2>/dev/null | head -n 1; }
main_shown() { [[ -n "$(main_window)" ]]; }
browser_window() { xdotool search --onlyvisible --class chromium 2>/dev/null | tail -n 1; }
# What the main window says, read from a screenshot of it (in front, as a person would look).
talvex_text() {
  local window
  window=$(main_window)
  [[ -n "$window" ]] || return 1
  xdotool windowactivate --sync "$window" 2>/dev/null
  import -window "$window" "$work/talvex.png" 2>/dev/null && tesseract "$work/talvex.png" - 2>/dev/null
}
talvex_says() { talvex_text | grep -qF -- "$1"; }
talvex_does_not_say() { ! talvex_says "$1"; }
# A click at X Y of the main window.
click_talvex() {
  xdotool windowactivate --sync "$(main_window)" mousemove --window "$(main_window)" "$1" "$2" click 1
}
# Where the words "$1" stand in the main window, as "X Y" of their middle in window coordinates:
# the first line of the screenshot's word boxes (tesseract) that holds them one after another, in
# any case (the recogniser reads "Out" as "out" at times).
# Read from the screen rather than fixed, so that the layout may change around them.
words_at() {
  local window
  window=$(main_window)
  [[ -n "$window" ]] || return 1
  xdotool windowactivate --sync "$window" 2>/dev/null
  import -window "$window" "$work/find.png" 2>/dev/null || return 1
  tesseract "$work/find.png" - tsv 2>/dev/null | awk -F'\t' -v phrase="$1" '
    BEGIN { n = split(phrase, want, " ") }
    NR > 1 && $1 == 5 {
      i++; text[i] = $12; left[i] = $7; top[i] = $8; width[i] = $9; height[i] = $10
      line[i] = $3 "." $4 "." $5
    }
    END {
      for (s = 1; s + n - 1 <= i; s++) {
        found = 1
        for (k = 1; k <= n; k++) {
          if (tolower(text[s + k - 1]) != tolower(want[k]) || line[s + k - 1] != line[s]) {
            found = 0
            break
          }
        }
        if (found) {
          e = s + n - 1
          printf "%d %d\n", (left[s] + left[e] + width[e]) / 2, top[s] + height[s] / 2
          exit 0
        }
      }
      exit 1
    }'
}
# Clicks the words "$1" of the main window once they are shown (10 s at most).
click_words() {
  local at
  wait_for 10 words_at "$1" || return 1
  at=$(words_at "$1") || return 1
  # shellcheck disable=SC2086  # "X Y": two arguments
  click_talvex $at
}
press_github() { click_words "GitHub"; }
press_cancel() { click_words "Cancel"; }
sign_out() {
  local before
  before=$(page_calls logout)
  click_words "Profile" && click_words "Sign Out" || return 1
  wait_for 20 page_called logout $((before + 1)) && wait_for 20 signed_out
}
# The "Open Talvex" button of the return page in the browser's front tab.
press_open_talvex() {
  xdotool windowactivate --sync "$(browser_window)" mousemove --window "$(browser_window)" 525 320 click 1
}
# The sign-in view listens to the end of the wait since line N of the program's log.
sign_in_view_since() { tail -n +"$1" "$work/talvex.log" | grep -q "page main listens to oauth_wait_ended"; }

check "install.sh installs" bash "$source_dir/scripts/install.sh" --no-build
check_eq "talvex:// links go to the installed entry" talvex.desktop "$(xdg-mime query default x-scheme-handler/talvex)"
check_eq "http links go to Chromium" test-chromium.desktop "$(xdg-mime query default x-scheme-handler/http)"
SPDLOG_LEVEL="error,talvex_lib=trace" start "$program" >"$work/talvex.log" 2>&1
talvex_pid=$last_pid
if ! wait_for 90 main_shown || ! wait_for 30 sign_in_view_since 1; then
  echo "the installed program did not show its sign-in view" >&2
  tail -n 20 "$work/talvex.log" >&2
  exit 1
fi
ok "the installed program runs and shows its sign-in view"

echo "== a first sign-in: the browser hands the link over by itself"
press_github
check "Chromium shows the return page" wait_for 60 pages_shown 1
check "the sign-in comes back and is stored" wait_for 60 signed_in
check_eq "one sign-in" 1 "$(user_lookups)"
check "the main shell replaces the sign-in view" wait_for 20 talvex_says "Welcome back, Ann"
check "Chromium stays open" test -n "$(chromium_pid)"

echo "== a second sign-in, Chromium left open: back through the Open Talvex button"
check "signing out brings the sign-in view back" sign_out
press_github
check "Chromium shows the second return page" wait_for 60 pages_shown 2
press_open_talvex
check "the second sign-in comes back" wait_for 60 signed_in
check_eq "two sign-ins" 2 "$(user_lookups)"

echo "== a third sign-in, cancelled in Talvex; its link is refused; a fourth comes back"
check "signing out again" sign_out
press_github
check "Chromium shows the third return page" wait_for 60 pages_shown 3
check "Talvex says it waits for the browser" wait_for 20 talvex_says "Complete sign-in in your browser"
press_cancel
check "the program was told" wait_for 20 page_called cancel_oauth_sign_in 1
check "the sign-in view says the sign-in was cancelled" wait_for 20 talvex_says "Browser sign-in cancelled."
check "and waits no more" talvex_does_not_say "Complete sign-in in your browser"
press_open_talvex
check "the cancelled sign-in's link is refused with its words" \
  wait_for 30 talvex_says "This sign-in was cancelled - please sign in again"
check "nobody is signed in" signed_out
check_eq "the refused link's user was not looked up" 2 "$(user_lookups)"
press_github
check "Chromium shows the fourth return page" wait_for 60 pages_shown 4
press_open_talvex
check "the sign-in after the cancel comes back" wait_for 60 signed_in
check_eq "three sign-ins" 3 "$(user_lookups)"

echo "== the used link once more"
check "signing out" sign_out
press_open_talvex
check "the used link is refused with its words" wait_for 30 talvex_says "This sign-in link was already used"
check "nobody is signed in" signed_out
check_eq "and nobody looked up" 3 "$(user_lookups)"

echo "== a wait that runs out"
kill "$talvex_pid"
check "Talvex quits on SIGTERM" wait_for 20 bash -c "! kill -0 $talvex_pid 2>/dev/null"
wait_for 20 bash -c "! xdotool search --onlyvisible --name '^Talvex\$' >/dev/null 2>&1"
restart_line=$(($(wc -l <"$work/talvex.log") + 1))
SPDLOG_LEVEL="error,talvex_lib=trace" TALVEX_TEST_SIGN_IN_WAIT_SECONDS=8 start "$program" >>"$work/talvex.log" 2>&1
talvex_pid=$last_pid
check "Talvex starts again with a wait of 8 s" wait_for 90 sign_in_view_since "$restart_line"
wait_for 30 main_shown
press_github
check "the program asked for the authorize page" wait_for 20 page_called get_oauth_url 5
check "Chromium shows the fifth return page" wait_for 60 pages_shown 5
check "Talvex says it waits for the browser" wait_for 20 talvex_says "Complete sign-in in your browser"
check "the wait ends with its words" wait_for 60 talvex_says "Sign-in request expired - please try again"
check "and the notice is gone" talvex_does_not_say "Complete sign-in in your browser"
check "nobody is signed in" signed_out
finish
