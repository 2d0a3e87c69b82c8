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

# view CACHE NAME SECONDS [FILE]: eog shows FILE (the sample) with
# gdk-pixbuf reading CACHE, as on_screen (common.sh) says: each run on an X
# server of its own, so nothing of one is left on the screen of the next.
view() {
  on_screen "$2" "$3" "$work/sample.pbm" env GDK_PIXBUF_MODULE_FILE="$1" XDG_DATA_DIRS="$prefix/share:/usr/share" \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 eog "${4:-$work/sample.mac}"
}

failures=0
shown "eog with the loader shows the picture" "$cache" with-loader 30

# A PNG named .mac: GIO calls it image/x-macpaint by its name, eog asks for
# that type's loader, and the loader hands the file on to the PNG loader.
pnmtopng "$work/sample.pbm" >"$work/photo.mac" 2>/dev/null
shown "eog shows a PNG named .mac" "$cache" png-named-mac 30 "$work/photo.mac"

# The system's loaders alone: the same check must not find the picture.
loader_cache "$query" "" "$work/system.cache"
not_shown "eog without the loader" "$work/system.cache" without-loader 15

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
