#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the installed tree
# (both package files must follow it), then builds a consumer against it with
# find_package and with pkg-config and runs both, and checks that the
# installed pntg-convert loads the library installed beside it.
# Arguments: BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER "C_FLAGS" SAMPLE
set -euo pipefail
build=$1 consumer=$2 cc=$3 flags=$4 sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/prefix"
prefix=$work/prefix
libdir=$(find "$prefix" -name 'libvs_pntg.so.1' -printf '%h\n' | head -1)
[ -n "$libdir" ] || fail "no libvs_pntg.so.1 installed"
for f in include/vs_pntg.h bin/pntg-convert; do [ -e "$prefix/$f" ] || fail "$f not installed"; done
for f in libvs_pntg.so pkgconfig/vs_pntg.pc cmake/vs_pntg/vs_pntgConfig.cmake \
  cmake/vs_pntg/vs_pntgConfigVersion.cmake cmake/vs_pntg/vs_pntgTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "$libdir/$f not installed"
done

# 1. find_package(vs_pntg)
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cfg.log" 2>&1 || { cat "$work/cfg.log"; fail "configure the consumer"; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the consumer"; }
out=$("$work/cmake-build/consumer") || fail "the find_package consumer failed: $out"
[ "$out" = "consumer: file id 1518, private area 1080 bytes" ] || fail "find_package consumer said: $out"

# 2. pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vs_pntg)" = "$(sed -n 's/.*PACKAGE_VERSION "\(.*\)".*/\1/p' "$libdir/cmake/vs_pntg/vs_pntgConfigVersion.cmake" | head -1)" ] ||
  fail "pkg-config and the CMake package disagree on the version"
# shellcheck disable=SC2046,SC2086
"$cc" $flags "$consumer/consumer.c" $(pkg-config --cflags --libs vs_pntg) -o "$work/pc-consumer" || fail "build with pkg-config"
out=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir vs_pntg) "$work/pc-consumer") || fail "the pkg-config consumer failed: $out"
[ "$out" = "consumer: file id 1518, private area 1080 bytes" ] || fail "pkg-config consumer said: $out"

# 3. the installed program finds the installed library, not the build tree's
loaded=$("$prefix/bin/pntg-convert" --info | sed -n 's/^filter: *//p')
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libvs_pntg.so.1")" ] || fail "installed pntg-convert loaded $loaded"
"$prefix/bin/pntg-convert" "$sample" -o "$work/sample.pbm"
macptopbm "$sample" 2>/dev/null | cmp -s - "$work/sample.pbm" || fail "installed pntg-convert differs from macptopbm"
echo "install test passed"
