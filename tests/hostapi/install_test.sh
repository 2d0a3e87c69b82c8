#!/usr/bin/env bash
# 1. The README's own order on a fresh clone: `bash scripts/run.sh`, then
#    `cmake --install build/release --prefix P`.  The prefix must hold
#    everything the README lists, and the block of settings the install
#    prints, pasted into a shell, must be all that shell needs: the program
#    converts, Python imports the package from P, gdk-pixbuf reads through
#    P's loader and GIO knows the MIME type (and does not without the block).
# 2. The build tree installed into a temporary prefix and moved, both
#    libraries' package files following it: a consumer of the host core
#    built against it, once with find_package and once with pkg-config,
#    each reading the sample with the filter installed beside the core, to
#    the same picture as macptopbm; a consumer of the filter itself, built
#    both ways, calling its routines directly; and the installed
#    pntg-convert loading the filter installed beside it, however it is
#    started.
# Arguments: BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER "C_FLAGS" SAMPLE FILTER_CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1 consumer=$2 cc=$3 flags=$4 sample=$5 filter_consumer=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

# The first set byte of the peer's picture, to compare with the consumers'.
first=$(macptopbm "$sample" 2>/dev/null | tail -c 51840 | od -An -v -tu1 -w1 | awk '$1 != 0 && f == "" { f = NR - 1 } END { print f }')
[ -n "$first" ] || fail "macptopbm did not read the sample"

# ------------------------------------------------ 1. the README's commands
if [ -n "${PNTG_SKIP_CLONE:-}" ]; then
  echo "note: PNTG_SKIP_CLONE is set: the README's commands are not tried on a fresh clone"
elif ! git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null; then
  echo "note: $source_dir is not a git checkout: the README's commands are not tried on a fresh clone"
else
  clone=$work/clone P=$work/P
  git clone -q "$source_dir" "$clone" || fail "git clone $source_dir"
  (cd "$clone" && JOBS=${JOBS:-4} bash scripts/run.sh) >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "bash scripts/run.sh"; }
  (cd "$clone" && cmake --install build/release --prefix "$P") >"$work/readme-install.log" 2>&1 ||
    { cat "$work/readme-install.log"; fail "cmake --install build/release --prefix P after run.sh"; }
  for f in bin/pntg-convert include/pntg_host.h include/vs_pntg.h; do
    [ -e "$P/$f" ] || fail "run.sh then install: no $f"
  done
  # Every library the pkg-config files name is there.
  for pc in vs_pntg pntg_host; do
    lib=$(PKG_CONFIG_PATH=$(dirname "$(find "$P" -name "$pc.pc" | head -1)") pkg-config --variable=libdir "$pc")
    [ -e "$lib/lib$pc.so" ] || fail "$pc.pc names $lib, which holds no lib$pc.so"
  done
  "$P/bin/pntg-convert" "$sample" -o "$work/readme.pbm" || fail "the installed pntg-convert"
  cmp -s <(macptopbm "$sample" 2>/dev/null | tail -c 51840) <(tail -c 51840 "$work/readme.pbm") ||
    fail "the installed pntg-convert's picture differs from macptopbm's"

  # The block the install printed, exactly as a user would paste it.
  sed -n '/^export /p' "$work/readme-install.log" >"$work/paste.sh"
  thumbnailer=$(find "$P" -name vs_pntg.thumbnailer | head -1)
  if [ -n "$thumbnailer" ]; then
    grep -qx "Exec=$P/bin/pntg-convert --size %s %i %o" "$thumbnailer" ||
      fail "the thumbnailer entry does not name $P/bin/pntg-convert: $(cat "$thumbnailer")"
    for v in GDK_PIXBUF_MODULE_FILE XDG_DATA_DIRS; do
      grep -q "^export $v=" "$work/paste.sh" || { cat "$work/readme-install.log"; fail "the install printed no $v"; }
    done
  fi
  # Under a prefix with a space in it, the entry's Exec still names the program.
  if [ -n "$thumbnailer" ] && /usr/bin/python3 -c 'import gi' 2>/dev/null; then
    (cd "$clone" && cmake --install build/release --prefix "$work/with space") >"$work/space.log" 2>&1 ||
      { cat "$work/space.log"; fail "cmake --install into a prefix with a space"; }
    /usr/bin/python3 - "$work/with space" <<'PY' || fail "the entry under a prefix with a space"
import sys, gi
gi.require_version("GLib", "2.0")
from gi.repository import GLib
entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1] + "/share/thumbnailers/vs_pntg.thumbnailer", GLib.KeyFileFlags.NONE)
argv = GLib.shell_parse_argv(entry.get_string("Thumbnailer Entry", "Exec"))[1]
program = sys.argv[1] + "/bin/pntg-convert"
assert argv == [program, "--size", "%s", "%i", "%o"], argv
assert entry.get_string("Thumbnailer Entry", "TryExec") == program
PY
  fi
  session() { # session PASTE COMMAND...: COMMAND in a clean session with PASTE pasted first
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
      XDG_DATA_DIRS=/usr/share bash -c '. "$1"; shift; "$@"' - "$@"
  }
  mkdir -p "$work/home"
  : >"$work/nothing.sh"
  cp "$sample" "$work/picture.mac"
  if [ -x /usr/bin/python3 ] && [ -d "$P/lib/python3" ]; then
    session "$work/paste.sh" /usr/bin/python3 -c 'import sys, vs_pntg
