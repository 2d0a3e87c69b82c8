#!/usr/bin/env bash
# The main job: installs what building and converting need (nothing for the
# tests), builds the filter and pntg-convert (release, in build/release),
# converts the sample document to a PNG and says where it wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

# The tests are configured only when what they need is there (the test
# command installs it): a machine with the build packages alone still builds.
tests=OFF
if [ -d /usr/src/googletest ] && command -v macptopbm >/dev/null; then tests=ON; fi

mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPNTG_BUILD_TESTS=$tests >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "${JOBS:-$(nproc)}" --target vs_pntg pntg-convert

mkdir -p out
build/release/cli/pntg-convert examples/sample.mac -o out/sample.png
echo "wrote $PWD/out/sample.png"
echo "the program is $PWD/build/release/cli/pntg-convert"
