#!/usr/bin/env bash
# The main job: installs what is missing, builds the filter and pntg-convert
# (release, in build/release), converts the sample document to a PNG and
# says where it wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "${JOBS:-$(nproc)}" --target vs_pntg pntg-convert

mkdir -p out
build/release/cli/pntg-convert examples/sample.mac -o out/sample.png
echo "wrote $PWD/out/sample.png"
