#!/usr/bin/env bash
# Whole-process figures for pntg-convert beside netpbm's macptopbm, measured
# side by side in one run:
#   1. one document, for each of three documents, in one hyperfine run each:
#      macptopbm (PBM to standard output), pntg-convert as PBM to standard
#      output, as PNG replacing a file and as PNG to a new file, and three
#      floors: a C program that does nothing (starting any dynamically
#      linked process costs that much), one that only loads the filter with
#      dlopen, reads the document and writes as many bytes as its PBM (what
#      any host that loads the filter must do, less the decoding), and the
#      least host over the host core (load, read, pntg_decode, write the
#      PBM); the same commands in random order, round after round; then the
#      minor page faults of one run each;
#   2. a batch of 1,000 documents: one `pntg-convert --jobs N` against 1,000
#      runs of macptopbm (hyperfine), as files per second;
#   3. peak resident memory (GNU time) of pntg-convert on one document and on
#      the batch, and of macptopbm on one document.
# The documents are made here with netpbm (pbmtext, pgmramp, pgmnoise,
# pamditherbw, pbmtomacp), and both converters' PBM output is compared byte
# for byte before anything is timed.  Installs what is missing, builds the
# release tree, and prints the figures; tables also go to build/bench-peers/.
#
#   scripts/bench-peers.sh            JOBS=N sets --jobs (default: nproc)
#                                     BUILD=DIR the build tree (build/release)
#                                     ONE_RUNS, MIX_ROUNDS, RUNS: repetitions
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
RUNS=${RUNS:-10}

bash scripts/deps.sh