assert vs_pntg._lib.library_path.startswith(sys.argv[2]), vs_pntg._lib.library_path
vs_pntg.decode(sys.argv[1])' "$sample" "$P/" || fail "Python in the pasted session"
    if [ -n "$thumbnailer" ] && /usr/bin/python3 -c 'import gi' 2>/dev/null; then
      gio='import sys, gi
gi.require_version("Gio", "2.0"); gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gio, GdkPixbuf
info = Gio.File.new_for_path(sys.argv[1]).query_info("standard::content-type", 0, None)
print(info.get_content_type())
pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print(pixbuf.get_width(), pixbuf.get_height())'
      got=$(session "$work/paste.sh" /usr/bin/python3 -c "$gio" "$work/picture.mac" 2>&1) || true
      [ "$got" = "image/x-macpaint
576 720" ] || fail "GIO and gdk-pixbuf in the pasted session: $got"
      got=$(session "$work/nothing.sh" /usr/bin/python3 -c "$gio" "$work/picture.mac" 2>&1) || true
      [ "$got" != "image/x-macpaint
576 720" ] || fail "without the pasted block GIO and gdk-pixbuf read the picture as well: the check tells nothing"
    fi
  fi
  echo "ok   the README's commands on a fresh clone"
fi

# ------------------------------------------------ 2. the build tree's install

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/prefix"
prefix=$work/prefix
libdir=$(find "$prefix" -name 'libpntg_host.so.1' -printf '%h\n' | head -1)
[ -n "$libdir" ] || fail "no libpntg_host.so.1 installed"
for f in include/pntg_host.h include/vs_pntg.h bin/pntg-convert; do [ -e "$prefix/$f" ] || fail "$f not installed"; done
for f in libvs_pntg.so.1 libvs_pntg.so libpntg_host.so pkgconfig/pntg_host.pc pkgconfig/vs_pntg.pc \
  cmake/vs_pntg/vs_pntgConfig.cmake cmake/vs_pntg/vs_pntgConfigVersion.cmake cmake/vs_pntg/vs_pntgTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "$libdir/$f not installed"
done

check() {  # what the consumer printed: the filter's place, then the byte
  local out=$1
  [ "$(realpath "$(sed -n 1p <<<"$out")")" = "$(realpath "$libdir/libvs_pntg.so.1")" ] ||
    fail "the consumer loaded $(sed -n 1p <<<"$out"), not the filter beside the core"
  [ "$(sed -n 2p <<<"$out")" = "$first" ] || fail "the consumer's picture begins at byte $(sed -n 2p <<<"$out"), not $first"
}

# 1. find_package(vs_pntg): the target vs_pntg::pntg_host
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cfg.log" 2>&1 || { cat "$work/cfg.log"; fail "configure the consumer"; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the consumer"; }
check "$("$work/cmake-build/consumer" "$sample")"

# 2. pkg-config pntg_host
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cc" $flags "$consumer/consumer.c" $(pkg-config --cflags --libs pntg_host) -o "$work/pc-consumer" || fail "build with pkg-config"
check "$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir pntg_host) "$work/pc-consumer" "$sample")"

# 3. The filter's own consumer: find_package(vs_pntg), the target vs_pntg::vs_pntg
want="consumer: file id 1518, private area 1080 bytes"
cmake -S "$filter_consumer" -B "$work/filter-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/fcfg.log" 2>&1 || { cat "$work/fcfg.log"; fail "configure the filter's consumer"; }
cmake --build "$work/filter-build" >"$work/fbuild.log" 2>&1 || { cat "$work/fbuild.log"; fail "build the filter's consumer"; }
out=$("$work/filter-build/consumer") || fail "the filter's find_package consumer failed: $out"
[ "$out" = "$want" ] || fail "the filter's find_package consumer said: $out"

# 4. and pkg-config vs_pntg, whose version is the CMake package's
[ "$(pkg-config --modversion vs_pntg)" = "$(sed -n 's/.*PACKAGE_VERSION "\(.*\)".*/\1/p' "$libdir/cmake/vs_pntg/vs_pntgConfigVersion.cmake" | head -1)" ] ||
  fail "pkg-config and the CMake package disagree on the version"
# shellcheck disable=SC2046,SC2086
"$cc" $flags "$filter_consumer/consumer.c" $(pkg-config --cflags --libs vs_pntg) -o "$work/pc-filter-consumer" || fail "build the filter's consumer with pkg-config"
out=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir vs_pntg) "$work/pc-filter-consumer") || fail "the filter's pkg-config consumer failed: $out"
[ "$out" = "$want" ] || fail "the filter's pkg-config consumer said: $out"

# 5. The installed program finds the installed filter, not the build tree's:
#    by its path, and found on PATH from another folder under a name that
#    says nothing of where it lies (the core looks beside the program itself).
loaded=$("$prefix/bin/pntg-convert" --info | sed -n 's/^filter: *//p')
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libvs_pntg.so.1")" ] || fail "installed pntg-convert loaded $loaded"
loaded=$(cd "$work" && PATH="$prefix/bin:$PATH" bash -c 'exec -a pntg pntg-convert --info' | sed -n 's/^filter: *//p')
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libvs_pntg.so.1")" ] || fail "pntg-convert started from PATH loaded $loaded"
"$prefix/bin/pntg-convert" "$sample" -o "$work/sample.pbm"
macptopbm "$sample" 2>/dev/null | cmp -s - "$work/sample.pbm" || fail "installed pntg-convert differs from macptopbm"
echo "install test passed"
