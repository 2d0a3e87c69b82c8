#!/usr/bin/env bash
# The Qt image format plugin through QImageReader, installed: the project
# is installed into a prefix in WORKDIR and QT_PLUGIN_PATH names that
# prefix's Qt plugin folder, so the plugin is found as Qt finds any.  Then
#   - the formats and MIME types Qt lists;
#   - every corpus document, by path, from an open file and as bytes, and
#     its wrapped forms (MacBinary and BinHex from hfsutils, BinHex from
#     macutils, AppleSingle, AppleDouble), give pntg-convert's pixels, with
#     the Mac name, type and creator as text;
#   - as bytes alone the content decides, as pntg-convert --identify says;
#   - documents cut short are read (or refused) as pntg-convert reads them;
#   - damaged containers are refused with the core's reason on the log;
#   - pictures and files that are not MacPaint, named .mac or not, are left
#     to Qt's own readers;
#   - the documents of a real disk image and of a zip archive, as images.
#
#   reader_test.sh READ_CHECK BUILD_DIR PLUGIN_DIR PNTG_CONVERT CORPUS_DIR VOLUMES_DIR WORKDIR
# PLUGIN_DIR is the plugin's folder (.../plugins/imageformats) relative to
# the prefix.
set -euo pipefail
check=$1
build=$2
plugin_dir=$3
convert=$4
corpus=$5
volumes=$6
work=$7
here=$(cd "$(dirname "$0")" && pwd)
# The desktop tests' helpers: skip, need, fresh_home, wrapped, foreign.
. "$here/../../desktop/tests/common.sh"

corpus=$(corpus_or_sample "$corpus" "$work.corpus")
need cmake hformat hcopy hattrib binhex pnmtopng ppmtogif pnmtojpeg ppmtopict zip /usr/bin/python3
fresh_home "$work"
export QT_QPA_PLATFORM=offscreen
# Under AddressSanitizer, leaks of Qt's own are not the plugin's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
[ -f "$prefix/$plugin_dir/libpntg.so" ] || {
  echo "FAIL: the install put no plugin at $prefix/$plugin_dir"
  exit 1
}
export QT_PLUGIN_PATH=$prefix/$(dirname "$plugin_dir")

failures=0
# run WHAT COMMAND...: one check, its output kept
run() {
  if "${@:2}" >"$work/out" 2>&1; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    sed 's/^/     /' "$work/out"
    failures=$((failures + 1))
  fi
}
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

