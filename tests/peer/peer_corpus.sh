#!/usr/bin/env bash
# Real MacPaint documents: each one listed in the golden table is decoded
# through the filter; its rows must equal macptopbm's, and their SHA-256 the
# one in the table, so that any change of behaviour shows as a diff of it.
# Every document of the corpus folder must be in the table.
#
#   peer_corpus.sh DECODE_TOOL LIBRARY CORPUS_DIR GOLDEN_TSV WORKDIR [--update]
#
# --update writes the table afresh from this filter's rows (each still
# checked against macptopbm) instead of comparing with it.
set -euo pipefail
tool=$1
lib=$2
corpus=$3
golden=$4
work=$5
update=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

if [ ! -d "$corpus" ]; then
  echo "SKIPPED: the MacPaint corpus folder $corpus is absent; the real documents were not checked"
  exit 77
fi
need macptopbm pamtopnm sha256sum cmp
rm -rf "$work"
mkdir -p "$work"

failures=0
table="$work/golden.tsv"
printf 'file\tsize\trows_sha256\n' >"$table"
for doc in "$corpus"/*.mac; do
  file=$(basename "$doc")
  size=$(stat -c %s "$doc")
  out="$work/$file.pbm"
  if ! "$tool" "$lib" "$doc" "$out"; then
    echo "FAIL $file: the filter did not decode it"
    failures=$((failures + 1))
    continue
  fi
  sha=$(rows "$out" | sha256sum | cut -d' ' -f1)
  printf '%s\t%s\t%s\n' "$file" "$size" "$sha" >>"$table"
  macptopbm "$doc" 2>/dev/null >"$work/$file.peer"
  normalise "$work/$file.peer" >"$work/$file.peer.pbm"
  if ! cmp -s <(rows "$out") <(rows "$work/$file.peer.pbm"); then
    echo "FAIL $file: rows differ from macptopbm's"
    failures=$((failures + 1))
  else
    echo "ok   $file: rows equal macptopbm's"
  fi
done

if [ "$update" = --update ]; then
  if [ "$failures" -ne 0 ]; then
    echo "not writing $golden: $failures failures"
    exit 1
  fi
  cp "$table" "$golden"
  echo "wrote $golden"
elif ! diff -u "$golden" "$table"; then
  echo "FAIL: the rows of the corpus differ from the golden table $golden (diff above: - table, + now)"
  failures=$((failures + 1))
else
  echo "ok   golden table: $(($(wc -l <"$golden") - 1)) documents, sizes and row hashes unchanged"
fi
[ "$failures" -eq 0 ]
