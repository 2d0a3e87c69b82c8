#!/usr/bin/env bash
# The main job: installs what building and converting need (nothing for the
# tests), builds everything that `cmake --install build/release` installs
# (release, in build/release: the filter, the host core, pntg-convert, and
# the Python package and desktop files where their tools are there),
# converts the sample document to a PNG and says where it wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

# The tests are not configured here (the test command configures them in
# this tree, with what they need installed): a machine with the build
# packages alone still builds, and building "all" builds exactly what the
# install puts in place.  pntg-convert carries the C++ runtime, built for
# this machine: about 1 ms less start-up a run (docs/benchmarks.md); zlib
# stays the system's.
mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPNTG_BUILD_TESTS=OFF -DPNTG_CLI_STATIC_CXX=ON \
  >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "${JOBS:-$(nproc)}"

mkdir -p out
build/release/cli/pntg-convert examples/sample.mac -o out/sample.png
echo "wrote $PWD/out/sample.png"
echo "the program is $PWD/build/release/cli/pntg-convert"
echo "install it with: cmake --install build/release --prefix PREFIX"
