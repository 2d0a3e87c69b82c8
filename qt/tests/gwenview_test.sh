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

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# view PLUGIN_PATH NAME SECONDS FILE: Gwenview shows FILE with Qt's plugins
# looked for in PLUGIN_PATH too (none when empty), its window 1500 x 1150
# on a 1600 x 1200 screen; the screenshot goes to NAME.png.  Status 0 when
# the picture is on the screen within SECONDS, 1 when it is not, 2 when the
# check failed.
view() {
  local plugin_path=$1 name=$2 seconds=$3 file=$4 xvfb_pid viewer_pid found=1
  rm -f "$work/$name.display" "$work/$name.pid"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/$name.display" 2>"$work/$name.xvfb.log" &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  for _ in $(seq 100); do [ -s "$work/$name.display" ] && break; sleep 0.1; done
  [ -s "$work/$name.display" ] || skip "Xvfb did not start: $(head -c 300 "$work/$name.xvfb.log")"
  DISPLAY=:$(head -n 1 "$work/$name.display")
  export DISPLAY

  # shellcheck disable=SC2016 # the inner shell expands them
  env ${plugin_path:+QT_PLUGIN_PATH="$plugin_path"} QT_QPA_PLATFORM=xcb \
    dbus-run-session -- sh -c 'echo $$ >"$1"; exec gwenview -geometry 1500x1150+0+0 "$2"' sh \
    "$work/$name.pid" "$file" >"$work/$name.log" 2>&1 &
  pids+=($!)
  # Until the picture shows; a window without it is given the whole time,
  # so that a slow start is not taken for a failure.
  for _ in $(seq $((seconds * 2))); do
    sleep 0.5
    xwd -root -silent >"$work/$name.xwd"
    xwdtopnm "$work/$name.xwd" 2>/dev/null | pamdepth 255 >"$work/$name.ppm"
    found=0
    /usr/bin/python3 "$desktop_tests/find_picture.py" "$work/$name.ppm" "$work/picture.pbm" >"$work/$name.found" ||
      found=$?
    [ "$found" = 1 ] || break
  done
  pnmtopng "$work/$name.ppm" >"$work/$name.png" 2>/dev/null
  rm -f "$work/$name.ppm" "$work/$name.xwd"
  viewer_pid=$(cat "$work/$name.pid" 2>/dev/null || true)
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  return $found
}

plugins=$prefix/$(dirname "$plugin_dir")
failures=0
status=0
view "$plugins" with-plugin 40 "$file" || status=$?
if [ "$status" = 0 ]; then
  echo "ok   gwenview shows $(basename "$document"): $(cat "$work/with-plugin.found")"
else
  echo "FAIL gwenview with the plugin: $(cat "$work/with-plugin.found"); see $work/with-plugin.png and with-plugin.log"
  failures=$((failures + 1))
fi

# A PNG named .mac: typed image/x-macpaint by its name, refused by the
# plugin by its content, and read by Qt's PNG reader.
status=0
view "$plugins" png-named-mac 40 "$work/photo.mac" || status=$?
if [ "$status" = 0 ]; then
  echo "ok   gwenview shows a PNG named .mac: $(cat "$work/png-named-mac.found")"
else
  echo "FAIL gwenview with a PNG named .mac: $(cat "$work/png-named-mac.found"); see $work/png-named-mac.png"
  failures=$((failures + 1))
fi

# Qt's own plugins alone: the same check must not find the picture.
status=0
view "" without-plugin 15 "$file" || status=$?
if [ "$status" = 0 ]; then
  echo "FAIL gwenview showed the picture without the plugin: the check proves nothing"
  failures=$((failures + 1))
elif [ "$status" = 1 ]; then
  echo "ok   without the plugin the picture is not on the screen"
else
  echo "FAIL the screenshot without the plugin could not be checked"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
