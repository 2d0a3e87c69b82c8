#!/usr/bin/env bash
# How long listing a large volume takes beside reading it once: an HFS image
# of 40 MB with 2,000 files (a few MacPaint documents among them, the rest
# other files), made here with hfsutils, then in one process, round after
# round in turn:
#   read    pntg_read_path of the image (from the page cache, as a second look
#           at a file is);
#   list    pntg_container_open of the bytes read: the catalog walked and
#           every file identified, the documents counted.
# Prints the median of each and their ratio, measured side by side in one
# run.  Not a test: nothing asserts a time.
#
#   scripts/bench-listing.sh          BUILD=DIR the build tree (build/release)
#                                     ROUNDS=N (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build/release}
ROUNDS=${ROUNDS:-30}
CORPUS=${CORPUS:-$ROOT/../shared/corpus}

bash scripts/deps.sh
mkdir -p "$(dirname "$BUILD")"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >"$BUILD.configure.log" 2>&1 ||
  { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target vs_pntg pntg_host
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export HOME=$WORK  # hfsutils keep their current volume in $HOME/.hcwd

# ------------------------------------------------------------ the image
# 2,000 files in 20 folders: 20 MacPaint documents from the corpus (typed
# PNTG), the rest 20 KB of other data, typed TEXT; about 40 MB in all with
# the documents' neighbours.
dd if=/dev/zero of=big.hfs bs=1M count=40 status=none
hformat -l "Listing" big.hfs >/dev/null
head -c 20000 /dev/urandom >other
docs=("$CORPUS"/*.mac)
n=0
for f in $(seq 0 19); do
  hmkdir ":F$f"
  for i in $(seq 0 99); do
    if [ "$i" -eq 0 ] && [ ${#docs[@]} -gt 0 ]; then
      hcopy -r "${docs[$((f % ${#docs[@]}))]}" ":F$f:Doc $i"
      hattrib -t PNTG -c MPNT ":F$f:Doc $i"
    else
      hcopy -r other ":F$f:File $i"
    fi
    n=$((n + 1))
  done
done
humount >/dev/null
printf 'image: %d bytes, %d files\n' "$(stat -c %s big.hfs)" "$n"

cat >listing.c <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "pntg_host.h"
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static int Less(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}
int main(int argc, char **argv) { /* IMAGE ROUNDS */
  int rounds = atoi(argv[2]);
  double *read = calloc(rounds, sizeof *read), *list = calloc(rounds, sizeof *list);
  PntgContainerInfo info;
  for (int r = 0; r < rounds; ++r) {
    uint8_t *data;
    size_t size;
    char why[256];
    double t0 = Now();
    if (pntg_read_path(argv[1], &data, &size, NULL, NULL, why, sizeof why) != PNTG_OK) return puts(why), 1;
    double t1 = Now();
    PntgContainer *c;
    if (pntg_container_open(data, size, argv[1], &c, &info) != PNTG_OK) return puts(info.reason), 1;
    double t2 = Now();
    pntg_container_free(c);
    pntg_free(data);
    read[r] = t1 - t0;
    list[r] = t2 - t1;
  }
  qsort(read, rounds, sizeof *read, Less);
  qsort(list, rounds, sizeof *list, Less);
  printf("%s\n", info.reason);
  printf("read the image   median %8.2f ms\n", read[rounds / 2] * 1e3);
  printf("list its files   median %8.2f ms\n", list[rounds / 2] * 1e3);
  printf("list / read      %.2f\n", list[rounds / 2] / read[rounds / 2]);
  return 0;
}
C
cc -O2 -I"$ROOT/hostcore" listing.c -o listing -L"$BUILD" -lpntg_host -Wl,-rpath,"$BUILD"
./listing big.hfs "$ROUNDS"