entry=$prefix/share/kservices5/qimageioplugins/pntg.desktop
case $plugin_dir in
  */qt5/*)
    [ -f "$entry" ] || fail "the install put no KDE Frameworks 5 entry at $entry"
    run "image/x-macpaint and pntg listed, and named by the KDE entry" "$check" formats "$entry"
    ;;
  *) run "image/x-macpaint and pntg listed" "$check" formats ;;
esac

# Each document, and each of its wrapped forms.  The forms are named
# without an extension, so that only their content can choose the plugin.
for doc in "$corpus"/*.mac; do
  stem=$(basename "$doc" .mac)
  "$convert" -o "$work/$stem.pbm" "$doc"
  texts=()
  [ "$stem" = twelvemonkeys_porsches ] && texts=("Title=Porsches" "MacType=PNTG" "MacCreator=MPNT"
    "Created=1986-05-07T21:00:09" "Modified=1986-12-04T10:57:29")
  run "$stem" "$check" good "$doc" "$work/$stem.pbm" "${texts[@]}"
  alone=no
  "$convert" --identify - <"$doc" >/dev/null 2>&1 && alone=yes
  run "$stem as bytes alone: MacPaint $alone, as pntg-convert --identify says" "$check" content "$doc" "$alone"

  wrapped "$doc" "$work/wrapped/$stem"
  for form in macbinary binhex; do
    run "$stem as $form (hfsutils)" "$check" good "$work/wrapped/$stem/$form" "$work/$stem.pbm" \
      "Title=picture" "MacType=PNTG" "MacCreator=MPNT"
  done
  for form in applesingle appledouble; do
    run "$stem as $form" "$check" good "$work/wrapped/$stem/$form" "$work/$stem.pbm" "Title=picture"
  done
  mkdir -p "$work/macutils/$stem"
  cp "$work/wrapped/$stem/fork" "$work/macutils/$stem/Drawing"
  (cd "$work/macutils/$stem" && binhex -d -t PNTG -c MPNT Drawing >binhex)
  run "$stem as binhex (macutils)" "$check" good "$work/macutils/$stem/binhex" "$work/$stem.pbm" \
    "Title=Drawing" "MacType=PNTG" "MacCreator=MPNT"
done

# Cut short: the smallest document bare and in MacBinary, at lengths from
# within the header to one byte short.  pntg-convert's verdict is the
# expected one: a picture (the missing rows black) or a refusal.
small=$(ls -S "$corpus"/*.mac | tail -n 1)
stem=$(basename "$small" .mac)
mkdir -p "$work/cut"
for form in fork macbinary; do
  file=$work/wrapped/$stem/$form
  size=$(stat -c %s "$file")
  for length in 100 600 $((size / 2)) $((size * 3 / 4)) $((size - 1)); do
    cut=$work/cut/$form-$length.mac
    head -c "$length" "$file" >"$cut"
    if "$convert" -o "$work/cut/$form-$length.pbm" "$cut" 2>"$work/cut/$form-$length.why"; then
      # The text Notice says what pntg-convert's lines say of the picture
      # (from which row it is cut off), and is absent when they say nothing.
      notice=$(sed -n "s|^pntg-convert: $cut: \(warning: \)\{0,1\}||p" "$work/cut/$form-$length.why" |
        sed ':a;N;s/\n/; /;ta')
      run "$stem as $form cut to $length bytes: read as pntg-convert reads it, Notice \"$notice\"" "$check" good \
        "$cut" "$work/cut/$form-$length.pbm" "Notice=$notice"
    else
      run "$stem as $form cut to $length bytes: refused, as by pntg-convert" "$check" refused "$cut"
    fi
  done
done

# A bare document with its AppleDouble sidecar "._picture" beside it: the
# sidecar's name, type and creator are the picture's.  The sidecar alone,
# named .mac, is taken and refused (below); without a name of ours it is
# read by nothing.
mkdir -p "$work/sidecar"
cp "$small" "$work/sidecar/picture"
/usr/bin/python3 - "$work/sidecar/._picture" <<'EOF'
import struct, sys
entries = [(3, b"Sidecar Name"), (9, b"PNTGMPNT" + bytes(24))]  # no data fork entry
table, body, at = b"", b"", 26 + 12 * len(entries)
for entry_id, data in entries:
    table += struct.pack(">III", entry_id, at + len(body), len(data))
    body += data
header = struct.pack(">II", 0x00051607, 0x00020000) + bytes(16) + struct.pack(">H", len(entries))
open(sys.argv[1], "wb").write(header + table + body)
EOF
"$convert" -o "$work/sidecar/picture.pbm" "$work/sidecar/picture"
run "$stem beside its AppleDouble sidecar" "$check" good "$work/sidecar/picture" "$work/sidecar/picture.pbm" \
  "file:Title=Sidecar Name" "file:MacType=PNTG" "file:MacCreator=MPNT"
cp "$work/sidecar/._picture" "$work/cut/._sidecar.mac"
run "an AppleDouble sidecar without a name of ours is read by nothing" "$check" foreign "$work/sidecar/._picture" 0 0

# Damaged containers and a sidecar, named .mac: the plugin takes them,
# refuses them and says why in one line, with the core's reason
# (pntg-convert --identify's).
/usr/bin/python3 - "$work/wrapped/$stem/binhex" "$work/cut/binhex-crc.mac" <<'EOF'
import sys
text = bytearray(open(sys.argv[1], "rb").read())
# A character of the encoded data, well after the header, changed for
# another of BinHex's alphabet: the data fork's CRC no longer matches.
at = text.index(b":", text.index(b"(This file")) + 200
text[at] = ord("!") if text[at] != ord("!") else ord("#")
open(sys.argv[2], "wb").write(text)
EOF
cp "$work/cut/binhex-crc.mac" "$work/cut/binhex-crc"
# Without a name of ours nothing asks the plugin for it: no reader takes it.
run "binhex-crc without a name is read by nothing" "$check" foreign "$work/cut/binhex-crc" 0 0
for bad in binhex-crc.mac ._sidecar.mac; do
  file=$work/cut/$bad
  if "$convert" --identify "$file" >/dev/null 2>&1; then
    fail "$bad: pntg-convert calls it MacPaint: the fixture shows nothing"
    continue
  fi
  run "$bad refused" "$check" bad "$file"
  # --identify exits 1 for a file that is not a MacPaint document
  reason=$({ "$convert" --identify --json "$file" || true; } |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["reason"])')
  logged=$(cat "$work/out")
  if [ -n "$reason" ] && [[ "$logged" == "$file: "*"$reason" ]]; then
    echo "ok   $bad: the log names the file and the core's reason: $logged"
  else
    fail "$bad: the log says \"$logged\", the core \"$reason\""
  fi
done

# Not MacPaint, with and without .mac: Qt reads PNG, GIF and JPEG (the
# fixtures are 40 x 30) with its own readers, and nothing reads the rest.
foreign "$work/foreign"
for f in png gif jpeg text elf gzip pict; do
  cp "$work/foreign/$f" "$work/foreign/$f.mac"
  case $f in png | gif | jpeg) size="40 30" ;; *) size="0 0" ;; esac
  for file in "$work/foreign/$f" "$work/foreign/$f.mac"; do
    # shellcheck disable=SC2086
    run "$(basename "$file") is not read as MacPaint" "$check" foreign "$file" $size
  done
done

# Volumes and archives: each MacPaint document is one image.  The real
# floppy holds Tiger and Christmas among 17 other files.
real="$volumes/MCUS Free Software Disk.img.bin"
if [ -f "$real" ] && [ -f "$corpus/ciderpress2_tiger.mac" ]; then
  "$convert" -o "$work/tiger.pbm" "$corpus/ciderpress2_tiger.mac"
  "$convert" -o "$work/christmas.pbm" "$corpus/ciderpress2_christmas.mac"
  run "the MCUS floppy's two documents" "$check" volume "$real" \
    "Tiger (MCUS #7)=$work/tiger.pbm" "Christmas (MCUS #10)=$work/christmas.pbm"
else
  echo "note: no $real: the real disk image is not read"
fi
docs=("$corpus"/*.mac)
first=${docs[0]} second=${docs[1]:-${docs[0]}}
# An HFS floppy of 1600 KiB made with hfsutils, larger than one document's
# cap, the documents copied after 1.1 MB of other data, so that they lie
# past the first MiB: the plugin must take the rest of the file once the
# core has called its first MiB a volume.
mkdir -p "$work/hfs"
/usr/bin/python3 "$here/../../desktop/tests/wrap.py" fork "$first" "$work/hfs/first"
/usr/bin/python3 "$here/../../desktop/tests/wrap.py" fork "$second" "$work/hfs/second"
(
  export HOME=$work/hfs
  dd if=/dev/zero of="$work/hfs/floppy.hfs" bs=1k count=1600 2>/dev/null
  hformat -l Pictures "$work/hfs/floppy.hfs" >/dev/null
  hmount "$work/hfs/floppy.hfs" >/dev/null
  head -c 1100000 /dev/zero >"$work/hfs/filler"
  hcopy -r "$work/hfs/filler" ":Filler"
  hcopy -r "$work/hfs/first" ":First Picture"
  hcopy -r "$work/hfs/second" ":Second Picture"
  hattrib -t PNTG -c MPNT ":First Picture"
  hattrib -t PNTG -c MPNT ":Second Picture"
  printf 'not a picture\n' >"$work/hfs/notes"
  hcopy -r "$work/hfs/notes" ":Notes"
  humount >/dev/null
)
"$convert" -o "$work/hfs/first.pbm" "$work/hfs/first"
"$convert" -o "$work/hfs/second.pbm" "$work/hfs/second"
run "an HFS floppy of 1600 KiB: its two documents" "$check" volume "$work/hfs/floppy.hfs" \
  "First Picture=$work/hfs/first.pbm" "Second Picture=$work/hfs/second.pbm"
# More than a document's cap and no volume: refused unread, by name too.
head -c 2000000 /dev/urandom >"$work/hfs/large.mac"
run "2,000,000 bytes of noise named .mac are read by nothing" "$check" foreign "$work/hfs/large.mac" 0 0
mkdir -p "$work/zip"
/usr/bin/python3 "$here/../../desktop/tests/wrap.py" fork "$first" "$work/zip/one.mac"
/usr/bin/python3 "$here/../../desktop/tests/wrap.py" fork "$second" "$work/zip/two.mac"
printf 'not a picture\n' >"$work/zip/readme.txt"
(cd "$work/zip" && zip -q -X pictures.zip one.mac readme.txt two.mac)
"$convert" -o "$work/zip/one.pbm" "$work/zip/one.mac"
"$convert" -o "$work/zip/two.pbm" "$work/zip/two.mac"
run "a zip archive's two documents" "$check" volume "$work/zip/pictures.zip" \
  "one.mac=$work/zip/one.pbm" "two.mac=$work/zip/two.pbm"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
