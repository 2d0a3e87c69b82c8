#!/usr/bin/env bash
# Builds the web viewer: the filter and the host core compiled to
# WebAssembly with Debian's emscripten, and the static page beside it.
#
#   web/build.sh [OUT]     OUT defaults to build/web
#
# OUT/site then holds the whole site: index.html, viewer.css, viewer.js,
# worker.mjs and vs-pntg/ (the npm package's index.js and module, which the
# page's Worker runs on), and decoder.js, zip.js and pntg.js, the classic
# build of the same decoder, its WebAssembly inside (SINGLE_FILE), with
# which the page decodes on its own thread where no module Worker starts
# (file://).  OUT/package holds
# the npm package (npm pack there).  OUT/obj holds the objects and
# OUT/em-cache emscripten's cache; neither is part of the site.
set -euo pipefail

WEB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$WEB")"
# shellcheck source=sources.sh
. "$WEB/sources.sh"
OUT="${1:-$ROOT/build/web}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
OBJ="$OUT/obj"
SITE="$OUT/site"
mkdir -p "$OBJ" "$SITE"

command -v emcc >/dev/null || { echo "web/build.sh: emcc not found (Debian package emscripten)" >&2; exit 1; }

# The node first on PATH may not be Debian's; emscripten's JavaScript
# tools need the Debian node modules (acorn, terser).
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# emscripten keeps its system libraries in a cache and builds any that are
# missing on first use; Debian's cache is not writable, so a copy of it lives
# in the build tree, beside the site.
export EM_CACHE="${EM_CACHE:-$OUT/em-cache}"
if [ ! -d "$EM_CACHE/sysroot" ]; then
  mkdir -p "$EM_CACHE"
  cp -a /usr/share/emscripten/cache/. "$EM_CACHE/"
  echo "web/build.sh: emscripten cache in $EM_CACHE" >&2
fi

COMMON=(-O3 -std=c++17 -Wall -Wextra -Werror -I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/hostcore")
FILTER_FLAGS=(-DVS_PNTG_BUILD -fno-exceptions -fno-rtti)
# The version, from the one place it is set: project() in the top CMakeLists.txt.
PNTG_VERSION=$(sed -n 's/^project(vs_pntg VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
# WebAssembly SIMD with emscripten's SSE headers: the host core's SSSE3
# BinHex kernels (hostcore/wrappers/kernels_x86.cpp) run in the page too.
HOST_FLAGS=(-msimd128 -mssse3 -DPNTG_HOST_BUILD -DPNTG_HOST_NO_DLOPEN -DPNTG_HOST_NO_LIBARCHIVE "-DPNTG_VERSION=\"$PNTG_VERSION\"")

# Each source with its flags; the host core's as hostcore/sources.cmake lists them.
jobs=()
for f in "$ROOT"/src/vs_pntg.cpp "$ROOT"/src/vsd_pntg.cpp "$ROOT"/src/vs_heap.cpp; do
  jobs+=("filter:$f")
done
for f in $(web_hostcore_sources) "$WEB"/pntg_web.cpp; do
  jobs+=("host:$f")
done

objects=()
pids=()
for job in "${jobs[@]}"; do
  kind="${job%%:*}"
  src="${job#*:}"
  obj="$OBJ/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o"
  objects+=("$obj")
  if [ "$kind" = filter ]; then flags=("${FILTER_FLAGS[@]}"); else flags=("${HOST_FLAGS[@]}"); fi
  em++ "${COMMON[@]}" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
  # At most three compilers at once.
  if [ ${#pids[@]} -ge 3 ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

# The flat C API the page calls, and nothing else: one document, then disk
# images (a zip's members go through pntg_identify and pntg_decode).
EXPORTS='["_pntg_web_host","_pntg_decode","_pntg_identify","_pntg_identity_json","_pntg_strerror","_pntg_message",'
EXPORTS+='"_pntg_host_version","_pntg_host_filter_name",'
EXPORTS+='"_pntg_container_open","_pntg_container_count","_pntg_container_document","_pntg_container_decode","_pntg_container_free",'
EXPORTS+='"_pntg_container_json","_pntg_member_json","_malloc","_free"]'

em++ -O3 "${objects[@]}" -o "$SITE/pntg.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createPntgModule \
  -sEXPORTED_FUNCTIONS="$EXPORTS" \
  -sEXPORTED_RUNTIME_METHODS='["HEAPU8","HEAPU32"]' \
  -sENVIRONMENT=web,worker \
  -sFILESYSTEM=0 -sSINGLE_FILE=1 \
  -sALLOW_MEMORY_GROWTH=1

for f in index.html viewer.css viewer.js decoder.js zip.js worker.mjs; do
  cp "$WEB/$f" "$SITE/$f"
done

# The npm package (OUT/package): the same objects linked as an ES module,
# its WebAssembly inside, for browsers, workers and Node (with the
# WebAssembly inline nothing is fetched, so the web build runs in Node as
# it is); index.js is the page's own decoder (zip.js, decoder.js) with the
# package's exports after it; package.json takes the version of the top
# CMakeLists.txt.
PKG="$OUT/package"
rm -rf "$PKG"
mkdir -p "$PKG"
em++ -O3 "${objects[@]}" -o "$PKG/pntg.mjs" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createPntgModule \
  -sEXPORTED_FUNCTIONS="$EXPORTS" \
  -sEXPORTED_RUNTIME_METHODS='["HEAPU8","HEAPU32"]' \
  -sENVIRONMENT=web,worker \
  -sFILESYSTEM=0 -sSINGLE_FILE=1 \
  -sALLOW_MEMORY_GROWTH=1
{
  echo "// vs-pntg $PNTG_VERSION: MacPaint pictures read by the vs_pntg filter and host core in WebAssembly."
  echo "// Made by web/build.sh from web/zip.js, web/decoder.js and web/package/api.js."
  echo "import createPntgModule from './pntg.mjs';"
  for f in "$WEB/zip.js" "$WEB/decoder.js" "$WEB/package/api.js"; do
    echo
    grep -v "^'use strict';$" "$f"
  done
} >"$PKG/index.js"
cp "$WEB/package/index.d.ts" "$WEB/package/README.md" "$PKG/"
PNTG_VERSION="$PNTG_VERSION" node -e '
  const fs = require("fs");
  const p = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  p.version = process.env.PNTG_VERSION;
  fs.writeFileSync(process.argv[2], JSON.stringify(p, null, 2) + "\n");
' "$WEB/package/package.json" "$PKG/package.json"

# The page's Worker runs on the package: its module and index.js, as packed.
rm -rf "$SITE/vs-pntg"
mkdir -p "$SITE/vs-pntg"
cp "$PKG/index.js" "$PKG/pntg.mjs" "$SITE/vs-pntg/"

echo "web/build.sh: $SITE/pntg.js $(stat -c %s "$SITE/pntg.js") bytes; the package in $PKG"
