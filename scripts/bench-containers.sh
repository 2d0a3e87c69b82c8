#!/usr/bin/env bash
# Every document of a floppy to PNG: one pntg-convert run against what a
# user does without it, hcopy of each document off an HFS image of the same
# documents and then macptopbm | pnmtopng, one after the other.  Two disks:
#   1. the real MacBinary III + DiskCopy 4.2 MFS floppy of ../shared/volumes
#      (its 2 documents); the peers read an HFS image holding the same two
#      documents (hfsutils reads no MFS, and makes no volume under 800K);
#   2. an 800K HFS floppy of 23 documents (the corpus's real documents under
#      23 names), read by both.
# The outputs of both sides are compared as pictures before anything is
# timed.  Not a test: it prints the figures (hyperfine, the fastest and the
# mean of RUNS runs) and the ratio of the means.
#
#   scripts/bench-containers.sh       BUILD=DIR the build tree (build/release)
#                                     RUNS=N repetitions (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-20}
BUILD=${BUILD:-build/release}
for tool in hyperfine hformat hcopy hattrib macptopbm pnmtopng pngtopnm; do
  command -v "$tool" >/dev/null || { echo "bench-containers: $tool is needed (scripts/deps.sh installs it)" >&2; exit 1; }
done
CORPUS=$ROOT/../shared/corpus
FLOPPY="$ROOT/../shared/volumes/MCUS Free Software Disk.img.bin"
[ -d "$CORPUS" ] && [ -f "$FLOPPY" ] || { echo "bench-containers: needs $CORPUS and $FLOPPY" >&2; exit 1; }

mkdir -p "$(dirname "$BUILD")"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >"$BUILD.configure.log" 2>&1 ||
  { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j 4 --target vs_pntg pntg-convert >/dev/null
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
CONVERT=$BUILD/cli/pntg-convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work # hfsutils keeps its current volume there
cd "$work"

# An HFS image of the documents named NAME=FILE, and the script that copies
# each off it and converts it.
make_hfs() {
  local image=$1 size=$2
  shift 2
  dd if=/dev/zero of="$image" bs=1k count="$size" status=none
  hformat -l "Bench" "$image" >/dev/null
  local peer=$work/${image%.img}.peer.sh
  echo 'set -e; rm -rf peer-out; mkdir peer-out; hmount "$1" >/dev/null' >"$peer"
  for pair in "$@"; do
    hcopy -r "${pair#*=}" ":${pair%%=*}"
    hattrib -t PNTG -c MPNT ":${pair%%=*}"
    printf 'hcopy -r %q doc.mac; macptopbm doc.mac 2>/dev/null | pnmtopng >%q 2>/dev/null\n' \
      ":${pair%%=*}" "peer-out/${pair%%=*}.png" >>"$peer"
  done
  echo 'humount >/dev/null' >>"$peer"
  humount >/dev/null
}

# The pictures of two folders of PNGs, by name, must be equal.
same_pictures() {
  local name
  for png in "$2"/*.png; do
    name=$(basename "$png")
    cmp -s <(pngtopnm "$png" 2>/dev/null) <(pngtopnm "$1/$name" 2>/dev/null) ||
      { echo "bench-containers: $name differs between the two sides" >&2; exit 1; }
  done
}

make_hfs mcus.img 800 "Tiger (MCUS #7)=$CORPUS/ciderpress2_tiger.mac" \
  "Christmas (MCUS #10)=$CORPUS/ciderpress2_christmas.mac"
docs=("$CORPUS"/*.mac)
pairs=()
for k in $(seq 1 23); do pairs+=("Doc $k=${docs[$(((k - 1) % ${#docs[@]}))]}"); done
make_hfs floppy23.img 800 "${pairs[@]}"

report() { # label json
  /usr/bin/python3 - "$@" <<'EOF'
import json, sys
label, path = sys.argv[1:3]
ours, peer = json.load(open(path))["results"]
print(f"{label}: pntg-convert {ours['mean'] * 1000:.2f} ms (fastest {ours['min'] * 1000:.2f}), "
      f"hcopy + macptopbm | pnmtopng {peer['mean'] * 1000:.2f} ms (fastest {peer['min'] * 1000:.2f}): "
      f"{peer['mean'] / ours['mean']:.1f}x by the means, {peer['min'] / ours['min']:.1f}x by the fastest")
EOF
}

# 1. The real floppy (MFS, inside DiskCopy 4.2 and MacBinary III).
cp "$FLOPPY" mcus.bin
"$CONVERT" -d ours mcus.bin
bash mcus.peer.sh mcus.img
same_pictures ours/mcus peer-out
hyperfine -N --warmup 3 --runs "$RUNS" --export-json mcus.json \
  "$CONVERT -d ours mcus.bin" "bash $work/mcus.peer.sh mcus.img" >/dev/null
# 2. 23 documents on an HFS floppy, read by both.
"$CONVERT" -d ours floppy23.img
bash floppy23.peer.sh floppy23.img
same_pictures ours/floppy23 peer-out
hyperfine -N --warmup 3 --runs "$RUNS" --export-json floppy23.json \
  "$CONVERT -d ours floppy23.img" "bash $work/floppy23.peer.sh floppy23.img" >/dev/null

echo "bench-containers: $(nproc) processors, $RUNS runs each; pntg-convert with its default --jobs"
report "the MCUS floppy (2 documents, MFS)" mcus.json
report "an HFS floppy of 23 documents" floppy23.json
