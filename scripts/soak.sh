#!/usr/bin/env bash
# A soak of the real program in a private X server: push-to-talk dictations one after another,
# pressed and released through the X server and pasted into a real text window, with a probe
# preloaded that reports every GTK, GDK, WebKit or JavaScriptCore object released on a thread
# other than the main one.
#
#   scripts/soak.sh [--dictations N] [--burst N] [--delay MIN MAX] [--spinners K]
#                   [--program FILE] [--probe FILE] [--seed N]
#
#   --dictations N  dictations in a row (default 50): each holds the chord 1 to 1.5 s, and the
#                   stand-in recogniser answers after a delay with a text of that dictation's own;
#                   the second half run with K processes spinning on the processors
#   --burst N       quick presses before them (default 40): holds and gaps of 0.1 to 0.9 s, the
#                   recogniser answering in 200 ms
#   --delay MIN MAX the recogniser's delay in ms (default 5000 15000)
#   --spinners K    spinning processes in the second half (default 8, as scripts/stress.sh)
#   --program FILE  the program (default build/talvex; TALVEX_BUILD_DIR names another build)
#   --probe FILE    the probe's source (default shared/tools/offmain.c beside the checkout)
#   --seed N        the seed of the holds, gaps and delays (default: a random one, printed)
#
# Everything runs in a folder of its own under /tmp: the X server (a free display in 200-299),
# openbox, an old-style tray, a PulseAudio server with a null sink as the microphone, the
# program's HOME and XDG folders. A dictation counts when its text has reached the text window
# and its row is in the history. The last line is "soak: P of N pasted, R of N rows, L probe
# lines, program running|ended with status S"; the exit status is 0 only when every dictation was
# pasted and stored, the probe printed nothing and the program was still running at the end.
# Needs a default build (the program and tools/fake-whisper-cli) and the packages of
# scripts/packages/test.txt. Not part of scripts/test.sh: a run takes about ten minutes.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEX_BUILD_DIR:-build}

dictations=50 burst=40 min_delay=5000 max_delay=15000 spinners=8 seed=$((RANDOM * 32768 + RANDOM))
program=$root/$build/talvex
probe_source=$root/../shared/tools/offmain.c
while (($#)); do
  case $1 in
    --dictations) dictations=$2; shift 2 ;;
    --burst) burst=$2; shift 2 ;;
    --delay) min_delay=$2 max_delay=$3; shift 3 ;;
    --spinners) spinners=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --probe) probe_source=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "soak: unknown argument $1" >&2; exit 2 ;;
  esac
done
fake=$root/$build/tools/fake-whisper-cli/fake-whisper-cli
for file in "$program" "$fake" "$probe_source"; do
  [[ -e $file ]] || { echo "soak: $file is missing" >&2; exit 2; }
done
# The text window needs GTK's Python binding, which Debian's own python3 carries.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
RANDOM=$seed

dir=$(mktemp -d /tmp/talvex-soak.XXXXXX)
pids=()          # the helpers, ended in reverse order
program_pid=""   # the program's process group (setsid)
spinner_pids=()
passed=0
cleanup() {
  local pid
  for pid in "${spinner_pids[@]}"; do kill "$pid" 2>/dev/null; done
  [[ -n $program_pid ]] && kill -TERM -- "-$program_pid" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  if ((passed)); then
    rm -rf "$dir"
  else
    echo "soak: the logs (and a core, if the program left one) stay in $dir" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# until <seconds> <command...>: runs the command every 0.1 s until it succeeds; fails at the
# deadline.
until_true() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}
# A random number of milliseconds in [min, max].
between() { echo $(($1 + (RANDOM * 32768 + RANDOM) % ($2 - $1 + 1))); }
seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

# ---- the private session
# ours <display> <pid>: the server of that display is the one we started (its lock holds our pid).
ours() { [[ $(tr -d ' ' <"/tmp/.X$1-lock" 2>/dev/null) == "$2" ]] && xdpyinfo -display ":$1"; }
# A free display in 200-299: another server that takes the same number at the same moment wins
# its lock, and ours ends; then the next number is tried.
xvfb=""
for ((n = 200 + RANDOM % 100, tries = 0; tries < 100; n = 200 + (n - 199) % 100, tries++)); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  deadline=$((SECONDS + 20))
  until ours "$n" "$xvfb" >/dev/null 2>&1 || ! kill -0 "$xvfb" 2>/dev/null || ((SECONDS >= deadline)); do
    sleep 0.1
  done
  ours "$n" "$xvfb" >/dev/null 2>&1 && break
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
done
[[ -n $xvfb ]] || { echo "soak: no X server could start" >&2; exit 1; }
pids+=("$xvfb")
export DISPLAY=:$n
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_DATA_HOME=$dir/data
export XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
echo "soak: display $DISPLAY, folder $dir, seed $seed"

openbox >"$dir/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 >"$dir/trayer.log" 2>&1 &
pids+=($!)
pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=mic" >"$dir/pulse.log" 2>&1 &
pids+=($!)
until_true 20 pactl info || { echo "soak: PulseAudio did not start" >&2; exit 1; }
pactl set-default-source mic.monitor
# An idle null sink sleeps; a low-latency listener keeps its monitor streaming.
parec --latency-msec=10 --raw >/dev/null 2>&1 &
pids+=($!)

