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
# the npm package (npm pack there).  The module is built with emcmake from
# the top CMakeLists.txt (the filter's and the host core's own targets;
# web/CMakeLists.txt links them) in OUT/cmake, and OUT/em-cache holds
# emscripten's cache; neither is part of the site.
set -euo pipefail

WEB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$WEB")"
OUT="${1:-$ROOT/build/web}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
BUILD="$OUT/cmake"
SITE="$OUT/site"
mkdir -p "$SITE"

for tool in emcc emcmake cmake node; do
  command -v "$tool" >/dev/null || { echo "web/build.sh: $tool not found (Debian packages emscripten, cmake, nodejs)" >&2; exit 1; }
done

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

# The version, from the one place it is set: project() in the top CMakeLists.txt.
PNTG_VERSION=$(sed -n 's/^project(vs_pntg VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")

# The module, twice from the same objects (web/CMakeLists.txt): an ES
# module for the npm package and the page's Worker, and a classic script
# for the page under file://; warnings are errors, as in every build the
# tests make.
emcmake cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPNTG_WERROR=ON >"$OUT/cmake.log" 2>&1 ||
  { cat "$OUT/cmake.log" >&2; exit 1; }
cmake --build "$BUILD" -j3 >"$OUT/build.log" 2>&1 || { cat "$OUT/build.log" >&2; exit 1; }
cp "$BUILD/web/classic/pntg.js" "$SITE/pntg.js"

for f in index.html viewer.css viewer.js decoder.js zip.js worker.mjs; do
  cp "$WEB/$f" "$SITE/$f"
done

# The npm package (OUT/package): the ES module build, its WebAssembly
# inside, for browsers, workers and Node (with the WebAssembly inline
# nothing is fetched, so the web build runs in Node as it is); index.js is
# the page's own decoder (zip.js, decoder.js) with the package's exports
# after it; package.json takes the version of the top CMakeLists.txt.
PKG="$OUT/package"
rm -rf "$PKG"
mkdir -p "$PKG"
cp "$BUILD/web/module/pntg.mjs" "$PKG/pntg.mjs"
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
