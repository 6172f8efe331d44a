#!/usr/bin/env bash
# `cmake --install` of a build into a temporary prefix, as a user installs it:
# the programs in bin, the desktop entry (valid) and the icons in share, the
# shipped files in share/vuo-hdr; then the prefix is moved elsewhere and the
# installed programs merge the bundled room bracket with no build folder in
# reach (none of its paths is in them).
# Usage: check-install.sh BUILD_DIR SOURCE_DIR      (exit 77: skipped)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
for program in VUO-HDR VUO-HDR-Wenda; do
  [ -x "$build/$program" ] || { echo "SKIP: $program not built"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/usr" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
prefix=$work/usr
id=vuo-hdr-wenda

# What goes where.
for program in VUO-HDR VUO-HDR-Wenda; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing"
done
entry=$prefix/share/applications/$id.desktop
[ -f "$entry" ] || fail "share/applications/$id.desktop missing"
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "icon ${size}x${size} missing"
  # The PNG's own size is the folder's.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "scalable icon missing"
for profile in sRGB.icc AdobeRGB.icc ProPhoto.icc; do
  [ -f "$prefix/share/vuo-hdr/iccprofiles/$profile" ] || fail "share/vuo-hdr/iccprofiles/$profile missing"
done

# The entry is valid, names the program and its icon.
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
else
  echo "note: desktop-file-validate not installed (desktop-file-utils): entry not validated"
fi
grep -qx "Exec=VUO-HDR-Wenda %F" "$entry" || fail "Exec"
grep -qx "Icon=$id" "$entry" || fail "Icon"

# No path of the build folder and no run path in the programs.
for program in VUO-HDR VUO-HDR-Wenda; do
  if grep -q -F "$build" "$prefix/bin/$program"; then fail "bin/$program holds the build folder's path"; fi
  if readelf -d "$prefix/bin/$program" | grep -q -E "RPATH|RUNPATH"; then fail "bin/$program has a run path"; fi
done

# Moved elsewhere and run from there, in folders of its own.
moved=$work/elsewhere/opt
mkdir -p "$work/elsewhere" "$work/home/config" "$work/home/run" "$work/home/tmp" "$work/sources"
chmod 700 "$work/home/run"
mv "$prefix" "$moved"
cp "$source"/resources/samples/room/*.jpg "$work/sources/"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work/home/tmp
export QT_QPA_PLATFORM=offscreen
cd "$work"
sources=("$work"/sources/*.jpg)
"$moved/bin/VUO-HDR" -srgb -o "$work/console.jpg" "${sources[@]}" >"$work/console.log" 2>&1 ||
  { cat "$work/console.log"; fail "the installed console program did not merge the room bracket"; }
[ -s "$work/console.jpg" ] || fail "no picture from the console program"
if grep -q -v -E '^[A-Za-z ]+\.*\[OK\]$' "$work/console.log"; then
  cat "$work/console.log"; fail "the console program said more than its stage lines"
fi
# The picture carries the sRGB profile read from the installed data folder:
# without that folder the program has none to embed.
grep -q -a "ICC_PROFILE" "$work/console.jpg" || fail "no colour profile in the picture"
mv "$moved/share/vuo-hdr" "$work/away"
"$moved/bin/VUO-HDR" -srgb -o "$work/without.jpg" "${sources[@]}" >"$work/without.log" 2>&1 || true
mv "$work/away" "$moved/share/vuo-hdr"
if [ -s "$work/without.jpg" ] && cmp -s "$work/console.jpg" "$work/without.jpg"; then
  fail "the picture is the same without the installed profiles: they were not read"
fi
"$moved/bin/VUO-HDR-Wenda" -q -o "$work/quiet.jpg" "${sources[@]}" >"$work/quiet.log" 2>&1 ||
  { cat "$work/quiet.log"; fail "the installed GUI program's -q did not merge the room bracket"; }
[ -s "$work/quiet.jpg" ] || fail "no picture from the GUI program"
echo "installed, moved and run: $(ls "$moved/bin" | tr '\n' ' ')"