BUILD=${BUILD:-build/release}
mkdir -p "$(dirname "$BUILD")"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPNTG_WERROR=ON -DPNTG_CLI_STATIC_CXX=ON >"$BUILD.configure.log" 2>&1 ||
  { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" --target vs_pntg pntg-convert pntg_host_static
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
CONVERT=$BUILD/cli/pntg-convert
MACPTOPBM=$(command -v macptopbm)

OUT=$ROOT/build/bench-peers
rm -rf "$OUT"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# ------------------------------------------------------------ documents
# A page of text, a dithered ramp, white noise (PackBits' worst case).
for i in $(seq 1 64); do
  echo "Line $i: the quick brown fox jumps over the lazy dog 0123456789"
done | pbmtext | pamcut -left 0 -top 0 -width 576 -height 720 -pad | pamtopnm | pbmtomacp >text.mac
pgmramp -lr 576 720 | pamditherbw -dither8 | pamtopnm | pbmtomacp >ramp.mac
pgmnoise -randomseed=1 576 720 | pamditherbw -threshold | pamtopnm | pbmtomacp >noise.mac
DOCS=(text ramp noise)

for d in "${DOCS[@]}"; do
  "$CONVERT" "$d.mac" -o - >"$d.ours.pbm"
  "$MACPTOPBM" -quiet "$d.mac" >"$d.netpbm.pbm"
  cmp -s "$d.ours.pbm" "$d.netpbm.pbm" || { echo "pntg-convert and macptopbm differ on $d.mac" >&2; exit 1; }
  printf '%-6s %6d bytes: same PBM from both\n' "$d" "$(stat -c %s "$d.mac")"
done

mkdir in ours netpbm
for i in $(seq 0 999); do
  cp "${DOCS[$((i % 3))]}.mac" "in/$(printf '%04d' "$i").mac"
done

# ------------------------------------------------------------ one document
# macptopbm and "pntg-convert DOC -o -" write PBM to standard output, which
# hyperfine sends to one file; "-o one.png" replaces a PNG file (written by
# the warm-up runs), "-o new.png" creates one: before each of its runs the
# file is removed.  Replacing a file costs much more than creating one on
# some file systems (ext4 starts writing the new data out at the rename that
# replaces the old file), so both are timed.  Every command gets a prepare
# step, a process run before each timed run, so that all are alike.  The
# floor is a C program that does nothing, linked the default way
# (dynamically).
printf 'int main(void) { return 0; }\n' >nothing.c
cc -O2 nothing.c -o nothing
# The second floor: the filter loaded (and its routine table taken), the
# document read whole, and 51,851 bytes written to standard output; nothing
# decoded.
cat >load-read-write.c <<'C'
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char **argv) { /* FILTER DOCUMENT */
  void *filter = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (argc != 3 || filter == NULL || dlsym(filter, "VwGetRtns") == NULL) return 1;
  int fd = open(argv[2], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  char *data = malloc(st.st_size + 1), *out = calloc(1, 51851);
  if (data == NULL || out == NULL || read(fd, data, st.st_size + 1) != st.st_size) return 1;
  return write(1, out, 51851) != 51851;
}
C
cc -O2 load-read-write.c -o load-read-write
# The third: the least a host over the host core does for one document, as
# pntg-convert links the core (statically, with the C++ runtime).
cat >least-host.c <<'C'
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include "pntg_host.h"
int main(int argc, char **argv) { /* DOCUMENT */
  PntgHost *host;
  char why[256];
  if (argc != 2 || pntg_host_load(NULL, &host, why, sizeof why) != PNTG_OK) return 1;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  unsigned char *data = malloc(st.st_size + 1), *image = malloc(PNTG_HEIGHT * PNTG_ROW_BYTES);
  if (data == NULL || image == NULL || read(fd, data, st.st_size + 1) != st.st_size) return 1;
  PntgIdentity id;
  if (pntg_decode(host, data, st.st_size, argv[1], NULL, 0, 0, image, NULL, NULL, &id) != PNTG_OK) return 1;
  struct iovec pbm[2] = {{"P4\n576 720\n", 11}, {image, PNTG_HEIGHT * PNTG_ROW_BYTES}};
  return writev(1, pbm, 2) != 11 + PNTG_HEIGHT * PNTG_ROW_BYTES;
}
C
cc -O2 -I"$ROOT/hostcore" -c least-host.c -o least-host.o
c++ -static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,-z,now least-host.o "$BUILD/hostcore/libpntg_host_static.a" -ldl -o least-host
FILTER=$BUILD/libvs_pntg.so.1
for d in "${DOCS[@]}"; do
  echo
  echo "=== one document: $d.mac"
  hyperfine -N --warmup 50 --runs "${ONE_RUNS:-1000}" --output "$WORK/sink.pbm" \
    --export-json "$OUT/one-$d.json" --export-markdown "$OUT/one-$d.md" \
    --prepare true --prepare true --prepare true --prepare true --prepare true --prepare true \
    --prepare "rm -f $WORK/new.png" \
    -n "do-nothing process" "$WORK/nothing" \
    -n "load, read and write only" "$WORK/load-read-write $FILTER $d.mac" \
    -n "least host over the core" "$WORK/least-host $d.mac" \
    -n "macptopbm, PBM to stdout" "$MACPTOPBM -quiet $d.mac" \
    -n "pntg-convert, PBM to stdout" "$CONVERT $d.mac -o -" \
    -n "pntg-convert, PNG replacing a file" "$CONVERT $d.mac -o $WORK/one.png" \
    -n "pntg-convert, PNG to a new file" "$CONVERT $d.mac -o $WORK/new.png"
  printf '%-6s PNG %6d bytes\n' "$d" "$(stat -c %s "$WORK/one.png")" | tee -a "$OUT/png-sizes.txt"
done
# Mean and median of each, as ratios to macptopbm's in the same run.
/usr/bin/python3 - "$OUT" "${DOCS[@]}" <<'PY' | tee "$OUT/one-document.md"
import json, sys
out, docs = sys.argv[1], sys.argv[2:]
names = ["do-nothing process", "load, read and write only", "least host over the core",
         "pntg-convert, PBM to stdout", "pntg-convert, PNG replacing a file",
         "pntg-convert, PNG to a new file"]
print("| document | " + " / macptopbm | ".join(names) + " / macptopbm | macptopbm mean |")
print("|---" * (len(names) + 2) + "|")
for d in docs:
    r = {x["command"]: x for x in json.load(open(f"{out}/one-{d}.json"))["results"]}
    base = r["macptopbm, PBM to stdout"]
    def ratio(name):
        x = r[name]
        return f"{x['mean'] / base['mean']:.2f}x (median {x['median'] / base['median']:.2f}x)"
    print(f"| {d} | " + " | ".join(ratio(n) for n in names) + f" | {base['mean'] * 1000:.2f} ms |")
PY

# The same commands once more, in random order round after round, so that
# a change of load falls on all of them alike (hyperfine times each command's
# runs one after another): the median of each as a ratio to macptopbm's.
# Each command is given as the file to remove before it ("-": none) and the
# command line, split at spaces.
cat >interleave.c <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
static int Less(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}
int main(int argc, char **argv) { /* ROUNDS SINK (REMOVE COMMAND)... */
  int rounds = atoi(argv[1]), n = (argc - 3) / 2;
  char **words[32], *remove[32];
  double *times[32];
  for (int i = 0; i < n && i < 32; i++) {
    remove[i] = strcmp(argv[3 + 2 * i], "-") == 0 ? NULL : argv[3 + 2 * i];
    words[i] = calloc(64, sizeof(char *));
    int k = 0;
    for (char *w = strtok(strdup(argv[4 + 2 * i]), " "); w != NULL && k < 63; w = strtok(NULL, " ")) words[i][k++] = w;
    times[i] = calloc(rounds, sizeof(double));
  }
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  srand(1);
  for (int r = -20; r < rounds; r++) { /* 20 rounds of warm-up */
    int order[32];
    for (int i = 0; i < n; i++) order[i] = i;
    for (int i = n - 1; i > 0; i--) {
      int j = rand() % (i + 1), t = order[i];
      order[i] = order[j];
      order[j] = t;
    }
    for (int q = 0; q < n; q++) {
      int i = order[q], status;
      pid_t pid;
      if (remove[i] != NULL) unlink(remove[i]);
      double start = Now();
      if (posix_spawn(&pid, words[i][0], &io, NULL, words[i], environ) != 0) return 1;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
      if (r >= 0) times[i][r] = Now() - start;
    }
  }
  for (int i = 0; i < n; i++) qsort(times[i], rounds, sizeof(double), Less);
  for (int i = 0; i < n; i++)
    printf("%5.2fx  %s\n", times[i][rounds / 2] / times[1][rounds / 2], argv[4 + 2 * i]);
  return 0;
}
C
cc -O2 interleave.c -o interleave
for d in "${DOCS[@]}"; do
  echo
  echo "=== one document, interleaved (${MIX_ROUNDS:-400} rounds): $d.mac, medians / macptopbm's"
  "$WORK/interleave" "${MIX_ROUNDS:-400}" "$WORK/sink.pbm" \
    - "$WORK/nothing" \
    - "$MACPTOPBM -quiet $d.mac" \
    - "$WORK/load-read-write $FILTER $d.mac" \
    - "$WORK/least-host $d.mac" \
    - "$CONVERT $d.mac -o -" \
    - "$CONVERT $d.mac -o $WORK/one.png" \
    "$WORK/new.png" "$CONVERT $d.mac -o $WORK/new.png" | sed "s|$WORK/||g; s|$BUILD/cli/||g; s|$BUILD/||g" | tee "$OUT/interleaved-$d.txt"
done

# Minor page faults of one run each (GNU time): the cost of a short process
# here follows the pages it touches.
echo
echo "=== minor page faults, one run each"
faults() { # label, command...
  local label=$1
  shift
  /usr/bin/time -f %R -o "$WORK/faults.txt" "$@" >/dev/null
  printf '%-40s %5s\n' "$label" "$(cat "$WORK/faults.txt")"
}
{
  faults "do-nothing process" "$WORK/nothing"
  faults "load, read and write only (text)" "$WORK/load-read-write" "$FILTER" text.mac
  faults "least host over the core (text)" "$WORK/least-host" text.mac
  for d in "${DOCS[@]}"; do
    faults "macptopbm ($d)" "$MACPTOPBM" -quiet "$d.mac"
    faults "pntg-convert, PBM ($d)" "$CONVERT" "$d.mac" -o -
    faults "pntg-convert, PNG ($d)" "$CONVERT" "$d.mac" -o "$WORK/one.png"
  done
} | tee "$OUT/faults.txt"

# ------------------------------------------------------------ 1,000 documents
echo
echo "=== 1,000 documents (text, ramp, noise in turn); pntg-convert --jobs $JOBS"
hyperfine --warmup 1 --runs "$RUNS" \
  --prepare "rm -f ours/*.pbm netpbm/*.pbm" \
  --export-markdown "$OUT/batch.md" --export-csv "$OUT/batch.csv" \
  -n "pntg-convert --jobs $JOBS" "$CONVERT -f pbm -d ours --jobs $JOBS in/*.mac" \
  -n "macptopbm x 1000" "for f in in/*.mac; do $MACPTOPBM -quiet \"\$f\" >\"netpbm/\${f#in/}.pbm\"; done"
# The prepare step empties both folders before every run: convert once more.
"$CONVERT" -f pbm -d ours --jobs "$JOBS" in/*.mac
for f in in/*.mac; do
  b=${f#in/}
  cmp -s "ours/${b%.mac}.pbm" "netpbm/$b.pbm" || { echo "batch output differs for $b" >&2; exit 1; }
done
echo "batch outputs: the same 1,000 PBM files from both"
# files/s from the mean times (seconds): column 2 of the CSV.
awk -F, 'NR > 1 { name[NR] = $1; mean[NR] = $2 }
  END {
    printf "%-28s %10.0f files/s\n", name[2], 1000 / mean[2]
    printf "%-28s %10.0f files/s\n", name[3], 1000 / mean[3]
    printf "batch ratio: %.1fx the files/s of macptopbm (target: at least 20x)\n", mean[3] / mean[2]
  }' "$OUT/batch.csv" | tee "$OUT/batch-files-per-second.txt"

# ------------------------------------------------------------ peak memory
echo
echo "=== peak resident memory (GNU time, Maximum resident set size)"
peak() { # label, command...
  local label=$1
  shift
  /usr/bin/time -v "$@" 2>"$WORK/time.txt" >/dev/null
  printf '%-34s %8s KiB\n' "$label" "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")"
}
{
  for d in "${DOCS[@]}"; do
    peak "pntg-convert, one document ($d)" "$CONVERT" "$d.mac" -o -
    peak "macptopbm, one document ($d)" "$MACPTOPBM" -quiet "$d.mac"
  done
  rm -f ours/*.pbm
  peak "pntg-convert --jobs $JOBS, 1,000 docs" "$CONVERT" -f pbm -d ours --jobs "$JOBS" in/*.mac
} | tee "$OUT/memory.txt"
echo
echo "tables in $OUT"
