#!/usr/bin/env bash
# Tests the web viewer in Debian's headless Chromium, and measures the page's
# decode time against the native host core in the same run.
#
#   web/test.sh [NATIVE_BUILD_DIR]
#
# PNTG_WEB_OUT names the folder the module, the site and what the test
# leaves go to (default build/web), so that runs of separate checkouts or
# builds need not share one.
# PNTG_CORPUS names the folder of real documents (default ../shared/corpus
# beside the checkout), PNTG_VOLUMES that of real disk images (default
# ../shared/volumes; its test is skipped without it); PNTG_BENCH_TURNS the
# turns of the timing (5).
#
# Does its own set-up: builds the module and the site (web/build.sh) into
# PNTG_WEB_OUT, pntg-convert with CMake (in NATIVE_BUILD_DIR, by default
# build/web-native), the native timing program, the wrapped copies of a
# corpus document (BinHex from macutils and from hfsutils, MacBinary from
# hfsutils); installs puppeteer-core from web/package-lock.json when
# web/node_modules lacks it (no browser download: it drives Debian's
# chromium); then runs web/test.js.  Offline once node_modules is there.
# Before all that, straight after the build, checks the module's SIMD
# kernels against their portable forms in Node (web/kernel_check.cpp).
# Then packs the npm package, installs it into a scratch project and tests
# it there with node --test and tsc.  Leaves screenshot.png, zoom.png, the
# phone-width screenshots, gallery.png, bench.md and vs-pntg-VERSION.tgz
# in PNTG_WEB_OUT.
set -euo pipefail

WEB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$WEB")"
# shellcheck source=sources.sh
. "$WEB/sources.sh"
OUT="${PNTG_WEB_OUT:-$ROOT/build/web}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
NATIVE="${1:-$ROOT/build/web-native}"
mkdir -p "$NATIVE"
NATIVE="$(cd "$NATIVE" && pwd)"
CORPUS="${PNTG_CORPUS:-$ROOT/../shared/corpus}"
VOLUMES="${PNTG_VOLUMES:-$ROOT/../shared/volumes}"

# The document also given wrapped: one of the real ones, or without them
# our own sample, alone in a folder of its own.
ONE=ciderpress2_tiger.mac
if [ ! -d "$CORPUS" ]; then
  echo "web/test.sh: no corpus at $CORPUS: the page is given examples/sample.mac" >&2
  CORPUS="$OUT/sample-corpus"
  rm -rf "$CORPUS"
  mkdir -p "$CORPUS"
  cp "$ROOT/examples/sample.mac" "$CORPUS/"
  ONE=sample.mac
fi
CORPUS="$(cd "$CORPUS" && pwd)"
for tool in emcc node npm binhex hformat hmkdir hcopy hattrib humount zip macptopbm g++ cmake; do
  command -v "$tool" >/dev/null || { echo "web/test.sh: $tool not found (bash scripts/deps.sh)" >&2; exit 1; }
done
CHROMIUM="$(command -v chromium || true)"
[ -n "$CHROMIUM" ] || { echo "web/test.sh: chromium not found (bash scripts/deps.sh)" >&2; exit 1; }

echo "== web: the module and the page"
bash "$WEB/build.sh" "$OUT"

echo "== web: the WebAssembly kernels against the portable ones"
# web/kernel_check.cpp, built by web/build.sh's CMake build beside the module.
node "$OUT/cmake/web/check/kernel_check.js"

