#!/usr/bin/env bash
# Runs VUO-HDR and three peers from Debian packages on the same 3-frame 24 MP bracket
# (the bundled room bracket scaled up to 6000 x 4000) and prints each one's wall time,
# peak memory and the ratio to VUO-HDR.
#   VUO-HDR             alignment, ghost reduction, merge, local contrast, tone mapping, JPEG + EXIF
#   enfuse              exposure fusion only (no alignment)
#   align_image_stack   alignment only
#   luminance-hdr-cli   HDR merge and tone mapping
# Goal: VUO-HDR faster than enfuse on 8 threads, at most 64 bytes per pixel of peak memory.
# Usage: bench/peers.sh [path/to/VUO-HDR]   (default: build/VUO-HDR)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vuo=$(readlink -f "${1:-$here/build/VUO-HDR}")
[ -x "$vuo" ] || { echo "no console program at $vuo (build it first)"; exit 1; }

packages=(enfuse hugin-tools luminance-hdr imagemagick time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
magick=$(command -v convert-im6.q16 || echo /usr/bin/convert)

threads=8
pin=()
[ "$(nproc)" -gt "$threads" ] && pin=(taskset -c "0-$((threads - 1))")
export OMP_NUM_THREADS=$threads

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
width=6000
height=4000
for ev in -2 +0 +2; do
  # The EXIF of the source (exposure times) stays with the scaled copy.
  "$magick" "$here/resources/samples/room/room_$ev.jpg" -filter Lanczos -resize "${width}x${height}!" \
    -quality 92 "$work/big_$ev.jpg"
done
sources=("$work/big_-2.jpg" "$work/big_+0.jpg" "$work/big_+2.jpg")

# Runs one program; prints "seconds kilobytes" of its wall time and peak resident memory.
measure() {
  local log=$work/time.log
  /usr/bin/time -f '%e %M' -o "$log" "${pin[@]}" "$@" >"$work/out.log" 2>&1 || {
    echo "failed: $*" >&2; tail -5 "$work/out.log" >&2; echo "nan nan"; return; }
  tail -1 "$log"
}

cd "$work"
declare -A seconds kilobytes
run() {
  local name=$1; shift
  read -r s k < <(measure "$@")
  seconds[$name]=$s
  kilobytes[$name]=$k
}
run VUO-HDR "$vuo" -o "$work/vuo.jpg" "${sources[@]}"
run enfuse enfuse --compression=90 -o "$work/enfuse.jpg" "${sources[@]}"
run align_image_stack align_image_stack -a "$work/aligned_" "${sources[@]}"
run luminance-hdr-cli luminance-hdr-cli -o "$work/luminance.jpg" "${sources[@]}"

pixels=$((width * height))
printf '%-20s %10s %12s %14s %14s\n' program "wall (s)" "peak (MB)" "time / VUO-HDR" "mem / VUO-HDR"
for name in VUO-HDR enfuse align_image_stack luminance-hdr-cli; do
  awk -v n="$name" -v s="${seconds[$name]}" -v k="${kilobytes[$name]}" \
      -v vs="${seconds[VUO-HDR]}" -v vk="${kilobytes[VUO-HDR]}" 'BEGIN {
    printf "%-20s %10.2f %12.0f %14.2f %14.2f\n", n, s, k / 1024, (vs > 0 ? s / vs : 0), (vk > 0 ? k / vk : 0) }'
done
awk -v k="${kilobytes[VUO-HDR]}" -v p="$pixels" 'BEGIN {
  printf "VUO-HDR peak memory: %.1f bytes per pixel (goal: at most 64)\n", k * 1024 / p }'
awk -v v="${seconds[VUO-HDR]}" -v e="${seconds[enfuse]}" 'BEGIN {
  if (v < e) print "VUO-HDR is faster than enfuse (goal met)"; else print "VUO-HDR is not faster than enfuse (goal missed)" }'
