#!/usr/bin/env bash
# Builds and runs every test of the project: the unit tests in an optimised
# build with warnings as errors, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and on 32-bit big-endian PowerPC under qemu.
# Installs what is missing first.  Fails if any stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/deps.sh

stage() { printf '\n=== %s ===\n' "$*"; }

# configure NAME [cmake args...], then build and run ctest in build/NAME
run_ctest() {
  local name=$1
  shift
  cmake -S "$ROOT" -B "build/$name" -DPNTG_WERROR=ON "$@" >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j "$JOBS"
  (cd "build/$name" && ctest --output-on-failure -j "$JOBS")
}

mkdir -p build

stage "release build (-Wall -Wextra -Werror)"
run_ctest release -DCMAKE_BUILD_TYPE=Release

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest sanitize -DCMAKE_BUILD_TYPE=Debug -DPNTG_SANITIZE=address,undefined

stage "32-bit big-endian PowerPC under qemu"
run_ctest ppc -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/powerpc-linux-gnu.cmake" \
  -DPNTG_BUILD_HOST=OFF

stage "all stages passed"
