#!/usr/bin/env bash
# A real thumbnail client: GNOME's thumbnail factory makes a thumbnail of a
# corpus document through the installed thumbnailer entry.  The factory
# runs thumbnailers in a sandbox that sees the system's directories alone,
# so the entry and the program it runs are installed into /usr/local for
# the test and removed afterwards.  Only files that are not there already
# are installed: when one is, the test is skipped and nothing is touched.
#
#   factory_test.sh BUILD_DIR CONFIGURED_PREFIX PACKAGE_XML CORPUS_DIR WORKDIR SANITIZED(0|1)
set -euo pipefail
build=$1
configured=$2
xml=$3
corpus=$4
work=$5
sanitized=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

corpus=$(corpus_or_sample "$corpus" "$work.corpus")
[ "$sanitized" = 0 ] || skip "the sandboxed thumbnailer runs the release build's program; the release build runs this test"
[ -w /usr/local ] || skip "/usr/local is not writable: the factory's sandbox sees only the system's directories"
need update-mime-database cmake bwrap
fresh_home "$work"
mime_db "$xml"

# What the thumbnailer needs, from an install staged in the work folder.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
files=()
# The filter under the library folder the build was configured with (lib,
# or a multiarch one such as lib/x86_64-linux-gnu).
while IFS= read -r f; do
  files+=("${f#"$stage"}")
done < <(find "$stage/usr/local/bin/pntg-convert" "$stage/usr/local/lib" -name 'libvs_pntg.so*' -o -name pntg-convert
  echo "$stage/usr/local/share/thumbnailers/vs_pntg.thumbnailer")
[ ${#files[@]} -ge 4 ] || {
  echo "FAIL the staged install lacks the program or the filter: ${files[*]}"
  exit 1
}
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then skip "$f is there already; the test replaces nothing"; fi
done
# The entry is written at install time: it names the program under the
# prefix installed into, whatever the build was configured for ($configured).
grep -qx 'Exec=/usr/local/bin/pntg-convert --size %s %i %o' "$stage/usr/local/share/thumbnailers/vs_pntg.thumbnailer" || {
  echo "FAIL the entry installed into /usr/local does not name /usr/local/bin/pntg-convert:"
  cat "$stage/usr/local/share/thumbnailers/vs_pntg.thumbnailer"
  exit 1
}

copied=()
made=()
remove() {
  local i
  for ((i = ${#copied[@]} - 1; i >= 0; i--)); do rm -f "${copied[i]}"; done
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir "${made[i]}" 2>/dev/null || true; done
}
on_exit remove

doc=$(ls -S "$corpus"/*.mac | tail -n 1)
cp "$doc" "$work/picture.mac"
w=$(((576 * 128 + 360) / 720))

# Without the entry the factory knows no thumbnailer for the type: the
# check below is then one of the entry.
if /usr/bin/python3 "$here/factory.py" "$work/picture.mac" "$w" 128 >"$work/before.log" 2>&1; then
  echo "FAIL the factory made a thumbnail before the entry was installed:"
  cat "$work/before.log"
  exit 1
elif grep -q '^SKIPPED' "$work/before.log"; then
  cat "$work/before.log"
  exit 77
fi

for f in "${files[@]}"; do
  dir=$(dirname "$f")
  missing=()
  while [ ! -d "$dir" ]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for d in "${missing[@]}"; do
    mkdir "$d"
    made+=("$d")
  done
  cp -P "$stage$f" "$f"
  copied+=("$f")
done

status=0
/usr/bin/python3 "$here/factory.py" "$work/picture.mac" "$w" 128 || status=$?
exit $status
