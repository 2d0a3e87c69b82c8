#!/usr/bin/env bash
# pntg-convert as a user runs it.  One group of checks per CTest test:
#   peer       outputs equal macptopbm's, and the picture pbmtomacp was given,
#              as PBM and as PNG, by file, standard input and a pipe
#   batch      -d with --jobs gives the same bytes as one at a time; a failed
#              input does not stop the others
#   errors     every error path: its message, its exit status, no file left
#   truncated  a document that ends early: the warning names the right row,
#              the rows it holds are kept, --strict fails
#   misc       --info, --identify, --size, PNG metadata, a sidecar input, the
#              re-cut notice, --version, --help, --preview, the progress line
#   signals    SIGINT, SIGTERM and SIGHUP in the middle of a batch
# Arguments: GROUP PNTG_CONVERT SAMPLE REFUSING_FILTER NO_ENTRY_FILTER VERSION
#            BUILT_FILTER HOLD_RENAME_LIBRARY CORPUS_DIR
set -euo pipefail
group=$1 bin=$2 sample=$3 refusing=$4 noentry=$5 version=$6 built=$7 hold=$8 corpus=$9
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL [$group]: $*" >&2
  failures=$((failures + 1))
}

# run CMD...: sets rc and err (standard error); standard output goes to ./stdout
run() {
  set +e
  "$@" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  set -e
  err=$(cat "$work/stderr")
}

# Temporary output files are hidden and end in six random characters.
temps_in() { find "$1" -maxdepth 1 -name '.*.??????' -type f | head -1; }

