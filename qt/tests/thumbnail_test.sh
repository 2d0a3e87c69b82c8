#!/usr/bin/env bash
# KDE's thumbnailer, headless: kio-extras' thumbnail worker, asked through
# KIO::PreviewJob (thumbnail_check) as Dolphin asks it, with the project
# installed into a prefix of its own and QT_PLUGIN_PATH at that prefix's
# Qt 5 plugins.  The preview of a MacPaint document must be the preview of
# the same picture as a PNG (pntg-convert's), pixel for pixel: the same
# thumbnailer scales both.  Without the plugin the MacPaint preview fails.
#
#   thumbnail_test.sh THUMBNAIL_CHECK BUILD_DIR PNTG_CONVERT PLUGIN_DIR CORPUS_DIR WORKDIR SANITIZED(0|1)
set -euo pipefail
check=$1
build=$2
convert=$3
plugin_dir=$4
corpus=$5
work=$6
sanitized=$7
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../desktop/tests/common.sh"

need dbus-run-session cmake
[ -f /usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/thumbcreator/imagethumbnail.so ] ||
  [ -n "$(find /usr/lib -path '*kf5/thumbcreator/imagethumbnail.so' -print -quit 2>/dev/null)" ] ||
  skip "kio-extras' image thumbnailer is not installed (scripts/deps.sh installs it)"
[ "$sanitized" = 0 ] || skip "the thumbnail worker is not built with the sanitizer; the release build runs this test"
corpus=$(corpus_or_sample "$corpus" "$work.corpus")
fresh_home "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
export XDG_DATA_DIRS=$prefix/share:/usr/share QT_QPA_PLATFORM=offscreen
# The worker forked by the job itself, with exactly this environment, not
# started by a klauncher that D-Bus may have started with another.
export KDE_FORK_SLAVES=1

# Every document beside its PNG; the MacPaint files keep their .mac name,
# so the file manager's type is image/x-macpaint (from the prefix's MIME
# package when the desktop folder was built, else *.pntg of the system's).
mkdir -p "$work/files"
ext=mac
[ -f "$prefix/share/mime/packages/vs_pntg.xml" ] || ext=pntg
files=()
for doc in "$corpus"/*.mac; do
  stem=$(basename "$doc" .mac)
  cp "$doc" "$work/files/$stem.$ext"
  "$convert" -o "$work/files/$stem.png" "$doc"
  files+=("$work/files/$stem.$ext" "$work/files/$stem.png")
done

failures=0
# previews OUT [QT_PLUGIN_PATH]: every file's line into OUT.
previews() {
  rm -rf "$XDG_CACHE_HOME/thumbnails"
  env ${2:+QT_PLUGIN_PATH="$2"} dbus-run-session -- "$check" 128 "${files[@]}" >"$1" 2>"$1.log" || {
    echo "FAIL the preview job did not end; see $1.log"
    failures=$((failures + 1))
  }
}

previews "$work/with-plugin" "$prefix/$(dirname "$plugin_dir")"
for doc in "$corpus"/*.mac; do
  stem=$(basename "$doc" .mac)
  mac=$(sed -n "s|^$work/files/$stem.$ext ||p" "$work/with-plugin")
  png=$(sed -n "s|^$work/files/$stem.png ||p" "$work/with-plugin")
  if [ -z "$png" ] || [ "$png" = failed ]; then
    echo "FAIL $stem.png: no preview (${png:-none}); see $work/with-plugin.log"
    failures=$((failures + 1))
  elif [ "$mac" = "$png" ]; then
    echo "ok   $stem.$ext: the preview is the PNG's (${mac%% *})"
  else
    echo "FAIL $stem.$ext: the preview \"${mac:-none}\", the PNG's \"$png\""
    failures=$((failures + 1))
  fi
done

# Qt's plugins alone: no preview of a MacPaint document.
previews "$work/without-plugin"
if grep -q "\.$ext failed\$" "$work/without-plugin" && ! grep -q "\.$ext [0-9]" "$work/without-plugin"; then
  echo "ok   without the plugin no MacPaint document has a preview"
else
  echo "FAIL without the plugin: $(grep "\.$ext " "$work/without-plugin" | head -n 3)"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  # What KIO said, for a reader of CI's output who cannot open the log.
  grep -i "kio" "$work/with-plugin.log" | sort | uniq -c | sort -rn | head -n 5 | sed 's/^/     with-plugin.log: /' || true
  echo "$failures failures"
  exit 1
fi
