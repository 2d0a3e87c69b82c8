#!/usr/bin/env bash
# The MIME type: with the package file in a MIME database of its own, GIO
# (as a file manager asks it) must call every corpus document and each of
# its wrapped forms image/x-macpaint, by content alone wherever the content
# shows it, and by name otherwise; and it must call nothing else so.
#
#   mime_test.sh PACKAGE_XML CORPUS_DIR WORKDIR
set -euo pipefail
xml=$1
corpus=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

corpus=$(corpus_or_sample "$corpus" "$work.corpus")
need update-mime-database gio hformat hcopy binhex pnmtopng ppmtogif pnmtojpeg ppmtopict /usr/bin/python3
/usr/bin/python3 -c 'import gi' 2>/dev/null || skip "python3-gi is not installed (scripts/deps.sh installs it)"
fresh_home "$work"
mime_db "$xml"

failures=0
expect() { # expect WANT FILE WHAT: FILE's type must (=) or must not (!) be ours
  local got
  got=$(content_type "$2")
  if { [ "$1" = "=" ] && [ "$got" = image/x-macpaint ]; } || { [ "$1" = "!" ] && [ "$got" != image/x-macpaint ]; }; then
    echo "ok   $3: $got"
  else
    echo "FAIL $3: $got"
    failures=$((failures + 1))
  fi
}

# Bare data forks whose header magic cannot tell from other data: version
# 0 (all zero), or version 2 with its patterns left zero.
by_name_only=" gomacpaint_noheader.mac twelvemonkeys_marbles.mac sample.mac "

for doc in "$corpus"/*.mac; do
  file=$(basename "$doc")
  stem=${file%.mac}
  mkdir -p "$work/named" "$work/bare"
  for ext in mac pntg pnt macp MAC; do
    cp "$doc" "$work/named/$stem.$ext"
    expect = "$work/named/$stem.$ext" "$stem.$ext"
  done
  cp "$doc" "$work/bare/$stem"
  if [[ $by_name_only == *" $file "* ]]; then
    expect ! "$work/bare/$stem" "$stem without a name: no magic can tell it"
  else
    expect = "$work/bare/$stem" "$stem without a name"
  fi
  wrapped "$doc" "$work/wrapped/$stem"
  for form in macbinary binhex applesingle appledouble; do
    expect = "$work/wrapped/$stem/$form" "$stem as $form without a name"
  done
  # MacBinary of another type, as some transfer programs write it: known by
  # the data fork at 128 where the bare fork is known by its start.
  HFS_TYPE=BINA hfs_copy "$work/wrapped/$stem/fork" picture "$work/wrapped/$stem/bina" -m
  if [[ "$by_name_only gomacpaint_header.mac " == *" $file "* ]]; then # its fork is gomacpaint_noheader
    expect ! "$work/wrapped/$stem/bina" "$stem as MacBinary of type BINA: no magic can tell its fork"
  else
    expect = "$work/wrapped/$stem/bina" "$stem as MacBinary of type BINA without a name"
  fi
done

# MacBinary of type BINA whose fork is not MacPaint, and one whose fork has
# the version but not the pattern's 0xFFFFFFFF.
mkdir -p "$work/bina"
printf 'A picture, described:\nblack lines on white paper.\n' >"$work/bina/text"
HFS_TYPE=BINA hfs_copy "$work/bina/text" text "$work/bina/text.bin" -m
expect ! "$work/bina/text.bin" "MacBinary of type BINA holding text"
printf '\000\000\000\002\377\377\377\000' >"$work/bina/almost"
head -c 2000 /dev/zero >>"$work/bina/almost"
HFS_TYPE=BINA hfs_copy "$work/bina/almost" almost "$work/bina/almost.bin" -m
expect ! "$work/bina/almost.bin" "MacBinary of type BINA, version 2 without the 0xFFFFFFFF"

# BinHex places the type after the name, so where "PNTG" falls among the
# 6-bit characters depends on the name's length: names of 1, 2 and 3
# characters give the three ways.
doc=$(ls "$corpus"/*.mac | head -n 1)
# macutils' binhex writes an intro line of its own.
mkdir -p "$work/macutils"
for name in a ab abc; do
  binhex_named "$doc" "$name" "$work/wrapped/binhex-$name"
  expect = "$work/wrapped/binhex-$name" "BinHex of a file named $name"
  cp "$work/wrapped/$(basename "$doc" .mac)/fork" "$work/macutils/$name"
  (cd "$work/macutils" && binhex -d -t PNTG -c MPNT "$name" >"$name.hqx-text")
  expect = "$work/macutils/$name.hqx-text" "macutils' BinHex of a file named $name"
done

# Not MacPaint: without a name, and under a name of their own.
foreign "$work/foreign"
for f in png gif jpeg text elf gzip pict; do
  expect ! "$work/foreign/$f" "$f without a name"
done
cp "$work/foreign/png" "$work/foreign/picture.png"
expect ! "$work/foreign/picture.png" "png named .png"

# The bare data fork rule wants both the version and the 0xFFFFFFFF.
printf '\000\000\000\002\377\377\377\000' >"$work/foreign/almost"
expect ! "$work/foreign/almost" "version 2 without the 0xFFFFFFFF"

# An AppleDouble file without a data fork is another file's metadata.
printf 'x' >"$work/fork"
/usr/bin/python3 - "$work/fork" "$work/foreign/sidecar" <<'PY'
import struct, sys
finder = b"PNTGMPNT" + bytes(24)
with open(sys.argv[2], "wb") as f:
    f.write(struct.pack(">II16sH", 0x00051607, 0x00020000, bytes(16), 1)
            + struct.pack(">III", 9, 38, len(finder)) + finder)
PY
expect ! "$work/foreign/sidecar" "AppleDouble metadata without a data fork"

# Named .mac, GIO goes by the name alone: one type claiming a name is final
# for GLib, whatever the content.  gdk-pixbuf asks by content first, so a
# viewer still opens a PNG named .mac as a PNG; the loader test checks that.
# Here: the content alone never says MacPaint, for any of them.
for f in png gif jpeg text elf gzip pict; do
  got=$(/usr/bin/python3 -c 'import sys, gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio
print(Gio.content_type_guess(None, open(sys.argv[1], "rb").read(4096))[0])' "$work/foreign/$f")
  if [ "$got" = image/x-macpaint ]; then
    echo "FAIL $f by content: $got"
    failures=$((failures + 1))
  else
    echo "ok   $f by content: $got"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