# The test pictures, each a raw 576 x 720 PBM, and their MacPaint documents.
make_docs() {
  mkdir -p docs
  pbmmake -white 576 720 >docs/white.pbm
  pbmmake -black 576 720 >docs/black.pbm
  pbmmake -gray 576 720 >docs/gray.pbm
  pgmramp -lr 576 720 | pamditherbw | pamtopnm >docs/ramp.pbm
  pgmnoise -randomseed=5 576 720 | pamditherbw -threshold | pamtopnm >docs/noise.pbm
  pbmtext -builtin fixed "MacPaint 1518 PackBits" | pnmtile 576 720 | pamtopnm >docs/text.pbm
  for p in docs/*.pbm; do pbmtomacp "$p" >"${p%.pbm}.mac"; done
}

byte() { printf "\\$(printf %03o "$1")"; }
be32() { byte $((($1 >> 24) & 255)); byte $((($1 >> 16) & 255)); byte $((($1 >> 8) & 255)); byte $(($1 & 255)); }

# A 128-byte MacBinary I header (name "pic", type PNTG, creator MPNT, the data
# fork's length at offset 83) in front of a document.
with_macbinary() {
  {
    printf '\000\003pic'
    head -c 60 /dev/zero
    printf 'PNTGMPNT'
    head -c 10 /dev/zero
    be32 "$(stat -c %s "$1")"
    head -c 41 /dev/zero
  } >"$2"
  cat "$1" >>"$2"
}

# The file offset just past the last packet of each of the 720 rows, one a
# line, for a complete document whose image data start at offset $2.
row_ends() {
  od -An -v -tu1 "$1" | awk -v start="$2" '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      p = start
      for (r = 1; r <= 720; r++) {
        c = 0
        while (c < 72) {
          h = b[p++]
          if (h >= 128) { p++; c += 257 - h } else { p += h + 1; c += h + 1 }
        }
        print p
      }
    }'
}

group_peer() {
  make_docs
  cp "$sample" docs/sample.mac
  macptopbm docs/sample.mac >docs/sample.pbm 2>/dev/null
  for mac in docs/*.mac; do
    name=$(basename "${mac%.mac}")
    want=docs/$name.pbm
    macptopbm "$mac" >peer.pbm 2>/dev/null
    cmp -s peer.pbm "$want" || fail "$name: macptopbm does not give back the picture (fixture)"

    run "$bin" "$mac" -o "$name.pbm"
    [ "$rc" = 0 ] && [ -z "$err" ] || fail "$name: -o $name.pbm: status $rc, '$err'"
    cmp -s "$name.pbm" "$want" || fail "$name: PBM differs from macptopbm's"

    run "$bin" "$mac" # writes docs/NAME.png beside it
    [ "$rc" = 0 ] || fail "$name: default output: status $rc, '$err'"
    pngtopnm "docs/$name.png" 2>/dev/null | cmp -s - "$want" || fail "$name: PNG does not decode to the picture"
    # IHDR: bit depth 1, colour type 0 (grayscale)
    [ "$(od -An -tu1 -j24 -N2 "docs/$name.png" | tr -s ' ')" = " 1 0" ] || fail "$name: PNG is not 1-bit grayscale"

    run "$bin" - -o - <"$mac"
    cmp -s stdout "$want" || fail "$name: standard input to standard output differs"

    with_macbinary "$mac" mb.mac
    run "$bin" mb.mac -o mb.png
    pngtopnm mb.png 2>/dev/null | cmp -s - "$want" || fail "$name: with a MacBinary header the picture differs"
  done
  # The real documents: the PNG holds the same picture as the PBM.
  if [ -d "$corpus" ]; then
    for mac in "$corpus"/*.mac; do
      name=$(basename "$mac")
      run "$bin" "$mac" -o corpus.pbm
      run "$bin" "$mac" -o corpus.png
      [ "$rc" = 0 ] && pngtopnm corpus.png 2>/dev/null | cmp -s - corpus.pbm || fail "$name: the PNG differs from the PBM"
    done
  else
    echo "no corpus at $corpus: its PNG check is left out"
  fi
  # A named input that is a pipe is read whole first.
  run "$bin" <(cat docs/noise.mac) -o pipe.pbm
  cmp -s pipe.pbm docs/noise.pbm || fail "pipe input differs ($err)"
}

group_batch() {
  make_docs
  cp "$sample" docs/sample.mac
  mkdir together alone pbm
  run "$bin" --jobs 4 -d together docs/*.mac
  [ "$rc" = 0 ] && [ -z "$err" ] || fail "--jobs 4: status $rc, '$err'"
  for mac in docs/*.mac; do
    name=$(basename "${mac%.mac}")
    run "$bin" --jobs 1 "$mac" -o "alone/$name.png"
    cmp -s "together/$name.png" "alone/$name.png" || fail "$name: --jobs 4 and one at a time differ"
  done
  [ "$(ls together | wc -l)" = 7 ] || fail "-d wrote $(ls together | wc -l) files, not 7"

  run "$bin" -j 3 --format pbm -d pbm docs/*.mac
  for mac in docs/*.mac; do
    macptopbm "$mac" 2>/dev/null | cmp -s - "pbm/$(basename "${mac%.mac}").pbm" || fail "$mac: --format pbm batch differs"
  done

  # One missing input among others: the others are converted, status 1.
  mkdir partial
  run "$bin" -j 2 -d partial docs/white.mac docs/missing.mac docs/black.mac
  [ "$rc" = 1 ] || fail "a batch with a missing input gave status $rc"
  [ "$err" = "pntg-convert: docs/missing.mac: cannot read it: No such file or directory" ] || fail "batch error: '$err'"
  [ -f partial/white.png ] && [ -f partial/black.png ] || fail "the other inputs of a failed batch were not converted"
  [ "$(ls -A partial | wc -l)" = 2 ] || fail "a failed batch left $(ls -A partial)"
}

# Every name under DIR with its kind and link target, and every file's sum.
snapshot() {
  (cd "$1" && find . -printf '%p %y %l\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort -k2)
}

group_errors() {
  make_docs
  head -c 2000 docs/noise.mac >short.mac
  pnmtopng docs/gray.pbm >notmac.png 2>/dev/null
  mkdir adir.mac
  # name | status | standard error (a grep -E pattern) | arguments (eval'd)
  while IFS='|' read -r name want_rc pattern args; do
    [ -n "$name" ] || continue
    dir=$work/case
    rm -rf "$dir"
    mkdir "$dir" "$dir/d1"
    cp docs/gray.mac "$dir/doc.mac"
    cp short.mac "$dir/short.mac"
    printf '6' >"$dir/six.mac"
    printf 'old\n' >"$dir/out.png"
    cp docs/gray.mac "$dir/pic.png" # a MacPaint document under a PNG's name
    ln "$dir/doc.mac" "$dir/hard.png"
    ln -s doc.mac "$dir/link.png"
    cp notmac.png "$dir/notmac.mac"
    cp notmac.png "$dir/esc"$'\033'"[1m.mac"
    cp docs/gray.mac "$dir/d1/y.mac"
    cp docs/gray.mac "$dir/d1/y.pntg"
    ln "$dir/d1/y.mac" "$dir/d1/doc.png"
    ln -s d1 "$dir/d1link"
    ln -s nowhere.png "$dir/dangling.png"
    cp docs/gray.mac "$dir/z.mac"
    cp docs/gray.mac "$dir/z.pntg"
    ln -s loop2.png "$dir/loop1.png"
    ln -s loop1.png "$dir/loop2.png"
    ln -s loopdir "$dir/loopdir"
    /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/sock"
    before=$(snapshot "$dir")
    eval "set -- $args"
    (cd "$dir" && run "$bin" "$@" && printf '%s\n%s\n' "$rc" "$err" >"$work/result")
    got_rc=$(head -1 "$work/result")
    got_err=$(tail -n +2 "$work/result")
    [ "$got_rc" = "$want_rc" ] || fail "$name: status $got_rc, not $want_rc ('$got_err')"
    echo "$got_err" | grep -Eq -- "$pattern" || fail "$name: standard error '$got_err' does not match '$pattern'"
    [ "$(echo "$got_err" | wc -l)" = 1 ] || [ "$want_rc" = 2 ] || fail "$name: more than one line: '$got_err'"
    [ "$(snapshot "$dir")" = "$before" ] || fail "$name: files changed: $(diff <(echo "$before") <(snapshot "$dir") | tr '\n' ' ')"
  done <<'TABLE'
missing input|1|^pntg-convert: missing.mac: cannot read it: No such file or directory$|missing.mac -o out.png
input is a directory|1|^pntg-convert: \.\./adir.mac: cannot read it: Is a directory$|../adir.mac -o out.png
output directory missing|1|^pntg-convert: doc.mac: cannot write nodir/out.png: output directory nodir does not exist$|doc.mac -o nodir/out.png
-d through a file|1|^pntg-convert: cannot create the folder six.mac/sub: Not a directory$|doc.mac -d six.mac/sub
output a symbolic-link loop|1|^pntg-convert: doc.mac: cannot write loop1.png: its path runs through a loop of symbolic links$|doc.mac -o loop1.png
output through a looping folder|1|^pntg-convert: doc.mac: cannot write loopdir/x.png: its path runs through a loop of symbolic links$|doc.mac -o loopdir/x.png
output a socket|1|^pntg-convert: doc.mac: cannot write sock: it is a socket$|doc.mac --format pbm -o sock
not a MacPaint document|1|^pntg-convert: notmac.mac: not a MacPaint document: it is a PNG image$|notmac.mac -o out.png
not MacPaint, in a batch|1|^pntg-convert: notmac.mac: not a MacPaint document: it is a PNG image$|notmac.mac -d d1
input overwritten: the same name|1|^pntg-convert: pic.png: refused: the output pic.png is its own input; nothing written$|pic.png
input overwritten: -o the input|1|^pntg-convert: doc.mac: refused: the output doc.mac is its own input; nothing written$|doc.mac -o doc.mac --format png
input overwritten: a hard link|1|^pntg-convert: doc.mac: refused: the output hard.png is its own input; nothing written$|doc.mac -o hard.png
input overwritten: a symlink|1|^pntg-convert: doc.mac: refused: the output link.png is its own input; nothing written$|doc.mac -o link.png
input overwritten: another input|1|^pntg-convert: doc.mac: refused: the output d1/doc.png is the input d1/y.mac; nothing written$|-d d1 doc.mac d1/y.mac
output a link to nothing|1|^pntg-convert: doc.mac: cannot write dangling.png: it is a symbolic link to a file that does not exist$|doc.mac -o dangling.png
input overwritten: in a batch|1|^pntg-convert: pic.png: refused: the output \./pic.png is its own input; nothing written$|-j 2 -d . doc.mac pic.png
filter missing, said once|1|^pntg-convert: cannot load the filter \./nofilter.so: No such file or directory$|doc.mac short.mac z.mac -d d1 --filter ./nofilter.so
filter not a library|1|^pntg-convert: cannot load the filter doc.mac: .*|doc.mac -o out.png --filter doc.mac
filter lacks VwGetRtns|1|^pntg-convert: cannot load the filter [^ ]*libpntg_fake_no_entry.so: (.* )?it has no VwGetRtns$|doc.mac -o out.png --filter "$noentry"
VwStreamOpen refuses|1|^pntg-convert: doc.mac: the filter refused the document \(VwStreamOpen gave -1\)$|doc.mac -o out.png --filter "$refusing"
VwStreamOpen has no memory|1|^pntg-convert: six.mac: the filter has no memory for the document \(VwStreamOpen gave -6\)$|--force six.mac -o out.png --filter "$refusing"
truncated with --strict|1|^pntg-convert: short.mac: the data end early: row [0-9]+ of 720 .*not converted \(--strict\)$|--strict short.mac -o out.png
a newline in a name|1|^pntg-convert: new\\nline\.mac: cannot read it: No such file or directory$|$'new\nline.mac' -o out.png
an escape in a name|1|^pntg-convert: esc\\x1b\[1m\.mac: not a MacPaint document: it is a PNG image$|$'esc\033[1m.mac' -o out.png
no input|2|no input given|
-o with two inputs|2|-o names one output|doc.mac short.mac -o out.png
-o and -d|2|-o and -d do not go together|doc.mac -o x.png -d .
-o twice|2|-o given twice|doc.mac -o x.png -o y.png
-d twice|2|-d given twice|doc.mac -d . -d d1
-d twice, long form|2|-d given twice|doc.mac --directory=. --directory d1
unknown option|2|unknown option '--bogus'|--bogus doc.mac
--jobs 0|2|--jobs takes a number|--jobs 0 doc.mac
--jobs word|2|--jobs takes a number|-j many doc.mac
--size 0|2|--size takes a number|--size 0 doc.mac
--size as PBM|2|--size writes PNG, not PBM|--size 64 doc.mac -o x.pbm
--size IN OUT onto a document|2|short.mac is there and is not a PNG, so it is not replaced|--size 64 doc.mac short.mac
unknown extension|2|cannot tell the format of 'out.gif'|doc.mac -o out.gif
bad --format|2|--format is png or pbm|--format gif doc.mac
standard input without -o|2|reading standard input needs -o OUT|-
standard input twice|2|standard input \('-'\) given more than once|- - -o out.png
two inputs one output|2|two inputs would both write \./doc.png|doc.mac ../case/doc.mac -d .
two spellings one output|2|two inputs would both write \./z.png|--jobs 2 z.mac ./z.pntg
one output through a symlinked directory|2|two inputs would both write d1link/y.png|d1/y.mac d1link/y.pntg
an unescaped name in a usage error|2|unknown option '--x\\ny'|$'--x\ny' doc.mac
-o without a value|2|-o needs a value|doc.mac -o
TABLE

  # --force converts what identification refuses.
  cp notmac.png forced.mac
  run "$bin" --force forced.mac -o forced.png
  [ "$rc" = 0 ] && [ "$(pngtopnm forced.png 2>/dev/null | pamfile)" = "stdin:	PBM raw, 576 by 720" ] ||
    fail "--force: status $rc, '$err'"
  cmp -s forced.mac notmac.png || fail "--force changed its input"

  # Input that is not a regular file is read only up to the host core's cap
  # (1 MiB): /dev/zero is refused at once, and a pipe is not read further.
  run timeout 60 /usr/bin/time -f '%M' -o "$work/rss" "$bin" /dev/zero -o zero.png
  [ "$rc" = 1 ] && [ "$err" = "pntg-convert: /dev/zero: not read: more than 1 MiB, larger than any MacPaint document" ] ||
    fail "/dev/zero: status $rc, '$err'"
  rss=$(tail -1 "$work/rss")
  [ "$rss" -lt $((128 * 1024)) ] || fail "/dev/zero: $rss KiB resident at most"
  [ ! -e zero.png ] && [ -z "$(temps_in .)" ] || fail "/dev/zero left a file"
  set +e
  /usr/bin/python3 -c '
import sys
sent, block = 0, bytes(65536)
try:
    while sent < (64 << 20):
        sys.stdout.buffer.write(block)
        sys.stdout.buffer.flush()
        sent += len(block)
except BrokenPipeError:
    pass
open(sys.argv[1], "w").write(str(sent))
' "$work/sent" 2>/dev/null | timeout 60 "$bin" - -o zero.png 2>"$work/stderr"
  set -e
  sent=$(cat "$work/sent")
  [ "$sent" -le $(((1 << 20) + (1 << 18))) ] || fail "a pipe of zeros was read to $sent bytes"
  grep -q '^pntg-convert: standard input: not read: ' "$work/stderr" || fail "a pipe of zeros: '$(cat "$work/stderr")'"

  # Output onto an existing directory: the rename fails after the temporary
  # file is written, which must then be gone.
  dir=$work/case2
  mkdir -p "$dir/sub"
  cp docs/gray.mac "$dir/doc.mac"
  (cd "$dir" && run "$bin" doc.mac -o sub --format png && printf '%s\n%s\n' "$rc" "$err" >"$work/result")
  [ "$(cat "$work/result")" = "$(printf '1\npntg-convert: doc.mac: cannot write sub: Is a directory')" ] ||
    fail "output onto a directory: $(cat "$work/result")"
  [ -z "$(temps_in "$dir")" ] && [ -z "$(ls -A "$dir/sub")" ] || fail "output onto a directory left a temporary file"

  if [ "$(id -u)" != 0 ]; then
    cp docs/gray.mac locked.mac
    chmod 000 locked.mac
    run "$bin" locked.mac -o locked.png
    [ "$rc" = 1 ] && [ "$err" = "pntg-convert: locked.mac: cannot read it: Permission denied" ] || fail "unreadable input: $rc '$err'"
    [ ! -e locked.png ] || fail "unreadable input left an output"
  else
    echo "running as root: the unreadable-input case is left out"
  fi
}

# Where outputs go: folders made, devices and FIFOs written into, names at
# the file system's limit, a rerun over a folder, standard output checked.
group_outputs() {
  make_docs
  macptopbm docs/gray.mac >gray.pbm 2>/dev/null

  # -d makes its folder, as mkdir -p does.
  run "$bin" -d new/deep docs/gray.mac docs/white.mac
  [ "$rc" = 0 ] && [ -z "$err" ] && pngtopnm new/deep/gray.png 2>/dev/null | cmp -s - gray.pbm ||
    fail "-d new/deep: status $rc, '$err'"

  # Devices, FIFOs: written into and left as they are, never replaced.
  if [ "$(id -u)" = 0 ] && mknod nulldev c 1 3 2>/dev/null; then
    run "$bin" docs/gray.mac --format pbm -o nulldev
    [ "$rc" = 0 ] && [ -z "$err" ] && [ -c nulldev ] || fail "-o onto a character device: status $rc, '$err', $(stat -c %F nulldev)"
    [ -z "$(temps_in .)" ] || fail "-o onto a character device left $(temps_in .)"
  else
    echo "cannot make a device node here: the device case is left out"
  fi
  mkfifo fifo
  timeout 30 cat fifo >from-fifo.pbm &
  reader=$!
  run timeout 20 "$bin" docs/gray.mac --format pbm -o fifo
  wait "$reader" || true
  [ "$rc" = 0 ] && [ -z "$err" ] && [ -p fifo ] || fail "-o onto a FIFO: status $rc, '$err', $(stat -c %F fifo)"
  cmp -s from-fifo.pbm gray.pbm || fail "-o onto a FIFO: the reader got something else"

  # Names at the file system's limit (255 bytes with .png), with unnamed
  # temporary files and with named ones, new and replacing.
  long=$(printf 'n%.0s' $(seq 1 251))
  cp docs/gray.mac "$long.mac"
  for mode in unnamed named unnamed named; do
    notmp=
    [ "$mode" = named ] && notmp=1
    run env PNTG_TEST_NO_TMPFILE=$notmp LD_PRELOAD=$hold ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$bin" "$long.mac"
    [ "$rc" = 0 ] && [ -z "$err" ] && pngtopnm "$long.png" 2>/dev/null | cmp -s - gray.pbm ||
      fail "a 255-byte output name ($mode): status $rc, '$err'"
    [ -z "$(temps_in .)" ] || fail "a 255-byte output name ($mode) left $(temps_in .)"
  done
  rm -f "$long.mac" "$long.png"

  # A rerun over a folder: the documents are converted again, each earlier
  # output is said not to be MacPaint, and nothing else is in the way.
  mkdir again
  cp docs/gray.mac again/a.mac
  cp docs/white.mac again/b.mac
  pnmtopng gray.pbm >again/x.png 2>/dev/null
  cp again/x.png again/x.gif
  (cd again && run "$bin" -- * && printf '%s\n' "$rc" >"$work/result" && cp "$work/stderr" "$work/first")
  [ "$(cat "$work/result")" = 1 ] || fail "a folder with x.png and x.gif: status $(cat "$work/result")"
  [ "$(sort "$work/first")" = "$(printf '%s\n' 'pntg-convert: x.gif: not a MacPaint document: it is a PNG image' \
    'pntg-convert: x.png: not a MacPaint document: it is a PNG image')" ] || fail "a folder with x.png and x.gif: '$(cat "$work/first")'"
  [ -f again/a.png ] && [ -f again/b.png ] || fail "a folder with x.png and x.gif: $(ls again | tr '\n' ' ')"
  touch -d '2001-01-01' again/a.png again/b.png
  (cd again && run "$bin" -j 3 -- * && printf '%s\n' "$rc" >"$work/result" && cp "$work/stderr" "$work/second")
  [ "$(cat "$work/result")" = 1 ] || fail "a rerun: status $(cat "$work/result")"
  for png in a.png b.png x.png x.gif; do
    grep -qx "pntg-convert: $png: not a MacPaint document: it is a PNG image" "$work/second" || fail "a rerun does not say what $png is: '$(cat "$work/second")'"
  done
  [ "$(grep -c '' "$work/second")" = 4 ] || fail "a rerun said: '$(cat "$work/second")'"
  [ "$(find again -name '?.png' -newer again/x.gif | wc -l)" = 2 ] || fail "a rerun did not replace a.png and b.png"
  pngtopnm again/a.png 2>/dev/null | cmp -s - gray.pbm || fail "a rerun: a.png is not the picture"
  # An input that is neither MacPaint nor an earlier output is never replaced.
  cp docs/gray.mac note.mac
  printf 'my notes\n' >note.png
  run "$bin" note.mac note.png
  [ "$rc" = 1 ] && [ "$(cat note.png)" = "my notes" ] || fail "note.png (a text) replaced: status $rc"
  echo "$err" | grep -qx 'pntg-convert: note.mac: refused: the output note.png is the input note.png; nothing written' ||
    fail "note.png: '$err'"
  # Two MacPaint documents onto one file are still refused.
  cp docs/gray.mac again/a.pntg
  (cd again && run "$bin" a.mac a.pntg x.png && printf '%s\n%s\n' "$rc" "$err" >"$work/result")
  [ "$(head -1 "$work/result")" = 2 ] && grep -q 'two inputs would both write a.png' "$work/result" ||
    fail "two documents onto a.png: $(cat "$work/result")"

  # Standard output is checked wherever it is written.
  if [ -w /dev/full ]; then
    for args in "--identify docs/gray.mac" "--identify --json docs/gray.mac" "--preview docs/gray.mac" "--info" \
      "docs/gray.mac -o -"; do
      set +e
      # shellcheck disable=SC2086
      "$bin" $args >/dev/full 2>"$work/stderr"
      rc=$?
      set -e
      [ "$rc" = 1 ] && grep -q 'No space left on device' "$work/stderr" && [ "$(grep -c '' "$work/stderr")" = 1 ] ||
        fail "$args >/dev/full: status $rc, '$(cat "$work/stderr")'"
    done
  else
    echo "no /dev/full: the full standard output cases are left out"
  fi
}

group_truncated() {
  make_docs
  cp "$sample" sample.mac
  for doc in sample.mac docs/noise.mac; do
    macptopbm "$doc" >full.pbm 2>/dev/null
    mapfile -t ends < <(row_ends "$doc" 512)
    size=$(stat -c %s "$doc")
    [ "${ends[719]}" = "$size" ] || fail "$doc: the rows end at ${ends[719]}, not at the file's end $size (fixture)"
    # cut length | the first row the data do not cover (0: none)
    cuts=("0 1" "100 1" "512 1" "513 1" "${ends[0]} 2" "$((ends[0] + 1)) 2" "$((ends[359] - 1)) 360"
      "${ends[359]} 361" "8192 X" "$((ends[718])) 720" "$((ends[719] - 1)) 720" "${ends[719]} 0")
    for macbinary in 0 128; do
      for cut in "${cuts[@]}"; do
        set -- $cut
        length=$1 row=$2
        if [ "$row" = X ]; then # the row whose data cross offset 8192
          row=1
          while [ "${ends[$((row - 1))]}" -le 8192 ]; do row=$((row + 1)); done
        fi
        head -c "$length" "$doc" >cut.mac
        input=cut.mac
        if [ "$macbinary" = 128 ]; then
          with_macbinary cut.mac cutmb.mac
          input=cutmb.mac
        fi
        what="$doc cut at $length (+$macbinary)"
        # A cut that keeps a row or two says too little to be identified:
        # --force hands it to the filter as it is.  A longer one is read the
        # same either way.
        rm -f cut.pbm
        run "$bin" --force "$input" -o cut.pbm
        [ "$rc" = 0 ] || fail "$what: status $rc"
        forced_err=$err
        if [ "$length" -ge 4096 ]; then
          run "$bin" "$input" -o unforced.pbm
          [ "$rc" = 0 ] && [ "$err" = "$forced_err" ] && cmp -s cut.pbm unforced.pbm ||
            fail "$what: without --force: status $rc, '$err'"
        fi
        err=$forced_err
        if [ "$row" = 0 ]; then
          [ -z "$err" ] || fail "$what: a complete document gave '$err'"
          cmp -s cut.pbm full.pbm || fail "$what: the complete document differs"
          continue
        fi
        want="pntg-convert: $input: warning: the data end early: row $row of 720 is the first the file does not cover (filled with black)"
        [ "$err" = "$want" ] || fail "$what: said '$err', not row $row"
        # The rows before it are the document's; the rows after it are 0xFF.
        cmp -s -n $((11 + (row - 1) * 72)) cut.pbm full.pbm || fail "$what: the rows it holds differ"
        [ "$(tail -c +$((11 + row * 72 + 1)) cut.pbm | tr -d '\377' | wc -c)" = 0 ] || fail "$what: rows after $row are not black"
        [ "$(stat -c %s cut.pbm)" = $((11 + 720 * 72)) ] || fail "$what: the PBM is not whole"

        run "$bin" --force --strict "$input" -o strict.pbm
        [ "$rc" = 1 ] || fail "$what: --strict gave status $rc"
        [ ! -e strict.pbm ] && [ -z "$(temps_in .)" ] || fail "$what: --strict left a file"
      done
    done
  done
  # To standard output: with --strict nothing at all, without it the whole PBM.
  head -c 5000 sample.mac >short.mac
  run "$bin" --strict - -o - <short.mac
  [ "$rc" = 1 ] && [ ! -s stdout ] || fail "--strict -o -: status $rc, $(stat -c %s stdout) bytes written"
  run "$bin" - -o - <short.mac
  [ "$rc" = 0 ] && [ "$(stat -c %s stdout)" = $((11 + 720 * 72)) ] || fail "-o - of a short document: status $rc"
  echo "$err" | grep -q "^pntg-convert: standard input: warning: the data end early: row " || fail "stdin warning: '$err'"
}

group_misc() {
  make_docs
  run "$bin" --version
  [ "$rc" = 0 ] && [ "$(cat stdout)" = "pntg-convert $version" ] || fail "--version said '$(cat stdout)'"
  run "$bin" --help
  [ "$rc" = 0 ] && grep -q '^usage: pntg-convert' stdout || fail "--help: status $rc"

  run "$bin" --info
  [ "$rc" = 0 ] || fail "--info: status $rc, '$err'"
  info=$(cat stdout)
  little=$(printf '\001\000' | od -An -tu2 | tr -d ' ')
  [ "$little" = 1 ] && order=little-endian || order=big-endian
  for want in '^filter: +/' '^name: +Macintosh Paint$' '^file ids: +1518$' '^private area: +1080 bytes$' \
    '^build date: +[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$' '^build time: +[0-9]{2}:[0-9]{2}:[0-9]{2}$' \
    "^byte order: +$order " '^info version: +8 \(item 1\)$' '^item 3: +0$' '^item 4: +400$' '^item 5: +440$' \
    '^item 6: +1$' '^item 10: +0$' '^item 11: +0$'; do
    echo "$info" | grep -Eq "$want" || fail "--info lacks /$want/: $info"
  done
  [ -z "$(echo "$info" | grep -vE '^[a-z0-9 ]+: +[^ ]')" ] || fail "--info has unlabelled lines: $info"
  ! echo "$info" | grep -Eq '[0-9]+: [0-9]+, ' || fail "--info lists items without labels: $info"
  # Nothing in ../lib beside the build tree's program: the build tree's filter.
  loaded=$(echo "$info" | sed -n 's/^filter: *//p')
  [ "$(realpath "$loaded")" = "$(realpath "$built")" ] || fail "--info loaded $loaded, not $built"
  run "$bin" --info --json
  [ "$rc" = 0 ] && /usr/bin/python3 -c '
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
d = json.loads(lines[0])
assert d["name"] == "Macintosh Paint" and d["file_ids"] == [1518] and d["private_area"] == 1080, d
assert d["items"] == {"1": 8, "3": 0, "4": 400, "5": 440, "6": 1, "10": 0, "11": 0}, d
assert d["byte_order"] == sys.argv[2], d
' stdout "$order" || fail "--info --json: status $rc, $(cat stdout)"
  run "$bin" --info --filter "$noentry"
  [ "$rc" = 1 ] && echo "$err" | grep -q "has no VwGetRtns" || fail "--info with a broken filter: $rc '$err'"

  # --identify: one line a file, exit 0 only when every file is MacPaint.
  pnmtopng docs/gray.pbm >notmac.png 2>/dev/null
  printf 'hello\n' >hello.txt
  run "$bin" --identify docs/gray.mac notmac.png hello.txt missing.mac
  [ "$rc" = 1 ] || fail "--identify with foreign files: status $rc"
  [ "$(sed -n 1p stdout)" = "docs/gray.mac: MacPaint (raw, score 100): a MacPaint document" ] &&
    sed -n 2p stdout | grep -Eq '^notmac.png: not MacPaint \(none, score [0-9]+\): a PNG image$' &&
    sed -n 3p stdout | grep -Eq '^hello.txt: not MacPaint \(none, score [0-9]+\): a text file$' &&
    sed -n 4p stdout | grep -Eq '^missing.mac: not MacPaint .*No such file or directory$' &&
    [ "$(grep -c '' stdout)" = 4 ] || fail "--identify said: $(cat stdout)"
  run "$bin" --identify docs/gray.mac docs/white.mac
  [ "$rc" = 0 ] || fail "--identify of MacPaint documents: status $rc"
  # A cut-off document is said to be cut off, and where.
  head -c 8000 "$sample" >cutoff.mac
  run "$bin" cutoff.mac -o cutoff.pbm
  row=$(echo "$err" | sed -n 's/.*: row \([0-9]*\) of 720 .*/\1/p')
  run "$bin" --identify cutoff.mac
  [ -n "$row" ] && [ "$rc" = 0 ] && grep -Eqx "cutoff.mac: MacPaint \(raw, score [0-9]+\): a MacPaint document; cut off: row $row of 720 is the first the data do not cover" stdout ||
    fail "--identify of a cut-off document: $(cat stdout)"
  # A MacBinary header that claims more than the file holds: drawn, with
  # one warning line that says by how much (and where it is cut off).
  macptopbm "$sample" >sample.pbm 2>/dev/null
  for over in 1 128 100000 cut 117440512; do
    /usr/bin/python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
over = sys.argv[2]
body = d[:len(d) - 3000] if over == "cut" else d
claim = len(d) + (0 if over == "cut" else int(over))
h = bytearray(128)
h[1:5] = b"\x03pic"
h[65:73] = b"PNTGMPNT"
h[83:87] = struct.pack(">I", claim)
open(sys.argv[3], "wb").write(bytes(h) + body)
' "$sample" "$over" over.bin
    run "$bin" over.bin -o over.pbm
    if [ "$over" = 117440512 ]; then # past any cap: still refused, "damaged" said once
      [ "$rc" = 1 ] && echo "$err" | grep -Eqx 'pntg-convert: over.bin: damaged container: [^(]+' &&
        [ "$(echo "$err" | grep -o -i damaged | wc -l)" = 1 ] || fail "a fork claimed past the cap: status $rc, '$err'"
      continue
    fi
    [ "$over" = cut ] && n=3000 || n=$over
    [ "$n" = 1 ] && unit=byte || unit=bytes
    [ "$rc" = 0 ] && echo "$err" | grep -Eqx "pntg-convert: over.bin: warning: .*the header claims $n $unit more than the file holds.*" &&
      [ "$(echo "$err" | wc -l)" = 1 ] || fail "a fork overstated by $over: status $rc, '$err'"
    if [ "$over" = cut ]; then
      echo "$err" | grep -q "(filled with black)$" || fail "a cut fork: '$err'"
    else
      cmp -s over.pbm sample.pbm || fail "a fork overstated by $over: the picture differs"
    fi
  done

  # --json: a name that is not UTF-8 is given byte for byte as \udcXX, which
  # Python's json reads and os.fsencode turns back into the bytes.
  cp docs/gray.mac "$(printf 'lat\351.mac')"
  cp docs/gray.mac "café.mac"
  run "$bin" --identify --json "$(printf 'lat\351.mac')" "café.mac"
  [ "$rc" = 0 ] && /usr/bin/python3 -c '
import json, os, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").splitlines()
names = [os.fsencode(json.loads(line)["file"]) for line in lines]
assert names == [b"lat\xe9.mac", "café.mac".encode()], names
' stdout || fail "--identify --json of names that are not UTF-8: $(cat stdout)"
  docs=(docs/gray.mac notmac.png)
  if [ -d "$corpus" ]; then docs+=("$corpus"/*.mac); else echo "no corpus at $corpus: --identify reads the made documents only"; fi
  run "$bin" --identify --json "${docs[@]}"
  [ "$rc" = 1 ] && /usr/bin/python3 -c '
import json, sys
lines = open(sys.argv[1]).read().splitlines()
files = sys.argv[2:]
assert len(lines) == len(files), lines
keys = {"file", "macpaint", "container", "score", "reason", "name", "type", "creator", "created", "modified",
        "version", "realigned_rows", "first_uncovered_row", "trailing_bytes"}
for line, name in zip(lines, files):
    d = json.loads(line)
    assert keys <= set(d), (name, sorted(keys - set(d)))
    assert d["file"] == name, (d["file"], name)
    assert d["macpaint"] is (name != "notmac.png"), d
    assert isinstance(d["score"], int) and 0 <= d["score"] <= 100, d
    if name == "notmac.png":
        assert d["reason"] == "a PNG image", d
' stdout "${docs[@]}" || fail "--identify --json: status $rc, $(cat stdout)"

  # --size N: within N x N, never enlarged, each pixel the mean of the
  # samples it covers; netpbm's pamscale -linear mixes the samples the same
  # way.  The thumbnailer form IN OUT, onto a new file, an empty one and an
  # earlier PNG.
  macptopbm "$sample" >sample.pbm 2>/dev/null
  : >empty.out
  for case in "128 new.out" "64 empty.out" "33 notmac.png" "720 s720.png" "1000 s1000.png"; do
    set -- $case
    run "$bin" --size "$1" "$sample" "$2"
    [ "$rc" = 0 ] && [ -z "$err" ] || fail "--size $1 $2: status $rc, '$err'"
    pngtopnm "$2" >thumb.pgm 2>/dev/null || { fail "--size $1: not a PNG"; continue; }
    n=$(($1 < 720 ? $1 : 720))
    [ "$(od -An -tu1 -j24 -N2 "$2" | tr -s ' ')" = " 8 0" ] || fail "--size $1: not 8-bit gray"
    pamscale -linear -xyfit "$n" "$n" sample.pbm 2>/dev/null | pamdepth 255 >peer.pgm
    [ "$(pamfile <thumb.pgm)" = "$(pamfile <peer.pgm)" ] || fail "--size $1: $(pamfile <thumb.pgm), not $(pamfile <peer.pgm)"
    read -r w h < <(pamfile <thumb.pgm | sed 's/.* \([0-9]*\) by \([0-9]*\) .*/\1 \2/')
    [ "$w" -le "$n" ] && [ "$h" -le "$n" ] && { [ "$w" = "$n" ] || [ "$h" = "$n" ]; } || fail "--size $1: $w x $h"
    most=$(pamarith -difference thumb.pgm peer.pgm | pamsumm -max -brief)
    [ "$most" -le 1 ] || fail "--size $1: gray levels differ from pamscale's by up to $most"
  done
  pamdepth 255 sample.pbm | pamtopnm >sample.pgm
  pngtopnm s1000.png | cmp -s - sample.pgm || fail "--size 1000 is not the picture itself"

  # PNG metadata: the Mac file name as Title (the file's own name for a bare
  # data fork), the modification date as tIME and Creation Time, the software.
  cp docs/ramp.mac dated.mac
  touch -d '2001-02-03 04:05:06 UTC' dated.mac
  with_macbinary docs/ramp.mac named.mac
  # The name "café" in Mac Roman (0x8E): UTF-8 in the PNG, so an iTXt chunk.
  {
    printf '\000\004caf\216'
    head -c 59 /dev/zero
    printf 'PNTGMPNT'
    head -c 10 /dev/zero
    be32 "$(stat -c %s docs/ramp.mac)"
    head -c 41 /dev/zero
  } >accent.mac
  cat docs/ramp.mac >>accent.mac
  for case in "dated.mac dated.mac 2001-02-03T04:05:06Z" "named.mac pic -" "accent.mac café -"; do
    set -- $case
    run "$bin" "$1" -o meta.png
    [ "$rc" = 0 ] || fail "metadata of $1: status $rc"
    /usr/bin/python3 -c '
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, texts, time = 8, {}, None
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    assert struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(kind + body), kind
    at += 12 + n
    if kind == b"tEXt":
        k, v = body.split(b"\0", 1)
        texts[k.decode()] = v.decode("latin-1")
    elif kind == b"iTXt":
        k, rest = body.split(b"\0", 1)
        texts[k.decode()] = rest[2:].split(b"\0", 2)[2].decode()
    elif kind == b"tIME":
        time = "%04d-%02d-%02dT%02d:%02d:%02dZ" % struct.unpack(">HBBBBB", body)
title, created, software = sys.argv[2:5]
assert texts.get("Title") == title, texts
assert texts.get("Software") == software, texts
if created != "-":
    assert time == created and texts.get("Creation Time") == created, (time, texts)
' meta.png "$2" "$3" "pntg-convert $version" || fail "metadata of $1"
  done

  # Replacing an output keeps its permission bits; a new one takes the umask.
  printf 'old\n' >kept.png
  chmod 640 kept.png
  run "$bin" docs/gray.mac -o kept.png
  [ "$rc" = 0 ] && [ "$(stat -c %a kept.png)" = 640 ] && pngtopnm kept.png 2>/dev/null | cmp -s - docs/gray.pbm ||
    fail "replacing kept.png: status $rc, mode $(stat -c %a kept.png)"
  (umask 027 && "$bin" docs/gray.mac -o fresh.png)
  [ "$(stat -c %a fresh.png)" = 640 ] || fail "a new output under umask 027 has mode $(stat -c %a fresh.png)"

  # An AppleDouble sidecar given as an input is skipped with a notice.
  mkdir side
  cp docs/gray.mac side/doc.mac
  {
    printf '\000\005\026\007\000\002\000\000'
    head -c 16 /dev/zero
    printf '\000\001\000\000\000\011\000\000\000\046\000\000\000\040PNTGMPNT'
    head -c 24 /dev/zero
  } >side/._doc.mac
  run "$bin" -d side side/doc.mac side/._doc.mac
  [ "$rc" = 0 ] && echo "$err" | grep -Eq '^pntg-convert: side/\._doc\.mac: skipped: .+$' &&
    [ "$(echo "$err" | wc -l)" = 1 ] || fail "a sidecar input: status $rc, '$err'"
  [ -f side/doc.png ] && [ ! -e side/._doc.png ] || fail "a sidecar input: wrote $(ls -A side | tr '\n' ' ')"

  # A writer that packs the whole picture as one stream, its runs across
  # the row ends: re-cut and drawn as macptopbm draws it, said once;
  # --no-realign keeps the filter's own rule.
  /usr/bin/python3 -c '
import sys
pbm = open(sys.argv[1], "rb").read()
bits = pbm[pbm.index(b"\n", 3) + 1:]
assert len(bits) == 51840
out, i = bytearray(512), 0
while i < len(bits):
    n = 1
    while i + n < len(bits) and n < 128 and bits[i + n] == bits[i]:
        n += 1
    if n >= 2:
        out += bytes([257 - n, bits[i]])
        i += n
        continue
    j = i
    while j < len(bits) and j - i < 128 and not (j + 1 < len(bits) and bits[j + 1] == bits[j]):
        j += 1
    j = max(j, i + 1)
    out += bytes([j - i - 1]) + bits[i:j]
    i = j
open(sys.argv[2], "wb").write(out)
' docs/text.pbm stream.mac
  macptopbm stream.mac >stream.peer.pbm 2>/dev/null
  cmp -s stream.peer.pbm docs/text.pbm || fail "macptopbm does not draw the one-stream document (fixture)"
  run "$bin" stream.mac -o stream.pbm
  [ "$rc" = 0 ] && echo "$err" | grep -Eq '^pntg-convert: stream\.mac: packets run across row ends in [1-9][0-9]* rows; re-cut at the row ends$' &&
    [ "$(echo "$err" | wc -l)" = 1 ] || fail "one-stream document: status $rc, '$err'"
  cmp -s stream.pbm docs/text.pbm || fail "one-stream document: the picture differs from macptopbm's"
  # --force reads it as MacPaint whatever identification says, and changes
  # nothing else: the re-cut stays.
  run "$bin" --force stream.mac -o forced.pbm
  [ "$rc" = 0 ] && cmp -s forced.pbm docs/text.pbm || fail "--force turned the re-cut off: status $rc, '$err'"
  run "$bin" --no-realign stream.mac -o norealign.pbm
  [ "$rc" = 0 ] && ! echo "$err" | grep -q 're-cut' || fail "--no-realign: status $rc, '$err'"
  ! cmp -s norealign.pbm docs/text.pbm || fail "--no-realign gave the re-cut picture"
  # The same stream behind a MacBinary header whose length is the whole
  # file's, as a modern encoder writes it: re-cut and whole, the length named;
  # read row by row, the rows it leaves uncovered are named as for the bare
  # document.
  row=$(echo "$err" | sed -n 's/.*: row \([0-9]*\) of 720 is the first.*/\1/p')
  [ -n "$row" ] || fail "--no-realign: no row named in '$err'"
  with_macbinary stream.mac over-stream.bin
  with_macbinary over-stream.bin over-stream.tmp
  head -c 128 over-stream.tmp | cat - stream.mac >over-stream.bin
  run "$bin" over-stream.bin -o over-stream.pbm
  [ "$rc" = 0 ] && cmp -s over-stream.pbm docs/text.pbm &&
    echo "$err" | grep -Eqx 'pntg-convert: over-stream\.bin: warning: .*: the header claims 128 bytes more than the file holds' ||
    fail "a stream behind an overstated length: status $rc, '$err'"
  run "$bin" --no-realign over-stream.bin -o over-norealign.pbm
  [ "$rc" = 0 ] && cmp -s over-norealign.pbm norealign.pbm &&
    echo "$err" | grep -Eqx "pntg-convert: over-stream\.bin: warning: .*: the header claims 128 bytes more than the file holds, and rows $row to 720 are missing \(filled with black\)" ||
    fail "--no-realign, a stream behind an overstated length: status $rc, '$err'"

  # --preview: fitted to the terminal, one character per 2 x 2 cell quarter;
  # white draws as blanks, black as full blocks; no file is written.
  for case in "white   " "black █"; do
    set -- $case
    run env COLUMNS=40 LINES=20 "$bin" --preview "docs/$1.mac"
    [ "$rc" = 0 ] || fail "--preview $1: status $rc"
    [ "$(head -1 stdout)" = "docs/$1.mac" ] || fail "--preview $1: no title line"
    body=$(tail -n +2 stdout)
    lines=$(echo "$body" | wc -l)
    [ "$lines" -ge 10 ] && [ "$lines" -le 18 ] || fail "--preview $1: $lines lines for a 20-line terminal"
    # characters, not bytes: UTF-8 continuation bytes are not counted
    width=$(echo "$body" | LC_ALL=C tr -d '\200-\277' | awk '{ print length($0) }' | sort -n | tail -1)
    [ "$width" -le 40 ] && [ "$width" -ge 10 ] || fail "--preview $1: $width columns for a 40-column terminal"
    others=$(echo "$body" | tr -d "\n${2:- }" | wc -c)
    [ "$others" = 0 ] || fail "--preview $1: characters other than '${2:- }'"
  done
  [ ! -e docs/white.png ] || fail "--preview alone wrote a file"
  run env COLUMNS=60 LINES=30 "$bin" --preview "$sample"
  for c in █ ▀ ▄ ' '; do grep -q "$c" stdout || fail "--preview of the sample has no '$c'"; done

  # The progress line: only on a terminal, only with many inputs.
  mkdir p1 p2
  run "$bin" -d p1 docs/*.mac
  [ -z "$err" ] || fail "progress drawn on a pipe: '$err'"
  if script -qec true /dev/null >/dev/null 2>&1; then
    script -qec "$bin -j 1 -d p2 docs/*.mac" /dev/null >tty.out </dev/null || fail "under a terminal: status $?"
    grep -q "of 6 converted" tty.out || fail "no progress line on a terminal"
    [ "$(ls p2 | wc -l)" = 6 ] || fail "under a terminal: $(ls p2 | wc -l) outputs"
  else
    echo "script(1) cannot make a terminal here: the progress check is left out"
  fi
}

group_signals() {
  make_docs
  mkfifo blocks.mac
  # A batch of three at once: first.mac is converted, blocks.mac waits for a
  # writer that never comes, and held.mac is stopped as its output is given
  # its name, its temporary file whole.  Then the signal.  With unnamed
  # temporary files (the default here) nothing named is in flight; with
  # named ones (unnamed files refused) one is, and it must go.  Job control
  # keeps SIGINT from being ignored in the background job.
  set -m
  for mode in unnamed named; do
    for signal in INT TERM HUP; do
      rm -rf out ready
      mkdir out
      cp docs/gray.mac first.mac
      cp docs/noise.mac held.mac
      notmp=
      [ "$mode" = named ] && notmp=1
      PNTG_TEST_HOLD=held.png PNTG_TEST_HOLD_READY=$work/ready PNTG_TEST_NO_TMPFILE=$notmp LD_PRELOAD=$hold \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$bin" -j 3 -d out first.mac blocks.mac held.mac 2>"$work/stderr" &
      pid=$!
      for _ in $(seq 1 600); do
        [ -e ready ] && [ -e out/first.png ] && break
        sleep 0.05
      done
      what="SIG$signal ($mode)"
      [ -e ready ] && [ -e out/first.png ] || fail "$what: the batch did not get under way"
      if [ "$mode" = named ]; then
        [ -n "$(temps_in out)" ] || fail "$what: no temporary file in flight (fixture)"
      fi
      kill -s "$signal" "$pid"
      set +e
      wait "$pid"
      rc=$?
      set -e
      want=$((128 + $(kill -l "$signal")))
      [ "$rc" = "$want" ] || fail "$what: status $rc, not $want ($(cat "$work/stderr"))"
      [ -z "$(temps_in out)" ] || fail "$what: left $(temps_in out)"
      [ ! -s "$work/stderr" ] || fail "$what: said '$(cat "$work/stderr")'"
      pngtopnm out/first.png 2>/dev/null | cmp -s - docs/gray.pbm || fail "$what: the finished output is gone"
      [ "$(ls -A out)" = first.png ] || fail "$what: out holds $(ls -A out | tr '\n' ' ')"
    done
  done
  # The documents of a volume: one is held as its output is named, inside
  # the volume's folder; the signal leaves no temporary file there either.
  export HOME=$work
  dd if=/dev/zero of=vol.img bs=1k count=800 status=none
  hformat -l Vol vol.img >/dev/null
  hmkdir :Inner
  for k in 1 2 3 4 5 6; do
    hcopy -r docs/noise.mac ":Inner:Doc $k"
    hattrib -t PNTG ":Inner:Doc $k"
  done
  humount >/dev/null 2>&1 || true
  for mode in unnamed named; do
    rm -rf out ready
    mkdir out
    notmp=
    [ "$mode" = named ] && notmp=1
    PNTG_TEST_HOLD="Doc 4.png" PNTG_TEST_HOLD_READY=$work/ready PNTG_TEST_NO_TMPFILE=$notmp LD_PRELOAD=$hold \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$bin" -j 2 -d out vol.img 2>"$work/stderr" &
    pid=$!
    for _ in $(seq 1 600); do
      [ -e ready ] && break
      sleep 0.05
    done
    [ -e ready ] || fail "a volume ($mode): the batch did not get under way"
    if [ "$mode" = named ]; then
      [ -n "$(temps_in out/vol/Inner)" ] || fail "a volume ($mode): no temporary file in flight (fixture)"
    fi
    kill -s TERM "$pid"
    set +e
    wait "$pid"
    rc=$?
    set -e
    [ "$rc" = $((128 + $(kill -l TERM))) ] || fail "a volume ($mode): status $rc ($(cat "$work/stderr"))"
    [ -z "$(find out -name '.*' -type f)" ] || fail "a volume ($mode): left $(find out -name '.*' -type f)"
    [ ! -s "$work/stderr" ] && [ ! -e "out/vol/Inner/Doc 4.png" ] || fail "a volume ($mode): '$(cat "$work/stderr")'"
  done
  set +m
  rm -f blocks.mac
  # A signal ignored when the program starts (SIGHUP under nohup) stays
  # ignored: the batch, held up on a FIFO input until after the signal, goes
  # on to its end.
  rm -rf out
  mkdir out
  mkfifo late.mac
  cp docs/gray.mac early.mac
  (trap '' HUP && exec "$bin" -j 2 -d out early.mac late.mac) 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 1 600); do
    [ -e out/early.png ] && break
    sleep 0.05
  done
  kill -s HUP "$pid" 2>/dev/null || true
  sleep 0.3
  timeout 20 sh -c 'cat "$1" >"$2"' sh docs/white.mac late.mac || true
  set +e
  wait "$pid"
  rc=$?
  set -e
  [ "$rc" = 0 ] && [ ! -s "$work/stderr" ] && [ -f out/early.png ] && [ -f out/late.png ] ||
    fail "SIGHUP ignored: status $rc, $(ls out | tr '\n' ' '), '$(cat "$work/stderr")'"
  rm -f late.mac
}

# Many inputs, many workers, and a signal at scattered moments of the batch:
# no temporary file may be left, and nothing may be said (every input is a
# sound document, so any message is a false one).  Named temporary files (the
# fallback where unnamed ones are not had) are the harder case: most rounds
# use them.
group_stress() {
  make_docs
  mkdir many
  for k in $(seq 1 2000); do ln docs/text.mac "many/d$k.mac"; done
  set -m
  kills=0 rounds=0 left=0 said=0 finished=0
  delays=(0.01 0.03 0.05 0.08 0.12 0.17 0.23 0.3 0.4 0.55)
  signals=(INT TERM HUP)
  while [ "$kills" -lt 24 ] && [ "$rounds" -lt 60 ]; do
    rounds=$((rounds + 1))
    rm -rf out
    mkdir out
    signal=${signals[$((rounds % 3))]}
    delay=${delays[$((rounds % ${#delays[@]}))]}
    notmp=
    [ $((rounds % 4)) != 0 ] && notmp=1
    jobs=$((2 + rounds % 15))
    PNTG_TEST_NO_TMPFILE=$notmp LD_PRELOAD=$hold ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$bin" -j "$jobs" -d out many/*.mac 2>"$work/stderr" &
    pid=$!
    sleep "$delay"
    kill -s "$signal" "$pid" 2>/dev/null || true
    set +e
    wait "$pid"
    rc=$?
    set -e
    if [ "$rc" = 0 ]; then
      finished=$((finished + 1))
    elif [ "$rc" = $((128 + $(kill -l "$signal"))) ]; then
      kills=$((kills + 1))
    else
      fail "round $rounds (SIG$signal after ${delay}s, -j $jobs): status $rc"
    fi
    n=$(find out -name '.*' -type f | wc -l)
    left=$((left + n))
    [ "$n" = 0 ] || fail "round $rounds (SIG$signal after ${delay}s, -j $jobs${notmp:+, named}): $n temporary files left"
    if [ -s "$work/stderr" ]; then
      said=$((said + 1))
      fail "round $rounds (SIG$signal after ${delay}s, -j $jobs): said '$(head -3 "$work/stderr")'"
    fi
    # What was written is whole.
    for png in $(find out -name '*.png' | head -3); do
      pngtopnm "$png" 2>/dev/null | cmp -s - docs/text.pbm || fail "round $rounds: $png is not whole"
    done
  done
  set +m
  echo "stress: $kills kills in $rounds rounds ($finished finished first): $left files left, $said rounds with messages"
  [ "$kills" -ge 20 ] || fail "only $kills of $rounds rounds were cut short by the signal (fixture)"
}

# Volumes and archives: every document written under OUT/<container>/, the
# pictures netpbm draws from the documents hfsutils or the corpus holds; the
# lines --identify gives; names that try to leave the folder.
group_containers() {
  make_docs
  volumes=$corpus/../volumes
  fixture="$volumes/MCUS Free Software Disk.img.bin"
  if [ -f "$fixture" ] && [ -d "$corpus" ]; then
    run "$bin" --format pbm -d out "$fixture"
    [ "$rc" = 0 ] && [ -z "$err" ] || fail "the MCUS disk: status $rc, '$err'"
    folder="out/MCUS Free Software Disk"
    for pair in "Tiger (MCUS #7):tiger" "Christmas (MCUS #10):christmas"; do
      macptopbm "$corpus/ciderpress2_${pair#*:}.mac" >peer.pbm 2>/dev/null
      cmp -s "$folder/${pair%:*}.pbm" peer.pbm || fail "the MCUS disk: ${pair%:*} differs from macptopbm's"
    done
    [ "$(find out -type f | wc -l)" = 2 ] || fail "the MCUS disk: wrote $(find out -type f | tr '\n' ' ')"
    run "$bin" --identify "$fixture"
    [ "$rc" = 0 ] && [ "$(grep -c '' stdout)" = 3 ] &&
      grep -Eqx ".*: volume \(MacBinary III, DiskCopy 4\.2, MFS\) \"MCUS' Free Software Disk\": 2 MacPaint documents, [0-9]+ other files skipped" stdout &&
      grep -q ': Tiger (MCUS #7): MacPaint (raw, score ' stdout && ! grep -q hfsutils stdout ||
      fail "--identify of the MCUS disk: status $rc, $(cat stdout)"
    run "$bin" --identify --json "$fixture"
    [ "$rc" = 0 ] && /usr/bin/python3 -c '
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert [o["member"] for o in objects] == ["Tiger (MCUS #7)", "Christmas (MCUS #10)"], objects
for o in objects:
    assert o["container"] == sys.argv[2] and o["volume"] == "MCUS\x27 Free Software Disk", o
    assert o["macpaint"] is True and o["type"] == "PNTG" and o["creator"] == "MPNT", o
' stdout "$fixture" || fail "--identify --json of the MCUS disk: $(cat stdout)"
    [ -z "$err" ] || fail "--identify --json of the MCUS disk: '$err'"
    # The same disk with its DiskCopy checksum changed (at 128 + 72): still
    # read, and said, on standard error beside the documents' objects.
    /usr/bin/python3 -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[128 + 75] ^= 1
open(sys.argv[2], "wb").write(b)
' "$fixture" checksum.img.bin
    run "$bin" --identify --json checksum.img.bin
    [ "$rc" = 0 ] && [ "$(grep -c '' stdout)" = 2 ] &&
      [ "$err" = "pntg-convert: checksum.img.bin: warning: the DiskCopy 4.2 checksum does not match the disk's data (read anyway)" ] ||
      fail "--identify --json of a disk whose checksum is wrong: status $rc, '$err', $(cat stdout)"
  else
    echo "no $fixture or corpus: the real disk's cases are left out"
  fi

  # An 800K HFS volume made with hfsutils: documents in nested folders, one
  # without its type (found by its data fork), a text file skipped, and Mac
  # names that try to leave the folder ("..", "/", a control character).
  export HOME=$work # hfsutils keeps its current volume there
  dd if=/dev/zero of=disk.img bs=1k count=800 status=none
  hformat -l "Test Vol" disk.img >/dev/null
  hmkdir :Art
  hmkdir :Art:Old
  hmkdir :..
  hcopy -r docs/gray.mac :Art:Old:Gray
  hattrib -t PNTG -c MPNT :Art:Old:Gray
  hcopy -r docs/noise.mac :Art:Noisy
  hcopy -r docs/ramp.mac ":a/b"
  hattrib -t PNTG ":a/b"
  hcopy -r docs/text.mac :..:up
  hattrib -t PNTG :..:up
  printf 'notes\n' >notes.txt
  hcopy -r notes.txt :Notes
  for mac in :Art:Old:Gray :Art:Noisy ":a/b" :..:up; do
    hcopy -r "$mac" "extracted-$(echo "$mac" | tr ':/.' '___').mac"
  done
  humount >/dev/null 2>&1 || true
  mkdir disk-out
  : >"$work/stdout" # run's own files, there whether or not the real disk's cases ran
  : >"$work/stderr"
  before=$(ls -A)
  run "$bin" -j 3 -d disk-out --format pbm disk.img
  [ "$rc" = 0 ] && [ -z "$err" ] || fail "HFS volume: status $rc, '$err'"
  [ "$(ls -A)" = "$before" ] || fail "HFS volume: wrote beside the folder: $(diff <(echo "$before") <(ls -A) | tr '\n' ' ')"
  for pair in "Art/Old/Gray:_Art_Old_Gray" "Art/Noisy:_Art_Noisy" "a:b:_a_b" "__/up:____up"; do
    out="disk-out/disk/${pair%:*}.pbm"
    macptopbm "extracted-${pair##*:}.mac" 2>/dev/null | cmp -s - "$out" || fail "HFS volume: $out differs from macptopbm's of hcopy's"
  done
  [ "$(find disk-out -type f | wc -l)" = 4 ] || fail "HFS volume: wrote $(find disk-out -type f | tr '\n' ' ')"
  # Without -d the folder goes beside the container; PNG by default.
  mkdir beside
  cp disk.img beside/
  run "$bin" beside/disk.img
  [ "$rc" = 0 ] && pngtopnm beside/disk/Art/Old/Gray.png 2>/dev/null | cmp -s - docs/gray.pbm ||
    fail "HFS volume without -d: status $rc, '$err', $(find beside | tr '\n' ' ')"
  run "$bin" --identify disk.img
  [ "$rc" = 0 ] && grep -Eqx 'disk.img: volume \(HFS\) "Test Vol": 4 MacPaint documents, 1 other file skipped' stdout &&
    grep -qx 'disk.img: Art/Old/Gray: MacPaint (raw, score 100): a MacPaint document' stdout &&
    [ "$(grep -c '' stdout)" = 5 ] || fail "--identify of an HFS volume: $(cat stdout)"
  # The same volume zipped: its documents under a folder named by the
  # member, as the volume alone writes them under its own.
  zip -q disk.zip disk.img
  run "$bin" -d nested-out --format pbm disk.zip
  [ "$rc" = 0 ] && [ -z "$err" ] || fail "HFS volume in a zip: status $rc, '$err'"
  for pair in "Art/Old/Gray:_Art_Old_Gray" "Art/Noisy:_Art_Noisy" "a:b:_a_b" "__/up:____up"; do
    out="nested-out/disk/disk.img/${pair%:*}.pbm"
    macptopbm "extracted-${pair##*:}.mac" 2>/dev/null | cmp -s - "$out" || fail "HFS volume in a zip: $out differs from macptopbm's of hcopy's"
  done
  [ "$(find nested-out -type f | wc -l)" = 4 ] || fail "HFS volume in a zip: wrote $(find nested-out -type f | tr '\n' ' ')"
  run "$bin" --identify disk.zip
  [ "$rc" = 0 ] && grep -Eqx 'disk.zip: archive \(zip\): 4 MacPaint documents, 1 other file skipped' stdout &&
    grep -qx 'disk.zip: disk.img/Art/Old/Gray: MacPaint (raw, score 100): a MacPaint document' stdout &&
    [ "$(grep -c '' stdout)" = 5 ] || fail "--identify of an HFS volume in a zip: $(cat stdout)"

  # A zip made with zip, folders and all; one with hostile names, made by
  # hand; one with nothing to convert; one with two members onto one file.
  mkdir -p pics/sub
  cp docs/gray.mac pics/sub/gray.mac
  cp docs/white.mac pics/white.pntg
  cp notes.txt pics/
  zip -qr pics.zip pics
  run "$bin" -d zip-out pics.zip
  [ "$rc" = 0 ] && [ -z "$err" ] && pngtopnm zip-out/pics/pics/sub/gray.png 2>/dev/null | cmp -s - docs/gray.pbm &&
    pngtopnm zip-out/pics/pics/white.png 2>/dev/null | cmp -s - docs/white.pbm &&
    [ "$(find zip-out -type f | wc -l)" = 2 ] || fail "zip: status $rc, '$err', $(find zip-out -type f | tr '\n' ' ')"
  # A compressed tar is named without both of its extensions.
  tar czf pics.tar.gz pics
  run "$bin" -d tgz-out pics.tar.gz
  [ "$rc" = 0 ] && [ -z "$err" ] && pngtopnm tgz-out/pics/pics/sub/gray.png 2>/dev/null | cmp -s - docs/gray.pbm &&
    [ "$(find tgz-out -type f | wc -l)" = 2 ] || fail "tar.gz: status $rc, '$err', $(find tgz-out -type f | tr '\n' ' ')"
  /usr/bin/python3 -c '
import sys, zipfile
doc = open(sys.argv[1], "rb").read()
with zipfile.ZipFile("hostile.zip", "w") as z:
    for name in ["../../evil1.mac", "/tmp/evil2.mac", "a/../../evil3.mac", "ctl\x01\x1b[1m.mac", "./dot/./x.mac",
                 "..", "long" + "x" * 300 + ".mac", "deep/" + "d" * 260 + "/y.mac"]:
        z.writestr(name, doc)
with zipfile.ZipFile("nothing.zip", "w") as z:
    z.writestr("readme.txt", "nothing here\n")
ramp, white = (open(p, "rb").read() for p in sys.argv[2:4])
with zipfile.ZipFile("twice.zip", "w") as z:
    for name, data in [("a.mac", doc), ("a.pntg", ramp), ("b\x01.mac", white), ("b\x02.mac", doc), ("b\x03.mac", ramp)]:
        z.writestr(name, data)
' docs/gray.mac docs/ramp.mac docs/white.mac
  mkdir -p trap/out
  before=$(cd trap && find . | LC_ALL=C sort)
  (cd trap && run "$bin" -d out ../hostile.zip && printf '%s\n%s\n' "$rc" "$err" >"$work/result")
  outside=$(cd trap && find . | LC_ALL=C sort | grep -v '^\./out/hostile' | grep -vx '\./out' || true)
  [ "$outside" = "$(echo "$before" | grep -vx '\./out')" ] || fail "hostile zip: wrote outside out/hostile: $outside"
  [ ! -e evil1.png ] && [ ! -e /tmp/evil2.png ] && [ ! -e trap/evil3.png ] && [ ! -e evil3.png ] ||
    fail "hostile zip: a file landed outside"
  n=$(find trap/out/hostile -type f -name '*.png' | wc -l)
  [ "$n" = 8 ] || fail "hostile zip: $n outputs, $(cat "$work/result"), $(find trap/out | tr '\n' ' ')"
  find trap/out/hostile -type f -name '*.png' | while read -r png; do
    pngtopnm "$png" 2>/dev/null | cmp -s - docs/gray.pbm || echo "$png" >>"$work/bad"
    base=$(basename "$png")
    [ "${#base}" -le 255 ] || echo "$png: ${#base} bytes" >>"$work/bad"
    case $base in *[[:cntrl:]]*) echo "$png: a control character" >>"$work/bad" ;; esac
  done
  [ ! -s "$work/bad" ] || fail "hostile zip: $(cat "$work/bad")"

  run "$bin" -d none-out nothing.zip
  [ "$rc" = 1 ] && echo "$err" | grep -Eqx 'pntg-convert: nothing.zip: no MacPaint document in it: .+' &&
    [ "$(echo "$err" | wc -l)" = 1 ] || fail "a zip with no document: status $rc, '$err'"
  # Members that would write one file: the later ones take another name
  # (their own extension kept, then " (2)"), each said in one line.
  run "$bin" -d twice-out twice.zip
  [ "$rc" = 0 ] && [ "$(echo "$err" | wc -l)" = 3 ] &&
    echo "$err" | grep -Eqx 'pntg-convert: twice.zip: a.pntg: written as twice-out/twice/a.pntg.png, since twice.zip: a.mac writes twice-out/twice/a.png' ||
    fail "members onto one file: status $rc, '$err'"
  for pair in "a.png gray" "a.pntg.png ramp" "b_.png white" "b_.mac.png gray" "b_ (2).png ramp"; do
    png=${pair% *} want=${pair##* }
    pngtopnm "twice-out/twice/$png" 2>/dev/null | cmp -s - "docs/$want.pbm" || fail "members onto one file: $png is not $want"
  done
  [ "$(find twice-out -type f | wc -l)" = 5 ] || fail "members onto one file: $(find twice-out -type f | tr '\n' ' ')"
  # Two containers of one name share a folder: a document of the later one
  # that would land on a file the earlier one wrote is refused in one line.
  mkdir -p first/pics second/pics
  cp docs/gray.mac first/pics/a.mac
  cp docs/ramp.mac second/pics/a.mac
  cp docs/white.mac second/pics/b.mac
  (cd first && zip -qr ../stem.zip pics)
  (cd second && tar cf ../stem.tar pics)
  run "$bin" -d stem-out stem.zip stem.tar
  [ "$rc" = 1 ] && [ "$(echo "$err" | wc -l)" = 1 ] &&
    [ "$err" = "pntg-convert: stem.tar: pics/a.mac: refused: stem.zip: pics/a.mac writes stem-out/stem/pics/a.png already; nothing written" ] &&
    pngtopnm stem-out/stem/pics/a.png 2>/dev/null | cmp -s - docs/gray.pbm &&
    pngtopnm stem-out/stem/pics/b.png 2>/dev/null | cmp -s - docs/white.pbm ||
    fail "two containers onto one folder: status $rc, '$err'"

  # -o: a container of one document writes it there; of more, one line.
  /usr/bin/python3 -c '
import sys, zipfile
with zipfile.ZipFile("one.zip", "w") as z:
    z.writestr("only.mac", open(sys.argv[1], "rb").read())
' docs/ramp.mac
  run "$bin" one.zip -o one.pbm
  [ "$rc" = 0 ] && cmp -s one.pbm docs/ramp.pbm || fail "-o with a one-document zip: status $rc, '$err'"
  run "$bin" - -o - <one.zip
  [ "$rc" = 0 ] && cmp -s stdout docs/ramp.pbm || fail "a one-document zip on standard input: status $rc, '$err'"
  run "$bin" - -o two.png <pics.zip
  [ "$rc" = 1 ] && [ "$err" = "pntg-convert: standard input: holds 2 MacPaint documents; give it as a file, with -d DIR" ] ||
    fail "a two-document zip on standard input: status $rc, '$err'"
  run "$bin" pics.zip -o two.png
  [ "$rc" = 1 ] && [ "$err" = "pntg-convert: pics.zip: holds 2 MacPaint documents; -o names one output: use -d DIR" ] &&
    [ ! -e two.png ] || fail "-o with a two-document zip: status $rc, '$err'"

  # Never onto an input: a member's output that is one of the inputs.
  mkdir -p guard/pics/pics
  cp docs/black.mac guard/pics/pics/white.png # a MacPaint document under the output's name
  run "$bin" -d guard pics.zip guard/pics/pics/white.png
  [ "$rc" = 1 ] && cmp -s guard/pics/pics/white.png docs/black.mac &&
    echo "$err" | grep -q 'pics.zip: pics/white.pntg: refused: the output guard/pics/pics/white.png is one of the inputs' ||
    fail "a member onto an input: status $rc, '$err'"
}

"group_$group"
if [ "$failures" != 0 ]; then
  echo "$group: $failures failure(s)" >&2
  exit 1
fi
echo "$group: passed"
