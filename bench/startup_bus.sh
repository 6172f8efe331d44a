#!/usr/bin/env bash
# What the session bus costs VUO-HDR Wenda at start and in "-q": the time from
# start to the main window shown (its frame mapped) and of a "-q" merge of the
# room bracket (whose progress goes to the bus), each with a private session
# bus (dbus-run-session), with an address nobody listens at, with no address
# at all, with a bus that takes connections and never answers, one that sends
# a line of garbage at once, and one that answers the handshake and Hello and
# then no call (a row longer than 60 s is cut there and shown as "hang");
# alternately, in folders of its own, on an X display (a virtual one when none
# is set). A second program (e.g. a build from before
# the taskbar progress) runs the same rows for comparison.
# Usage: bench/startup_bus.sh [build folder] [rounds] [other VUO-HDR-Wenda]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(readlink -f "${1:-$here/build}")
rounds=${2:-7}
other=${3:-}
wenda=$build/VUO-HDR-Wenda
[ -x "$wenda" ] || { echo "build VUO-HDR-Wenda in $build first"; exit 1; }
for tool in xdotool xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
private() {
  local home=$work/home-$1
  rm -rf "$home"
  mkdir -p "$home/config" "$home/run" "$home/tmp"
  chmod 700 "$home/run"
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp
}

# Prints the seconds from start to the first visible window of the program.
shownTime() {
  local program=$1 start pid t
  start=$EPOCHREALTIME
  "$program" >"$work/shown.log" 2>&1 &
  pid=$!
  t=
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; break; }
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a > 60) }' && { t=hang; break; }
  done
  [ -n "$t" ] || t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$t"
}
quietTime() {
  local program=$1 start
  start=$EPOCHREALTIME
  timeout -k 5 60 "$program" -q -o "$work/quiet.jpg" "$here"/resources/samples/room/*.jpg >"$work/quiet.log" 2>&1
  case $? in
    0) awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }' ;;
    124 | 137) echo hang ;;
    *) echo "failed" >&2; tail -3 "$work/quiet.log" >&2; echo failed ;;
  esac
}
export -f shownTime quietTime private
export work here

# One measurement of a kind ("shown" or "quiet") under a bus setting.
measure() { # kind bus program
  local kind=$1 bus=$2 program=$3
  private "$kind-$bus"
  case $bus in
    private) dbus-run-session -- bash -c "${kind}Time '$program'" 2>/dev/null ;;
    dead) DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus bash -c "${kind}Time '$program'" ;;
    none) env -u DBUS_SESSION_BUS_ADDRESS bash -c "${kind}Time '$program'" ;;
    silent | garbage | hello) DBUS_SESSION_BUS_ADDRESS=unix:path=$work/$bus-bus bash -c "${kind}Time '$program'" ;;
  esac
}
# Buses that answer wrongly: "silent" takes every connection and never says
# a word, "garbage" sends a line that is no handshake, "hello" answers the
# handshake and Hello and no call after it.
busPids=()
for bus in silent garbage hello; do
  python3 -c 'import socket, struct, sys, threading
mode, path = sys.argv[1:3]
def serve(c):
    if mode == "garbage":
        c.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
    if mode != "hello":
        return
    data = b""
    while b"BEGIN\r\n" not in data:
        more = c.recv(4096)
        if not more:
            return
        before = data.count(b"\r\n")
        data += more
        for line in data.split(b"\r\n")[before:-1]:
            c.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n" if line.lstrip(b"\0").startswith(b"AUTH")
                      else b"" if line == b"BEGIN" else b"ERROR\r\n")
    data = data[data.index(b"BEGIN\r\n") + 7:]
    while len(data) < 12:
        more = c.recv(4096)
        if not more:
            return
        data += more
    serial = struct.unpack("<I", data[8:12])[0]
    name = b":1.1"
    body = struct.pack("<I", len(name)) + name + b"\0"
    fields = b"\x05\x01u\x00" + struct.pack("<I", serial) + b"\x08\x01g\x00\x01s\x00"
    header = b"l\x02\x00\x01" + struct.pack("<III", len(body), 1, len(fields)) + fields
    c.sendall(header + b"\0" * (-len(header) % 8) + body)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(64)
held = []
while True:
    c = s.accept()[0]
    held.append(c)
    threading.Thread(target=serve, args=(c,), daemon=True).start()' "$bus" "$work/$bus-bus" &
  busPids+=($!)
done
trap 'kill "${busPids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
# The median, a hang counting as longer than any time.
median() { printf '%s\n' "$@" | sed 's/^hang$/1e99/' | sort -g |
  awk '{ a[NR] = $1 } END { m = a[int((NR + 1) / 2)]; print (m == "1e99" ? "hang" : m) }'; }

programs=("$wenda")
[ -n "$other" ] && programs+=("$(readlink -f "$other")")
echo "load: $(uptime | sed 's/.*load average: //')   rounds: $rounds"
for kind in shown quiet; do
  echo
  [ "$kind" = shown ] && echo "start to the main window shown (s), median of $rounds" ||
    echo "\"-q\" merge of the room bracket (s), median of $rounds"
  printf '%-60s %10s %10s %10s %10s %10s %10s\n' program "private" "dead" "none" "silent" "garbage" "hello"
  for program in "${programs[@]}"; do
    declare -A all=()
    for ((i = 0; i < rounds; i++)); do
      for bus in private dead none silent garbage hello; do
        all[$bus]="${all[$bus]:-} $(measure "$kind" "$bus" "$program")"
      done
    done
    printf '%-60s %10s %10s %10s %10s %10s %10s\n' "$program" "$(median ${all[private]})" "$(median ${all[dead]})" \
      "$(median ${all[none]})" "$(median ${all[silent]})" "$(median ${all[garbage]})" "$(median ${all[hello]})"
    unset all
  done
done