# ---- the stand-in recogniser and the paste target
talvex_data=$XDG_DATA_HOME/Talvex
mkdir -p "$talvex_data/whisper" "$talvex_data/models"
cp "$fake" "$talvex_data/whisper/whisper-cli"
touch "$talvex_data/models/ggml-base.en.bin"
answer() {  # answer <text> <delay ms>
  printf '{"text": " %s", "delay_ms": %d}\n' "$1" "$2" >"$talvex_data/whisper/fake-whisper.json.part"
  mv "$talvex_data/whisper/fake-whisper.json.part" "$talvex_data/whisper/fake-whisper.json"
}
answer "Burst." 200
gcc -O2 -shared -fPIC "$probe_source" -o "$dir/offmain.so" \
  $(pkg-config --cflags --libs gobject-2.0) -ldl -lpthread || exit 1

pasted=$dir/pasted.txt
"$python" "$root/scripts/soak-text-window.py" "Soak text" "$pasted" >"$dir/text-window.log" 2>&1 &
pids+=($!)
until_true 20 xdotool search --onlyvisible --name '^Soak text$' ||
  { echo "soak: the text window did not show" >&2; exit 1; }
text_window=$(xdotool search --onlyvisible --name '^Soak text$' | head -1)

# A crash leaves its core in the folder (for gdb "$program" core).
(
  cd "$dir" && ulimit -c unlimited &&
    exec setsid env SPDLOG_LEVEL=info LD_PRELOAD="$dir/offmain.so" "$program" >"$dir/talvex.out" 2>"$dir/talvex.err"
) &
program_pid=$!
until_true 60 xdotool search --onlyvisible --name '^Talvex$' ||
  { echo "soak: the program's window did not show" >&2; exit 1; }
alive() { kill -0 "$program_pid" 2>/dev/null; }
focus() { xdotool windowactivate --sync "$text_window" >/dev/null 2>&1; }
press() {  # press <hold ms>: the push-to-talk chord held, through the X server
  xdotool keydown ctrl+space
  sleep "$(seconds "$1")"
  xdotool keyup space ctrl
}
overlay_shown() { xdotool search --onlyvisible --name '^Recording$' >/dev/null 2>&1; }
rows() {
  "$python" - "$talvex_data/talvex.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=10)
print(db.execute("SELECT COUNT(*) FROM transcriptions WHERE text LIKE 'Soak dictation %'").fetchone()[0])
EOF
}

# The page listens for the chord once it has loaded: the first press that brings the overlay up
# says so. That one is a burst press like the others.
focus
ready=0
for ((try = 0; try < 60 && !ready; try++)); do
  xdotool keydown ctrl+space
  until_true 1 overlay_shown && ready=1
  xdotool keyup space ctrl
done
((ready)) || { echo "soak: the program never answered the chord" >&2; exit 1; }

# ---- the burst
start=$SECONDS
for ((i = 0; i < burst; i++)); do
  alive || break
  focus
  press "$(between 100 900)"
  sleep "$(seconds "$(between 100 900)")"
done
echo "soak: burst of $burst presses done in $((SECONDS - start)) s"

# ---- the dictations
for ((k = 1; k <= dictations; k++)); do
  alive || break
  if ((k == dictations / 2 + 1 && spinners > 0)); then
    for ((s = 0; s < spinners; s++)); do
      sh -c 'while :; do :; done' &
      spinner_pids+=($!)
    done
    echo "soak: $spinners spinning processes from dictation $k on"
  fi
  text="Soak dictation $k."
  delay=$(between "$min_delay" "$max_delay")
  answer "$text" "$delay"
  # The previous dictation's overlay closes a while after its paste; the next press waits.
  until_true 10 bash -c "! xdotool search --onlyvisible --name '^Recording$'"
  focus
  t0=$SECONDS
  press "$(between 1000 1500)"
  if ! until_true $((delay / 1000 + 30)) grep -qF "$text" "$pasted"; then
    echo "soak: dictation $k ($(seconds "$delay") s) was not pasted" >&2
  fi
  echo "soak: dictation $k, recogniser $(seconds "$delay") s, done in $((SECONDS - t0)) s"
done
for pid in "${spinner_pids[@]}"; do kill "$pid" 2>/dev/null; done
spinner_pids=()

# Each dictation's text exactly once in the window, its row in the history.
pastes=0
for ((k = 1; k <= dictations; k++)); do
  (($(grep -oF "Soak dictation $k." "$pasted" | wc -l) == 1)) && ((pastes++))
done
stored=$(rows 2>/dev/null || echo 0)
probe_lines=$(grep -c 'OFF-MAIN-UNREF' "$dir/talvex.err")
grep 'OFF-MAIN-UNREF' "$dir/talvex.err" | sort | uniq -c | sed 's/^/soak: probe: /'
if alive; then
  status=running
else
  wait "$program_pid"
  status="ended with status $?"
  program_pid=""
  echo "soak: the program's last words:" >&2
  tail -20 "$dir/talvex.err" >&2
fi
echo "soak: $pastes of $dictations pasted, $stored of $dictations rows, $probe_lines probe lines, program $status"
[[ $pastes == "$dictations" && $stored == "$dictations" && $probe_lines == 0 && $status == running ]] &&
  passed=1
((passed))
