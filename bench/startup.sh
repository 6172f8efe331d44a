#!/usr/bin/env bash
# VUO-HDR Wenda's start-up figures, each program in a home, configuration,
# runtime and temporary folder of its own, on an X display (a virtual one
# when none is set):
#   1. "-q" against the console program on the same 24 MP bracket (the room
#      bracket enlarged to 6000 x 4000 as bench/peers.sh does), alternately;
#      goal: "-q" within the console program's time + 0.5 s.
#   2. a second start handing its list to the running first and ending;
#      goal: within 0.3 s.
#   3. start to the main window shown (its frame mapped);
#      goal: under 1 s on 8 threads, 2 s on 2.
# Usage: bench/startup.sh [build folder] [pairs]     THREADS=2 pins the
# programs to two cores (taskset -c 0,1); the default is 8 (0-7).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(readlink -f "${1:-$here/build}")
pairs=${2:-3}
console=$build/VUO-HDR
wenda=$build/VUO-HDR-Wenda
[ -x "$console" ] && [ -x "$wenda" ] || { echo "build VUO-HDR and VUO-HDR-Wenda in $build first"; exit 1; }
for tool in xdotool xvfb-run; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi
threads=${THREADS:-8}
if [ "$threads" = 2 ]; then pin=(taskset -c 0,1); else pin=(taskset -c "0-$((threads - 1))"); fi
magick=$(command -v convert-im6.q16 || echo /usr/bin/convert)

work=$(mktemp -d)
cleanup() {
  [ -n "${first:-}" ] && kill "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for ev in -2 +0 +2; do
  "$magick" "$here/resources/samples/room/room_$ev.jpg" -filter Lanczos -resize "6000x4000!" -quality 92 \
    "$work/big_$ev.jpg"
done
sources=("$work/big_-2.jpg" "$work/big_+0.jpg" "$work/big_+2.jpg")

# A fresh set of private folders; the variables go to the programs started after it.
private() {
  local home=$work/home-$1
  mkdir -p "$home/config" "$home/run" "$home/tmp"
  chmod 700 "$home/run"
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp
}
export QT_QPA_PLATFORM=xcb

seconds() { # runs the command; prints its wall time in seconds
  local start=$EPOCHREALTIME
  "$@" >"$work/out.log" 2>&1 || { echo "failed: $*" >&2; tail -3 "$work/out.log" >&2; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

# Runs the command; prints "wall cpu" seconds (cpu: user + system, which a
# loaded machine changes far less than the wall time).
wallAndCpu() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.log" "$@" >"$work/out.log" 2>&1 ||
    { echo "failed: $*" >&2; tail -3 "$work/out.log" >&2; }
  awk '{ printf "%.3f %.2f\n", $1, $2 + $3 }' "$work/time.log"
}

echo "load: $(uptime | sed 's/.*load average: //')   threads: $threads"
echo
echo "1. \"-q\" against the console program (goal: difference at most 0.5 s)"
private quiet
printf '%-6s %12s %12s %12s %14s %14s %12s\n' pair "console (s)" "-q (s)" "difference" "console CPU s" \
  "-q CPU s" "CPU diff"
diffs=()
cpudiffs=()
for ((i = 1; i <= pairs; i++)); do
  read -r c cc < <(wallAndCpu "${pin[@]}" "$console" -o "$work/console.jpg" "${sources[@]}")
  read -r q qc < <(wallAndCpu "${pin[@]}" "$wenda" -q -o "$work/quiet.jpg" "${sources[@]}")
  d=$(awk -v c="$c" -v q="$q" 'BEGIN { printf "%.3f", q - c }')
  dc=$(awk -v c="$cc" -v q="$qc" 'BEGIN { printf "%.2f", q - c }')
  diffs+=("$d")
  cpudiffs+=("$dc")
  printf '%-6s %12s %12s %12s %14s %14s %12s\n' "$i" "$c" "$q" "$d" "$cc" "$qc" "$dc"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf 'median difference: %s s wall, %s s CPU\n' "$(median "${diffs[@]}")" "$(median "${cpudiffs[@]}")"

echo
echo "2. a second start hands over and ends (goal: at most 0.3 s)"
private handover
"${pin[@]}" "$wenda" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 200); do
  [ -n "$(find "$XDG_RUNTIME_DIR" -type s 2>/dev/null)" ] && break
  sleep 0.05
done
sleep 1 # the first window settles
times=()
for ((i = 1; i <= 5 * pairs; i++)); do
  times+=("$(seconds "${pin[@]}" "$wenda")")
done
kill "$first"; wait "$first" 2>/dev/null || true; first=
printf 'second start: %s s (median of %d; all: %s)\n' \
  "$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
  "${#times[@]}" "${times[*]}"

echo
echo "3. start to the main window shown (goal: under 1 s on 8 threads, 2 s on 2)"
shown=()
for ((i = 0; i <= pairs; i++)); do
  # The first start of a home has no settings yet; the later ones are the usual case.
  private shown
  start=$EPOCHREALTIME
  "${pin[@]}" "$wenda" >"$work/shown.log" 2>&1 &
  first=$!
  until xdotool search --onlyvisible --pid "$first" >/dev/null 2>&1; do
    kill -0 "$first" 2>/dev/null || { echo "the program ended"; break; }
  done
  t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  kill "$first"; wait "$first" 2>/dev/null || true; first=
  if [ "$i" = 0 ]; then echo "first start of a new home: $t s"; else shown+=("$t"); fi
done
printf 'start to window shown: %s s (median of %d; all: %s)\n' \
  "$(printf '%s\n' "${shown[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
  "${#shown[@]}" "${shown[*]}"
