#!/usr/bin/env bash
# A real KDE viewer: Gwenview, under Xvfb (QT_QPA_PLATFORM=xcb), opens a
# corpus document with the project installed into a prefix of its own and
# QT_PLUGIN_PATH at that prefix's Qt 5 plugins; a screenshot of the screen
# must hold the picture pixel for pixel (Gwenview does not enlarge a
# picture smaller than its window, so it is shown at 100 %).  Then the
# same with the plugin left out: the check must fail, so that it is the
# plugin that shows the picture.  And a PNG named .mac still opens as the
# PNG it is.  The screenshots stay in WORKDIR: with-plugin.png,
# png-named-mac.png and without-plugin.png.
#
#   gwenview_test.sh BUILD_DIR PNTG_CONVERT PLUGIN_DIR DOCUMENT WORKDIR SANITIZED(0|1)
# PLUGIN_DIR is the Qt 5 plugin's folder relative to the prefix.
set -euo pipefail
build=$1
convert=$2
plugin_dir=$3
document=$4
work=$5
sanitized=$6
here=$(cd "$(dirname "$0")" && pwd)
desktop_tests=$here/../../desktop/tests
# The desktop tests' helpers: skip, need, fresh_home.
. "$desktop_tests/common.sh"

need gwenview Xvfb xwd xwdtopnm pamdepth pnmtopng dbus-run-session cmake /usr/bin/python3
[ "$sanitized" = 0 ] || skip "gwenview is not built with the sanitizer; the release build runs this test"
[ -f "$document" ] || skip "no document at $document"
fresh_home "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
[ -f "$prefix/$plugin_dir/libpntg.so" ] || {
  echo "FAIL: the install put no plugin at $prefix/$plugin_dir"
  exit 1
}
"$convert" -o "$work/picture.pbm" "$document"
cp "$document" "$work/picture.mac"
pnmtopng "$work/picture.pbm" >"$work/photo.mac" 2>/dev/null
# The prefix's MIME package types *.mac as image/x-macpaint, when the
# desktop folder was built; without it the system's *.pntg is used.
file=$work/picture.mac
if [ ! -f "$prefix/share/mime/packages/vs_pntg.xml" ]; then
  file=$work/picture.pntg
  mv "$work/picture.mac" "$file"
fi
export XDG_DATA_DIRS=$prefix/share:/usr/share

# view PLUGIN_PATH NAME SECONDS FILE: Gwenview shows FILE with Qt's plugins
# looked for in PLUGIN_PATH too (none when empty), its window 1500 x 1150,
# as on_screen (desktop/tests/common.sh) says.
view() {
  on_screen "$2" "$3" "$work/picture.pbm" env ${1:+QT_PLUGIN_PATH="$1"} QT_QPA_PLATFORM=xcb \
    gwenview -geometry 1500x1150+0+0 "$4"
}

plugins=$prefix/$(dirname "$plugin_dir")
failures=0
shown "gwenview with the plugin shows $(basename "$document")" "$plugins" with-plugin 40 "$file"

# A PNG named .mac: typed image/x-macpaint by its name, refused by the
# plugin by its content, and read by Qt's PNG reader.
shown "gwenview shows a PNG named .mac" "$plugins" png-named-mac 40 "$work/photo.mac"

# Qt's own plugins alone: the same check must not find the picture.
not_shown "gwenview without the plugin" "" without-plugin 15 "$file"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
