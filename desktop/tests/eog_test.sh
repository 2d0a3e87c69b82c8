#!/usr/bin/env bash
# A real viewer: Eye of GNOME, under Xvfb, opens examples/sample.mac with
# the project installed into a prefix of its own; a screenshot of the
# screen must hold the picture pixel for pixel.  Then the same, with the
# loader left out of gdk-pixbuf's cache: the check must fail, so that it
# is the loader that shows the picture.  And a PNG named .mac still opens.
# The screenshots stay in WORKDIR: with-loader.png, png-named-mac.png and
# without-loader.png.
#
#   eog_test.sh BUILD_DIR PNTG_CONVERT QUERY_LOADERS SAMPLE WORKDIR SANITIZED(0|1)
set -euo pipefail
build=$1
convert=$2
query=$3
sample=$4
work=$5
sanitized=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

need eog Xvfb xwd xwdtopnm pamdepth pnmtopng dbus-run-session cmake pkg-config
[ "$sanitized" = 0 ] || skip "eog is not built with the sanitizer; the release build runs this test"
fresh_home "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
relative=${moduledir#"$(pkg-config --variable=prefix gdk-pixbuf-2.0)"/}
cache=$prefix/$(dirname "$relative")/loaders.cache
grep -q 'image/x-macpaint' "$cache" || {
  echo "FAIL: the install wrote no loader cache with the module at $cache"
  exit 1
}
"$convert" -o "$work/sample.pbm" "$sample"
cp "$sample" "$work/sample.mac"

# Each run has an X server of its own (its number chosen by the server),
# so nothing of the first run is left on the screen of the second.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
on_exit cleanup

# view CACHE NAME SECONDS [FILE]: eog shows FILE (the sample) with
# gdk-pixbuf reading CACHE, as on_screen (common.sh) says.
view() {
  on_screen "$2" "$3" "$work/sample.pbm" env GDK_PIXBUF_MODULE_FILE="$1" XDG_DATA_DIRS="$prefix/share:/usr/share" \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 eog "${4:-$work/sample.mac}"
}

failures=0
status=0
view "$cache" with-loader 30 || status=$?
if [ "$status" = 0 ]; then
  echo "ok   eog shows the picture: $(cat "$work/with-loader.found")"
else
  echo "FAIL eog with the loader: $(cat "$work/with-loader.found"); see $work/with-loader.png and with-loader.log"
  failures=$((failures + 1))
fi

# A PNG named .mac: GIO calls it image/x-macpaint by its name, eog asks for
# that type's loader, and the loader hands the file on to the PNG loader.
pnmtopng "$work/sample.pbm" >"$work/photo.mac" 2>/dev/null
status=0
view "$cache" png-named-mac 30 "$work/photo.mac" || status=$?
if [ "$status" = 0 ]; then
  echo "ok   eog shows a PNG named .mac: $(cat "$work/png-named-mac.found")"
else
  echo "FAIL eog with a PNG named .mac: $(cat "$work/png-named-mac.found"); see $work/png-named-mac.png"
  failures=$((failures + 1))
fi

# The system's loaders alone: the same check must not find the picture.
loader_cache "$query" "" "$work/system.cache"
status=0
view "$work/system.cache" without-loader 15 || status=$?
if [ "$status" = 0 ]; then
  echo "FAIL eog showed the picture without the loader: the check proves nothing"
  failures=$((failures + 1))
elif [ "$status" = 1 ]; then
  echo "ok   without the loader the picture is not on the screen"
else
  echo "FAIL the screenshot without the loader could not be checked"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
