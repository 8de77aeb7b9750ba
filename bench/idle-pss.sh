#!/usr/bin/env bash
# Idle memory of program builds side by side: each given program is started in turns on a data
# folder of its own (a new one every run), and 10 s after its start the PSS of its process tree
# (the program and its web processes) is summed from smaps_rollup, with the program's own process
# apart. Prints per program the median and range over the rounds.
#
#   xvfb-run -a bash bench/idle-pss.sh ROUNDS PROGRAM...
set -euo pipefail
rounds=$1
shift
work=$(mktemp -d)
group=""
cleanup() {
  [[ -z "$group" ]] || kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Summed Pss and Pss_Anon (kB) of the processes in process group $1; then the first process's
# own Pss and Pss_Anon.
group_pss() {
  local total=0 anon=0 own=0 own_anon=0 pid pss pss_anon
  for pid in $(ps -e -o pid=,pgid= | awk -v g="$1" '$2 == g {print $1}'); do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    total=$((total + ${pss:-0}))
    pss_anon=$(awk '/^Pss_Anon:/ {print $2}' "/proc/$pid/smaps_rollup")
    anon=$((anon + ${pss_anon:-0}))
    [[ "$pid" != "$1" ]] || { own=${pss:-0}; own_anon=${pss_anon:-0}; }
  done
  echo "$total $anon $own $own_anon"
}

declare -A figures=()
for round in $(seq "$rounds"); do
  i=0
  for program in "$@"; do
    home="$work/$i-$round"
    mkdir -p "$home"/{data,config,cache,runtime}
    chmod 700 "$home/runtime"
    start=$EPOCHREALTIME
    setsid env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
      XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
      WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
      "$program" >/dev/null 2>&1 &
    group=$!
    # The figure is taken 10 s after the start, as the start-up bench takes its own.
    while (( $(echo "$EPOCHREALTIME - $start < 10" | bc) )); do sleep 0.2; done
    figures[$i]+="$(group_pss "$group");"
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
    group=""
    i=$((i + 1))
  done
done

median() { sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; printf "%.1f [%.1f-%.1f]", m/1024, v[1]/1024, v[NR]/1024}'; }
i=0
for program in "$@"; do
  rows=$(tr ';' '\n' <<<"${figures[$i]}" | sed '/^$/d')
  echo "$program: tree PSS $(awk '{print $1}' <<<"$rows" | median) MB," \
    "of it anonymous $(awk '{print $2}' <<<"$rows" | median) MB," \
    "program's own $(awk '{print $3}' <<<"$rows" | median) MB," \
    "of it anonymous $(awk '{print $4}' <<<"$rows" | median) MB ($rounds rounds)"
  i=$((i + 1))
done
