#!/usr/bin/env bash
# Tests the web viewer in Debian's headless Chromium, and measures the page's
# decode time against the native host core in the same run.
#
#   web/test.sh [NATIVE_BUILD_DIR]
#
# Does its own set-up: builds the module and the site (web/build.sh) into
# build/web, pntg-convert with CMake (in NATIVE_BUILD_DIR, by default
# build/web-native), the native timing program, the BinHex copy of a corpus
# document; installs puppeteer-core from web/package-lock.json (no browser
# download: it drives the chromium on PATH); then runs web/test.js.
# Leaves build/web/screenshot.png and build/web/bench.md.
set -euo pipefail

WEB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$WEB")"
OUT="$ROOT/build/web"
NATIVE="${1:-$ROOT/build/web-native}"
CORPUS="$ROOT/../shared/corpus"

if [ ! -d "$CORPUS" ]; then
  echo "web/test.sh: SKIP: no corpus at $CORPUS (the real MacPaint documents the page is given)"
  exit 0
fi
for tool in emcc node npm binhex g++ cmake; do
  command -v "$tool" >/dev/null || { echo "web/test.sh: $tool not found (bash scripts/deps.sh)" >&2; exit 1; }
done
CHROMIUM="$(command -v chromium || true)"
[ -n "$CHROMIUM" ] || { echo "web/test.sh: chromium not found (bash scripts/deps.sh)" >&2; exit 1; }

echo "== web: the module and the page"
"$WEB/build.sh" "$OUT"

echo "== web: pntg-convert in $NATIVE"
if [ ! -f "$NATIVE/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$NATIVE" -DCMAKE_BUILD_TYPE=Release -DPNTG_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$NATIVE" -j4 --target pntg-convert >/dev/null
CONVERT="$NATIVE/cli/pntg-convert"
[ -x "$CONVERT" ] || { echo "web/test.sh: no $CONVERT" >&2; exit 1; }

echo "== web: the native timing program"
# The same sources and flags as the module, for this machine, -O2.
BENCH_DIR="$ROOT/build/web-native/native_bench"
mkdir -p "$BENCH_DIR"
INC=(-I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/hostcore")
objs=()
for f in "$ROOT"/src/vs_pntg.cpp "$ROOT"/src/vsd_pntg.cpp "$ROOT"/src/vs_heap.cpp; do
  o="$BENCH_DIR/src_$(basename "${f%.cpp}").o"
  g++ -O2 -std=c++17 -Wall -Wextra "${INC[@]}" -DVS_PNTG_BUILD -fno-exceptions -fno-rtti -c "$f" -o "$o"
  objs+=("$o")
done
for f in "$ROOT"/hostcore/*.cpp "$WEB"/native_bench.cpp; do
  o="$BENCH_DIR/$(basename "$(dirname "$f")")_$(basename "${f%.cpp}").o"
  g++ -O2 -std=c++17 -Wall -Wextra "${INC[@]}" -DPNTG_HOST_BUILD -DPNTG_HOST_NO_DLOPEN -c "$f" -o "$o"
  objs+=("$o")
done
g++ -O2 "${objs[@]}" -o "$BENCH_DIR/native_bench"

echo "== web: test files"
FILES="$OUT/test-files"
rm -rf "$FILES"
mkdir -p "$FILES"
# BinHex 4.0 made by macutils from the bare data fork, typed as MacPaint.
binhex -d -t PNTG -c MPNT "$CORPUS/ciderpress2_tiger.mac" >"$FILES/ciderpress2_tiger.mac.hqx"

echo "== web: puppeteer-core"
if [ ! -f "$WEB/node_modules/.package-lock.json" ] || [ "$WEB/package-lock.json" -nt "$WEB/node_modules/.package-lock.json" ]; then
  (cd "$WEB" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

echo "== web: the page in $("$CHROMIUM" --version 2>/dev/null | head -1)"
PNTG_WEB_OUT="$OUT" PNTG_CORPUS="$CORPUS" PNTG_CONVERT="$CONVERT" PNTG_NATIVE="$BENCH_DIR/native_bench" \
  PNTG_CHROMIUM="$CHROMIUM" node --test-reporter=spec "$WEB/test.js"
