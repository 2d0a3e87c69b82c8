#!/usr/bin/env bash
# The gdk-pixbuf loader through gdk-pixbuf itself: a loader cache made by
# gdk-pixbuf-query-loaders for the built module (and the system's loaders),
# the MIME database with the package file, then
#   - every corpus document, and its wrapped forms, read by file and
#     incrementally equals pntg-convert's PBM of it;
#   - damaged and foreign input fails with a GError, never a crash;
#   - files that are not MacPaint, even named .mac, are not read by it;
#   - gdk-pixbuf-thumbnailer -s 128 makes a thumbnail of a document.
#
#   loader_test.sh TEST_LOADER MODULE QUERY_LOADERS PNTG_CONVERT PACKAGE_XML
#                  CORPUS_DIR WORKDIR SANITIZED(0|1)
set -euo pipefail
test_loader=$1
module=$2
query=$3
convert=$4
xml=$5
corpus=$6
work=$7
sanitized=$8
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

corpus=$(corpus_or_sample "$corpus" "$work.corpus")
need update-mime-database pkg-config hformat hcopy pnmtopng ppmtogif pnmtojpeg ppmtopict pngtopam pamfile
fresh_home "$work"
mime_db "$xml"

# Programs of the system that load the module (gdk-pixbuf-query-loaders,
# gdk-pixbuf-thumbnailer) are not built with the sanitizer: in the
# sanitizer build they load its runtime first.
uninstrumented=()
if [ "$sanitized" = 1 ]; then
  uninstrumented=(env "LD_PRELOAD=$(${CC:-cc} -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0)
fi
loader_cache "${uninstrumented[*]} $query" "$module" "$work/loaders.cache"
grep -q 'image/x-macpaint' "$work/loaders.cache" || {
  echo "FAIL: gdk-pixbuf-query-loaders did not take $module"
  exit 1
}
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"

failures=0
run() { # run WHAT COMMAND...: one check, its output kept
  if "${@:2}" >"$work/out" 2>&1; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    sed 's/^/     /' "$work/out"
    failures=$((failures + 1))
  fi
}

for doc in "$corpus"/*.mac; do
  stem=$(basename "$doc" .mac)
  "$convert" -o "$work/$stem.pbm" "$doc"
  run "$stem" "$test_loader" good "$doc" "$work/$stem.pbm"
  wrapped "$doc" "$work/wrapped/$stem"
  for form in macbinary binhex applesingle appledouble; do
    run "$stem as $form" "$test_loader" good "$work/wrapped/$stem/$form" "$work/$stem.pbm"
  done
done

# The smallest document serves the damaged variants.
small=$(ls -S "$corpus"/*.mac | tail -n 1)
run "bad input ($(basename "$small") cut and corrupted)" "$test_loader" bad "$small"

# The line pntg-convert prints for a file it does not convert, without its
# "pntg-convert: FILE: ": the loader's GError says the same.
convert_line() {
  { "$convert" -o "$work/refused.pbm" "$1" 2>&1 >/dev/null || true; } | sed -n "s|^pntg-convert: $1: ||p"
}

# Not MacPaint, with and without .mac: gdk-pixbuf reads PNG, GIF and JPEG
# (the fixtures are 40 x 30), the rest it does not; those it does not, named
# .mac, fail with pntg-convert's words.
foreign "$work/foreign"
for f in png gif jpeg text elf gzip pict; do
  cp "$work/foreign/$f" "$work/foreign/$f.mac"
  case $f in png | gif | jpeg) size="40 30" ;; *) size="0 0" ;; esac
  # shellcheck disable=SC2086
  run "$f is not read as MacPaint" "$test_loader" foreign "$work/foreign/$f" $size
  file=$work/foreign/$f.mac
  line=()
  [ "$size" != "0 0" ] || line=("$(convert_line "$file")")
  # shellcheck disable=SC2086
  run "$f.mac is not read as MacPaint" "$test_loader" foreign "$file" $size "${line[@]}"
done

# The borderline documents every host's test shares (python/tests/
# borderline.py): the loader, chosen because the desktop typed the file
# image/x-macpaint, gives the verdict pntg-convert gives the file named .mac,
# and the same picture.
if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 "$here/../../python/tests/borderline.py" "$work/borderline"
  while IFS=$'\t' read -r name verdict; do
    case $name in *.mac) ;; *) continue ;; esac
    file=$work/borderline/$name
    if [ "$verdict" = 1 ]; then
      run "$name (borderline) converts" "$convert" -o "$file.pbm" "$file"
      run "$name (borderline) opens" "$test_loader" good "$file" "$file.pbm"
    else
      run "$name (borderline) is not converted" bash -c '! "$1" --identify "$2"' - "$convert" "$file"
      run "$name (borderline) is not read as MacPaint" "$test_loader" foreign "$file" 0 0 "$(convert_line "$file")"
    fi
  done <"$work/borderline/table.tsv"
else
  echo "note: no /usr/bin/python3: the borderline documents are not tried"
fi

# A thumbnailer as a file manager runs it.
need gdk-pixbuf-thumbnailer
rm -f "$work/thumb.png"
run "gdk-pixbuf-thumbnailer -s 128" "${uninstrumented[@]}" gdk-pixbuf-thumbnailer -s 128 "$small" "$work/thumb.png"
if [ -s "$work/thumb.png" ]; then
  pngtopam "$work/thumb.png" >"$work/thumb.pam"
  size=$(pamfile "$work/thumb.pam" | sed -n 's/.* \([0-9]*\) by \([0-9]*\) .*/\1 \2/p')
  read -r w h <<<"$size"
  if [ "$h" = 128 ] && [ "$w" -eq $(((576 * 128 + 360) / 720)) ]; then
    echo "ok   the thumbnail is ${w}x${h}"
  else
    echo "FAIL the thumbnail is ${w:-?}x${h:-?}, not 102x128"
    failures=$((failures + 1))
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
