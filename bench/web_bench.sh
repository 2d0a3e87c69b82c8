#!/usr/bin/env bash
# The WebAssembly module against the native core, side by side in one run:
# builds the module (web/build.sh OUT), the native timing program from the
# same sources with the flags web/test.sh gives it (g++ -O3 -DNDEBUG, the
# x86-64 kernels chosen at run time), and the sample as BinHex 4.0
# (macutils' binhex), then times pntg_decode and pntg_identify of each in
# Node (bench/web_bench.mjs).
#
#   bench/web_bench.sh [OUT]     OUT defaults to build/speed-web
#
# PNTG_WEB_SKIP_BUILD=1 times the module already in OUT.  BASELINE=FILE
# also times another module (its pntg.mjs, as web/build.sh OUT2 leaves it in
# OUT2/package) in the same turns, in columns of its own: a change's before
# and after side by side.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build/speed-web}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
WEB="$ROOT/web"
# shellcheck source=../web/sources.sh
. "$WEB/sources.sh"

if [ -z "${PNTG_WEB_SKIP_BUILD:-}" ]; then
  PNTG_WEB_OUT="$OUT" bash "$WEB/build.sh" "$OUT" >/dev/null
fi

NATIVE="$OUT/native"
mkdir -p "$NATIVE"
VERSION=$(sed -n 's/^project(vs_pntg VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
INC=(-I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/hostcore")
objs=()
pids=()
compile() {
  g++ -O3 -DNDEBUG -std=c++17 -Wall -Wextra -Werror "${INC[@]}" "$@" &
  pids+=($!)
  if [ ${#pids[@]} -ge 3 ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
}
for f in "$ROOT"/src/vs_pntg.cpp "$ROOT"/src/vsd_pntg.cpp "$ROOT"/src/vs_heap.cpp; do
  o="$NATIVE/src_$(basename "${f%.cpp}").o"
  compile -DVS_PNTG_BUILD -fno-exceptions -fno-rtti -c "$f" -o "$o"
  objs+=("$o")
done
for f in $(web_hostcore_sources) "$WEB"/native_bench.cpp; do
  o="$NATIVE/$(basename "$(dirname "$f")")_$(basename "${f%.cpp}").o"
  compile -DPNTG_HOST_BUILD -DPNTG_HOST_NO_DLOPEN -DPNTG_HOST_NO_LIBARCHIVE "-DPNTG_VERSION=\"$VERSION\"" -c "$f" -o "$o"
  objs+=("$o")
done
for p in "${pids[@]}"; do wait "$p"; done
g++ -O3 "${objs[@]}" -o "$NATIVE/native_bench"

FILES="$OUT/bench-files"
mkdir -p "$FILES"
cp "$ROOT/examples/sample.mac" "$FILES/sample.mac"
# From its folder, so that the name macutils records is the file's own (it
# records the path it is given, and one past 63 bytes spills over the header).
(cd "$FILES" && binhex -d -t PNTG -c MPNT sample.mac) >"$FILES/sample.hqx"

NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs" \
  node "$ROOT/bench/web_bench.mjs" "$OUT/package/pntg.mjs" "$NATIVE/native_bench" "$FILES/sample.mac" "$FILES/sample.hqx"
