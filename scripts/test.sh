#!/usr/bin/env bash
# Builds and runs every test of the project, installing what is missing
# first, and fails if any stage fails:
#   1. an optimised build with warnings as errors, and then, in the same
#      build, the Qt image format plugin's tests as a stage of their own
#      (skipped without Qt's development files);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. 32-bit big-endian PowerPC under qemu;
#   4. ThreadSanitizer;
#   5. a fuzz smoke run of the filter, of identification and of the
#      container readers
#      (PNTG_FUZZ_SECONDS each, 60 by default);
#   6. valgrind memcheck of pntg-convert converting the sample;
#   7. the web page, built with emscripten, in headless Chromium;
#   8. the Debian packages and the wheel, built, installed into this
#      machine, used and removed (scripts/test-packages.sh, which purges
#      what it installed however it ends).
# JOBS sets the build and test parallelism (default: the processors).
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
  cmake -S "$ROOT" -B "build/$name" -DPNTG_WERROR=ON -DPNTG_BUILD_TESTS=ON "$@" >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j "$JOBS"
  (cd "build/$name" && ctest --output-on-failure -j "$JOBS" ${PNTG_CTEST_EXCLUDE:+-E "$PNTG_CTEST_EXCLUDE"})
}

mkdir -p build

stage "release build (-Wall -Wextra -Werror)"
QT_TESTS='^(QtMajors/|Gwenview\.|KdeThumbnailer\.)'
PNTG_CTEST_EXCLUDE=$QT_TESTS run_ctest release -DCMAKE_BUILD_TYPE=Release

stage "Qt image format plugin: QImageReader, Gwenview and KDE's thumbnailer (the release build)"
if grep -qE '^PNTG_QT[56]_PLUGIN_DIR:' build/release/CMakeCache.txt; then
  cmake --build build/release -j "$JOBS"
  (cd build/release && ctest --output-on-failure --no-tests=error -j "$JOBS" -R "$QT_TESTS")
else
  echo "Qt: skipped (neither Qt 5 nor Qt 6 found; scripts/deps.sh installs qtbase5-dev and qt6-base-dev)"
fi

# The README's commands on a fresh clone (hostapi.install) build a plain
# release tree whatever the stage: tried once, in the release stage.
stage "AddressSanitizer + UndefinedBehaviorSanitizer"
PNTG_SKIP_CLONE=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest sanitize -DCMAKE_BUILD_TYPE=Debug -DPNTG_SANITIZE=address,undefined

stage "32-bit big-endian PowerPC under qemu"
run_ctest ppc -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/powerpc-linux-gnu.cmake" \
  -DPNTG_BUILD_HOST=OFF

stage "ThreadSanitizer (separate documents on many threads among them)"
# The Python, desktop and Qt tests run interpreters, GTK and Qt programs that
# are not built with the sanitizer; the filter, the host core and
# pntg-convert are.
PNTG_SKIP_CLONE=1 TSAN_OPTIONS=halt_on_error=1 PNTG_CTEST_EXCLUDE='^(python|desktop|QtMajors/|Gwenview\.|KdeThumbnailer\.)' \
  run_ctest tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNTG_SANITIZE=thread

stage "fuzz smoke: replay the seed corpus, then fuzz for ${PNTG_FUZZ_SECONDS:-60} s (clang, libFuzzer + ASan + UBSan)"
FUZZ=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$FUZZ" -DPNTG_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPNTG_BUILD_FUZZ=ON -DPNTG_BUILD_HOST=OFF -DPNTG_BUILD_TESTS=ON >"$FUZZ.configure.log" 2>&1 || { cat "$FUZZ.configure.log"; exit 1; }
cmake --build "$FUZZ" -j "$JOBS" --target pntg_fuzz pntg_fuzz_seeds pntg_fuzz_identify pntg_fuzz_identify_seeds \
  pntg_fuzz_containers pntg_fuzz_container_seeds
rm -rf "$FUZZ/seeds"
"$FUZZ/fuzz/pntg_fuzz_seeds" "$FUZZ/seeds"
mkdir -p "$FUZZ/corpus" "$FUZZ/artifacts"
# A crashing input is written to build/fuzz/artifacts/ (crash-*, timeout-*,
# leak-*, oom-*); replay it with build/*/fuzz/pntg_fuzz_replay FILE and keep it
# in fuzz/regressions/ once fixed.
fuzz_failed() {
  echo "fuzz: a target failed; the input is in $ROOT/$FUZZ/artifacts/:" >&2
  ls -l "$FUZZ/artifacts" >&2
  exit 1
}
FUZZ_FLAGS=(-artifact_prefix="$FUZZ/artifacts/" -max_len=65536 -timeout=10 -rss_limit_mb=2048)
"$FUZZ/fuzz/pntg_fuzz" "${FUZZ_FLAGS[@]}" -runs=0 "$FUZZ/seeds" fuzz/regressions || fuzz_failed
"$FUZZ/fuzz/pntg_fuzz" "${FUZZ_FLAGS[@]}" -max_total_time="${PNTG_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  "$FUZZ/corpus" "$FUZZ/seeds" fuzz/regressions || fuzz_failed
# Identification and unwrapping: seeds made from the sample (each container
# around it, and files that are not MacPaint), and the real documents.
rm -rf "$FUZZ/identify_seeds"
"$FUZZ/fuzz/pntg_fuzz_identify_seeds" examples/sample.mac "$FUZZ/identify_seeds"
mkdir -p "$FUZZ/identify_corpus"
CORPUS=()
[ -d ../shared/corpus ] && CORPUS=(../shared/corpus)
"$FUZZ/fuzz/pntg_fuzz_identify" "${FUZZ_FLAGS[@]}" -runs=0 "$FUZZ/identify_seeds" || fuzz_failed
"$FUZZ/fuzz/pntg_fuzz_identify" "${FUZZ_FLAGS[@]}" -max_total_time="${PNTG_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  "$FUZZ/identify_corpus" "$FUZZ/identify_seeds" "${CORPUS[@]}" || fuzz_failed
# Disk images, volumes and archives: seeds from the images the volume tests
# make (HFS volumes of 800K among them, hence the longer inputs).
rm -rf "$FUZZ/container_seeds"
"$FUZZ/fuzz/pntg_fuzz_container_seeds" examples/sample.mac "$FUZZ/container_seeds"
mkdir -p "$FUZZ/container_corpus"
CONTAINER_FLAGS=(-artifact_prefix="$FUZZ/artifacts/" -max_len=1048576 -timeout=10 -rss_limit_mb=2048)
"$FUZZ/fuzz/pntg_fuzz_containers" "${CONTAINER_FLAGS[@]}" -runs=0 "$FUZZ/container_seeds" || fuzz_failed
"$FUZZ/fuzz/pntg_fuzz_containers" "${CONTAINER_FLAGS[@]}" -max_total_time="${PNTG_FUZZ_SECONDS:-60}" \
  -print_final_stats=1 "$FUZZ/container_corpus" "$FUZZ/container_seeds" || fuzz_failed

stage "valgrind memcheck: pntg-convert converts the sample"
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q \
  build/release/cli/pntg-convert --filter build/release/libvs_pntg.so examples/sample.mac -o build/memcheck-sample.png

stage "web page: emscripten build, headless Chromium"
bash web/test.sh

stage "packages: Debian (dpkg-buildpackage, lintian, apt-get install and purge) and the wheel (pip in a venv)"
JOBS=$JOBS bash scripts/test-packages.sh build/packages

stage "all stages passed"
