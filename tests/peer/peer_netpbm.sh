#!/usr/bin/env bash
# Round trips through a peer encoder: images made by netpbm's own generators,
# encoded with pbmtomacp, decoded through the filter, must come back byte for
# byte, with and without a MacBinary header in front.  Then documents on which
# this filter and macptopbm are meant to differ, with this filter's rows.
#
#   peer_netpbm.sh DECODE_TOOL LIBRARY WORKDIR
set -euo pipefail
tool=$1
lib=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

need pbmtomacp macptopbm pbmmake pgmnoise pamditherbw pbmtext pnmtile pgmramp pamtopnm cmp od
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# name and the command that writes the image on stdout
images=(
  "white|pbmmake -white 576 720"
  "black|pbmmake -black 576 720"
  "gray|pbmmake -gray 576 720"
  "noise-floyd|pgmnoise -randomseed=1 576 720 | pamditherbw"
  "noise-threshold|pgmnoise -randomseed=2 576 720 | pamditherbw -threshold"
  "text|pbmtext 'MacPaint peer check 0123456789' | pnmtile 576 720"
  "text-fixed|pbmtext -builtin fixed 'Packets never cross rows.' | pnmtile 576 720"
  "ramp-lr|pgmramp -lr 576 720 | pamditherbw"
  "ramp-tb|pgmramp -tb 576 720 | pamditherbw -cluster4"
  "ramp-ellipse|pgmramp -ellipse 576 720 | pamditherbw -hilbert"
)

failures=0
checked=0
# check NAME DOCUMENT EXPECTED_PBM: decode DOCUMENT through the filter and
# compare with EXPECTED_PBM byte for byte.
check() {
  local name=$1 doc=$2 expected=$3
  if ! "$tool" "$lib" "$doc" "$name.out.pbm"; then
    echo "FAIL $name: the filter did not decode $doc"
    failures=$((failures + 1))
  elif ! cmp -s "$name.out.pbm" "$expected"; then
    echo "FAIL $name: rows differ from $expected ($(cmp "$name.out.pbm" "$expected" | head -1))"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  checked=$((checked + 1))
}

for entry in "${images[@]}"; do
  name=${entry%%|*}
  command=${entry#*|}
  bash -c "set -o pipefail; $command" >"$name.gen"
  normalise "$name.gen" >"$name.pbm"
  for rle in rle norle; do
    flags=()
    [ "$rle" = norle ] && flags=(-norle)
    pbmtomacp "${flags[@]}" "$name.pbm" >"$name.$rle.mac"
    check "$name.$rle" "$name.$rle.mac" "$name.pbm"
    macbinary "$name.$rle.mac" >"$name.$rle.macbin"
    check "$name.$rle.macbinary" "$name.$rle.macbin" "$name.pbm"
    # The MacBinary header built here is one that the peer reads as well.
    macptopbm "$name.$rle.macbin" 2>/dev/null | pamtopnm | cmp -s - "$name.pbm" ||
      { echo "FAIL $name.$rle: macptopbm does not read the MacBinary document made here"; failures=$((failures + 1)); }
  done
done

# Where the decoders differ: a packet is never split between rows here.  The
# row is the first 72 bytes its packets produce; what the last packet gives
# beyond them is dropped, and the next row begins with a new header.  A
# header byte 0x80 is a run of 129.  macptopbm carries the excess into the
# next row instead.
#
# difference NAME ROW1_PACKET_AS_PRINTF ROW1_BYTE: row 1 is that packet, every
# other row a run of 72 zero bytes; this filter gives row 1 as 72 copies of
# ROW1_BYTE (octal) and 719 rows of zeros.
difference() {
  local name=$1 packet=$2 byte=$3
  {
    head -c 512 /dev/zero
    printf "$packet"
    for _ in $(seq 719); do printf '\271\000'; done
  } >"$name.mac"
  {
    printf 'P4\n576 720\n'
    for _ in $(seq 72); do printf "\\$byte"; done
    head -c $((719 * 72)) /dev/zero
  } >"$name.expected.pbm"
  check "$name" "$name.mac" "$name.expected.pbm"
  if macptopbm "$name.mac" 2>/dev/null | pamtopnm 2>/dev/null | cmp -s - "$name.expected.pbm"; then
    echo "FAIL $name: macptopbm gives the same rows; the case no longer shows where the decoders differ"
    failures=$((failures + 1))
  fi
}
difference run129 '\200\253' 253
difference literal128 "\\177$(for _ in $(seq 128); do printf '\\125'; done)" 125

echo "$checked documents decoded, $failures failures"
[ "$failures" -eq 0 ]
