#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and moves it, then builds
# a consumer of the host core against it, once with find_package and once
# with pkg-config, and checks that each reads the sample with the filter
# installed beside the core, to the same picture as macptopbm.
# Arguments: BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER "C_FLAGS" SAMPLE
set -euo pipefail
build=$1 consumer=$2 cc=$3 flags=$4 sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/prefix"
prefix=$work/prefix
libdir=$(find "$prefix" -name 'libpntg_host.so.1' -printf '%h\n' | head -1)
[ -n "$libdir" ] || fail "no libpntg_host.so.1 installed"
[ -e "$prefix/include/pntg_host.h" ] || fail "pntg_host.h not installed"
for f in libvs_pntg.so.1 libpntg_host.so pkgconfig/pntg_host.pc cmake/vs_pntg/vs_pntgTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "$libdir/$f not installed"
done

# The first set byte of the peer's picture, to compare with the consumer's.
first=$(macptopbm "$sample" 2>/dev/null | tail -c 51840 | od -An -v -tu1 -w1 | awk '$1 != 0 && f == "" { f = NR - 1 } END { print f }')
[ -n "$first" ] || fail "macptopbm did not read the sample"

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
echo "host core install test passed"
