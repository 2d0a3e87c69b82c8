#!/usr/bin/env bash
# The decoding benchmark: installs what is missing, builds the release tree
# with the benchmark, checks every document through the filter, then times
# the filter beside the bare expansion loops in one run and prints the ratio
# table.  Not part of the test command.
#
#   scripts/bench.sh [benchmark options]
#
# By default each benchmark is repeated 10 times with the repetitions of all
# of them interleaved at random, and the fastest repetition is compared; any
# Google Benchmark option given here is passed on (e.g.
# --benchmark_filter=text or --benchmark_repetitions=20).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/deps.sh

mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPNTG_WERROR=ON -DPNTG_BUILD_BENCH=ON -DPNTG_BUILD_TESTS=ON \
  >build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$JOBS" --target pntg_bench

exec build/release/bench/pntg_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.05 --benchmark_display_aggregates_only=true "$@"