echo "== web: pntg-convert in $NATIVE"
if [ ! -f "$NATIVE/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$NATIVE" -DCMAKE_BUILD_TYPE=Release -DPNTG_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$NATIVE" -j3 --target pntg-convert >/dev/null
CONVERT="$NATIVE/cli/pntg-convert"
[ -x "$CONVERT" ] || { echo "web/test.sh: no $CONVERT" >&2; exit 1; }

echo "== web: the native timing program"
# The same sources as the module, for this machine, with the flags of the
# Release build (-O3 -DNDEBUG), the module's being -O3.
BENCH_DIR="$NATIVE/native_bench"
# The version as the top CMakeLists.txt sets it and passes it to every build.
VERSION=$(sed -n 's/^project(vs_pntg VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
mkdir -p "$BENCH_DIR"
INC=(-I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/hostcore")
objs=()
for f in "$ROOT"/src/vs_pntg.cpp "$ROOT"/src/vsd_pntg.cpp "$ROOT"/src/vs_heap.cpp; do
  o="$BENCH_DIR/src_$(basename "${f%.cpp}").o"
  g++ -O3 -DNDEBUG -std=c++17 -Wall -Wextra -Werror "${INC[@]}" -DVS_PNTG_BUILD -fno-exceptions -fno-rtti -c "$f" -o "$o"
  objs+=("$o")
done
# Twice: native_bench without libarchive, as the module is built, and
# native_bench_archive with it, the core's own reading of archives, which
# the page's reading of zips must agree with.
filter_objs=("${objs[@]}")
for variant in native_bench native_bench_archive; do
  if [ "$variant" = native_bench ]; then extra=(-DPNTG_HOST_NO_LIBARCHIVE); libs=(); else extra=(); libs=(-larchive); fi
  objs=("${filter_objs[@]}")
  pids=()
  for f in $(web_hostcore_sources) "$WEB"/native_bench.cpp; do
    o="$BENCH_DIR/${variant}_$(basename "$(dirname "$f")")_$(basename "${f%.cpp}").o"
    g++ -O3 -DNDEBUG -std=c++17 -Wall -Wextra -Werror "${INC[@]}" -DPNTG_HOST_BUILD -DPNTG_HOST_NO_DLOPEN "${extra[@]}" \
      "-DPNTG_VERSION=\"$VERSION\"" -c "$f" -o "$o" &
    pids+=($!)
    objs+=("$o")
    # At most three compilers at once.
    if [ ${#pids[@]} -ge 3 ]; then
      wait "${pids[0]}"
      pids=("${pids[@]:1}")
    fi
  done
  for p in "${pids[@]}"; do wait "$p"; done
  g++ -O3 "${objs[@]}" "${libs[@]}" -o "$BENCH_DIR/$variant"
done

echo "== web: test files"
FILES="$OUT/test-files"
rm -rf "$FILES"
mkdir -p "$FILES"
DOC="$CORPUS/$ONE"
# BinHex 4.0 made by macutils from the bare data fork, typed as MacPaint.
# From the corpus folder, so that the name it records is the file's own:
# macutils writes the path it is given as the name, and one longer than
# BinHex's 63 bytes spills over the header after it.
(cd "$CORPUS" && binhex -d -t PNTG -c MPNT "$ONE") >"$FILES/tiger-macutils.hqx"
# BinHex 4.0 and MacBinary II made by hfsutils from a file on a small HFS
# volume.  hfsutils keeps its current volume in $HOME/.hcwd.
(
  export HOME="$FILES/hfs"
  mkdir -p "$HOME"
  dd if=/dev/zero of="$HOME/volume.hfs" bs=1024 count=800 status=none
  hformat -l Test "$HOME/volume.hfs" >/dev/null
  hcopy -r "$DOC" :Tiger
  hattrib -t PNTG -c MPNT :Tiger
  hcopy -b :Tiger "$FILES/tiger-hfsutils.hqx"
  hcopy -m :Tiger "$FILES/tiger-hfsutils.bin"
  humount >/dev/null
)
rm -rf "$FILES/hfs"

echo "== web: puppeteer-core"
if [ ! -f "$WEB/node_modules/.package-lock.json" ] || [ "$WEB/package-lock.json" -nt "$WEB/node_modules/.package-lock.json" ]; then
  (cd "$WEB" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

echo "== web: the page in $("$CHROMIUM" --version 2>/dev/null | head -1)"
PNTG_WEB_OUT="$OUT" PNTG_WEB_SITE="$OUT/site" PNTG_CORPUS="$CORPUS" PNTG_VOLUMES="$VOLUMES" PNTG_ONE="$ONE" PNTG_CONVERT="$CONVERT" PNTG_NATIVE="$BENCH_DIR/native_bench" PNTG_NATIVE_ARCHIVE="$BENCH_DIR/native_bench_archive" PNTG_MACPTOPBM="$(command -v macptopbm)" \
  PNTG_CHROMIUM="$CHROMIUM" node --test-reporter=tap "$WEB/test.js"

echo "== web: the npm package, packed and installed as a user installs it"
# npm pack of the package web/build.sh made, npm install of the tarball into
# a scratch project (it has no dependencies: offline), and node --test there
# on the corpus and on the browser test's files.
TGZ="$OUT/vs-pntg-$VERSION.tgz"
rm -f "$TGZ"
(cd "$OUT/package" && npm pack --silent --pack-destination "$OUT" >/dev/null)
[ -f "$TGZ" ] || { echo "web/test.sh: npm pack made no $TGZ" >&2; exit 1; }
SCRATCH="$OUT/package-scratch"
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
printf '{ "name": "scratch", "version": "0.0.0", "private": true, "type": "module" }\n' >"$SCRATCH/package.json"
(cd "$SCRATCH" && npm install --no-audit --no-fund --loglevel=error "$TGZ")
cp "$WEB/package/test/package.test.js" "$SCRATCH/"
(cd "$SCRATCH" && PNTG_TGZ="$TGZ" PNTG_VERSION="$VERSION" PNTG_SITE="$OUT/site" PNTG_CORPUS="$CORPUS" PNTG_FILES="$FILES" PNTG_CONVERT="$CONVERT" \
  PNTG_NATIVE="$BENCH_DIR/native_bench" PNTG_NATIVE_ARCHIVE="$BENCH_DIR/native_bench_archive" \
  node --test-reporter=tap --test package.test.js)
# The declarations, as a TypeScript program sees them (tsc from
# web/node_modules, installed with puppeteer-core).
cp "$WEB/package/test/consumer.ts" "$SCRATCH/"
# typeRoots: the scratch project's own, so that no other @types are read.
"$WEB/node_modules/.bin/tsc" --noEmit --strict --target es2022 --module node16 --moduleResolution node16 \
  --typeRoots "$SCRATCH/node_modules/@types" "$SCRATCH/consumer.ts"
echo "web/test.sh: the package's declarations type-check"
