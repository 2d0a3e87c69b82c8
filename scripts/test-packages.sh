#!/usr/bin/env bash
# The project installed as a user installs it, and removed again:
#   1. the version: project() in CMakeLists.txt, and every place that must
#      agree with it before anything is built;
#   2. the Debian packages, built once as the README builds them
#      (dpkg-buildpackage in a copy of the tree, their tests run by
#      dh_auto_test), checked by lintian, installed with
#      apt-get; then, with nothing set in the environment, GIO calls the
#      documents image/x-macpaint, gdk-pixbuf-thumbnailer draws a thumbnail,
#      Eye of GNOME under Xvfb shows a picture, Debian's python3 opens them
#      through the Pillow plugin, pntg-convert is on PATH and a C program
#      builds against the -dev package; then apt-get purge, and nothing of
#      ours may be left, the loader cache and the MIME database included;
#   3. the wheel: built offline, installed with pip into a fresh virtual
#      environment, every document opened with Image.open there, and
#      pip uninstall leaving the environment as it was.
# The packages are installed into this machine for the length of part 2,
# and purged on any exit.  Run as root (or with sudo).
#
#   scripts/test-packages.sh [WORKDIR]     WORKDIR defaults to build/packages
#
# JOBS sets the build parallelism.  The documents are ../shared/corpus when
# it is there, examples/sample.mac otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
WORK=${1:-$ROOT/build/packages}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "test-packages: needs root (or sudo) to install the packages" >&2; exit 1; }
  SUDO=sudo
fi

fail() {
  echo "FAIL $*" >&2
  exit 1
}
ok() { echo "ok   $*"; }

# The packages this source builds, from debian/control.
mapfile -t PACKAGES < <(sed -n 's/^Package: //p' debian/control)

# Nothing of ours may be on the machine already: a purge at the end would
# take it away, and files not owned by a package would be overwritten.
for p in "${PACKAGES[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv "not-installed"; then
    fail "package $p is already on this machine; purge it before this test (apt-get purge $p)"
  fi
done

rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
CORPUS=$ROOT/../shared/corpus
DOCS=()
if [ -d "$CORPUS" ]; then
  DOCS=("$CORPUS"/*.mac)
else
  echo "note: no corpus at $CORPUS: the checks run on examples/sample.mac" >&2
  DOCS=("$ROOT/examples/sample.mac")
fi
DOC=${DOCS[0]}  # the one a viewer and the thumbnailer are shown
[ -f "$CORPUS/ciderpress2_tiger.mac" ] && DOC=$CORPUS/ciderpress2_tiger.mac

# ------------------------------------------------------------- 1. version
VERSION=$(sed -n 's/^project(vs_pntg VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || fail "CMakeLists.txt: no project(vs_pntg VERSION x.y.z)"
DEB_VERSION=$(dpkg-parsechangelog -S Version)
[ "${DEB_VERSION%-*}" = "$VERSION" ] ||
  fail "debian/changelog is at $DEB_VERSION, the project at $VERSION: add a debian/changelog entry (dch -v $VERSION-1)"
# The npm packages under web/: each that is published (not "private")
# carries the project's version.
npm=$(/usr/bin/python3 - "$VERSION" <<'EOF'
import json, pathlib, sys
seen = []
for path in sorted(pathlib.Path("web").rglob("package.json")):
    if "node_modules" in path.parts:
        continue
    package = json.loads(path.read_text())
    if package.get("private") and "version" not in package:
        continue
    if package.get("version") != sys.argv[1]:
        sys.exit("%s is at version %r, the project at %s" % (path, package.get("version"), sys.argv[1]))
    seen.append("%s (%s)" % (path, package.get("name")))
print(", ".join(seen) or "no npm package")
EOF
) || fail "the npm package's version"
grep -q "^## \[$VERSION\]" CHANGELOG.md || fail "CHANGELOG.md has no entry for $VERSION"
ok "version $VERSION: debian/changelog ($DEB_VERSION), CHANGELOG.md, $npm"

# ------------------------------------------------------- 2. Debian packages
# debian/rules run by hand (debian/rules build, as Debian's developers do)
# knows the build folder without dpkg-buildpackage's variables.
manpage=$(env -u DEB_HOST_GNU_TYPE make -s -n -f debian/rules execute_after_dh_auto_build)
[[ "$manpage" == *"obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/cli/pntg-convert"* ]] ||
  fail "debian/rules run by hand does not find the build folder: $manpage"
ok "debian/rules run by hand knows its build folder"
# A copy of the tree as git sees it (tracked files and new ones not
# ignored, with their uncommitted changes), so that the build leaves
# nothing in the working tree.
SRC=$WORK/deb/vs-pntg-$VERSION
mkdir -p "$SRC"
# The package's tests read the real documents from ../shared beside the
# tree, as they do beside this checkout.
[ ! -d "$ROOT/../shared" ] || ln -sfn "$(cd "$ROOT/../shared" && pwd)" "$WORK/deb/shared"
git ls-files -z --cached --others --exclude-standard | sort -zu >"$WORK/copied"
(
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done <"$WORK/copied"
) | {
  # A file that others' runs are writing (a log) may change as it is read:
  # the copy is still the tree of this moment.
  tar --null -T - --ignore-failed-read --warning=no-file-changed -cf - || [ $? -eq 1 ]
} | tar -xf - -C "$SRC"
echo "dpkg-buildpackage -b (a log in $WORK/dpkg-buildpackage.log)"
# The copy is no git checkout of its own (under build/ it sits inside this
# one), so the install test's fresh clone is left to the test command's
# own build of the tree.
(cd "$SRC" && DEB_BUILD_OPTIONS="noddebs parallel=$JOBS" PNTG_SKIP_CLONE=1 dpkg-buildpackage -us -uc -b) \
  >"$WORK/dpkg-buildpackage.log" 2>&1 || {
  tail -n 40 "$WORK/dpkg-buildpackage.log"
  fail "dpkg-buildpackage"
}
if grep -n "dpkg-gensymbols: warning" "$WORK/dpkg-buildpackage.log"; then
  fail "the libraries' exports differ from debian/*.symbols (see the diff in $WORK/dpkg-buildpackage.log)"
fi
ok "dpkg-buildpackage built ${#PACKAGES[@]} packages"
# A build in a working tree leaves only what .gitignore names.
git --git-dir="$ROOT/.git" --work-tree="$SRC" ls-files -z --others --exclude-standard | sort -z |
  comm -z -23 - "$WORK/copied" | tr '\0' '\n' >"$WORK/left-in-tree"
[ ! -s "$WORK/left-in-tree" ] || fail "the build left files git would see: $(head -n 5 "$WORK/left-in-tree" | tr '\n' ' ')"
ok "the build left nothing in the tree that git would see"

CHANGES=$WORK/deb/vs-pntg_${DEB_VERSION}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
lintian --fail-on error,warning --tag-display-limit 0 "$CHANGES" >"$WORK/lintian.log" 2>&1 || {
  cat "$WORK/lintian.log"
  fail "lintian: errors or warnings not overridden"
}
ok "lintian: no errors, no warnings"

DEBS=()
for p in "${PACKAGES[@]}"; do
  deb=$(echo "$WORK/deb/${p}_${DEB_VERSION}_"*.deb)
  [ -f "$deb" ] || fail "no package $p was built"
  [ "$(dpkg-deb -f "$deb" Version)" = "$DEB_VERSION" ] || fail "$deb is not at $DEB_VERSION"
  # libarchive is loaded by its soname when the first archive is met, so no
  # ELF entry names it and dpkg-shlibdeps does not see it: a package whose
  # files name libarchive.so.N depends on libarchiveN itself.
  mkdir -p "$WORK/unpacked/$p"
  dpkg-deb -x "$deb" "$WORK/unpacked/$p" || fail "dpkg-deb -x $deb"
  while read -r so; do
    want=libarchive${so##*.so.}
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qE "^ *$want( |\(|\$)" ||
      fail "$p loads $so when it meets an archive, but does not depend on $want"
  done < <(grep -rhoaE 'libarchive\.so\.[0-9]+' "$WORK/unpacked/$p" | sort -u)
  DEBS+=("$deb")
done
# Every file the packages ship; none may be on the machine yet.
for deb in "${DEBS[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$'
done | sort -u >"$WORK/shipped"
while IFS= read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is on this machine already, not from our packages: not overwriting it"; fi
done <"$WORK/shipped"

# The clean environment a new user's session has: nothing that points
# GIO, gdk-pixbuf or Python at our files.
mkdir -p "$WORK/home"
CLEAN=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$WORK/home" LANG=C.UTF-8)
content_type() { "${CLEAN[@]}" gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
CACHE=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)

# Before: the machine knows none of it, so what follows is our packages' doing.
[ "$(content_type "$DOC")" != image/x-macpaint ] || fail "GIO calls $DOC image/x-macpaint before the install"
"${CLEAN[@]}" gdk-pixbuf-thumbnailer -s 128 "$DOC" "$WORK/before.png" 2>/dev/null &&
  fail "gdk-pixbuf-thumbnailer read $DOC before the install"

installed=0
xpids=()
# The session buses dbus-run-session started for our clean user, by their HOME.
session_buses() {
  local p
  for p in $(pgrep -x dbus-daemon || true); do
    if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "HOME=$WORK/home"; then echo "$p"; fi
  done
}
cleanup() {
  local status=$?
  for p in "${xpids[@]}"; do kill "$p" 2>/dev/null || true; done
  # shellcheck disable=SC2046 # one word a process
  kill $(session_buses) 2>/dev/null || true
  if [ "$installed" = 1 ]; then
    echo "purging the packages" >&2
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${PACKAGES[@]}" >"$WORK/purge-on-exit.log" 2>&1 ||
      { cat "$WORK/purge-on-exit.log" >&2; status=1; }
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

installed=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${DEBS[@]}" \
  >"$WORK/install.log" 2>&1 || {
  cat "$WORK/install.log"
  fail "apt-get install"
}
ok "apt-get install ${PACKAGES[*]}"

# pntg-convert, from PATH: the version, the filter it loads, and the
# reference pictures for the checks below (raw PBM).
[ "$("${CLEAN[@]}" sh -c 'command -v pntg-convert')" = /usr/bin/pntg-convert ] || fail "pntg-convert is not on PATH"
[ "$("${CLEAN[@]}" pntg-convert --version)" = "pntg-convert $VERSION" ] ||
  fail "pntg-convert --version says '$("${CLEAN[@]}" pntg-convert --version)', not $VERSION"
info=$("${CLEAN[@]}" pntg-convert --info --json)
/usr/bin/python3 - "$info" "$VERSION" <<'EOF' || fail "pntg-convert --info: $info"
import json, os, sys
info = json.loads(sys.argv[1])
assert info["host_core"] == sys.argv[2], info
place = os.path.realpath(info["filter"])
assert place.startswith("/usr/lib/") and os.path.basename(place).startswith("libvs_pntg.so.1"), place
EOF
mkdir -p "$WORK/ref"
for d in "${DOCS[@]}"; do
  "${CLEAN[@]}" pntg-convert -o "$WORK/ref/$(basename "$d" .mac).pbm" "$d" 2>/dev/null ||
    fail "pntg-convert $d"
done
ok "pntg-convert on PATH, version $VERSION, converts ${#DOCS[@]} documents"

# GIO: each document by its name, and by content alone (copies without
# the extension; a document whose header is all zero has no content to be
# known by).
for d in "${DOCS[@]}"; do
  t=$(content_type "$d")
  [ "$t" = image/x-macpaint ] || fail "gio info calls $d $t"
done
mkdir -p "$WORK/unnamed"
for d in "$CORPUS/twelvemonkeys_porsches.mac" "$CORPUS/ciderpress2_tiger.mac"; do
  [ -f "$d" ] || continue
  cp "$d" "$WORK/unnamed/$(basename "$d" .mac)"
  t=$(content_type "$WORK/unnamed/$(basename "$d" .mac)")
  [ "$t" = image/x-macpaint ] || fail "gio info calls $(basename "$d") without its extension $t"
done
ok "gio info: image/x-macpaint, by name and by content"

# gdk-pixbuf: the cache names the loader, and the thumbnailer draws the
# picture: within 128 x 128, and the same as pntg-convert's picture scaled
# to its size (a gray mean within 16 of 255 on the whole).
grep -q 'libpixbufloader-pntg.so' "$CACHE" || fail "the loader cache $CACHE does not name the loader"
"${CLEAN[@]}" gdk-pixbuf-thumbnailer -s 128 "$DOC" "$WORK/thumbnail.png" || fail "gdk-pixbuf-thumbnailer $DOC"
/usr/bin/python3 - "$WORK/thumbnail.png" "$WORK/ref/$(basename "$DOC" .mac).pbm" <<'EOF' || fail "the thumbnail is not the picture"
import sys
from PIL import Image, ImageChops, ImageStat
thumb = Image.open(sys.argv[1])
assert thumb.format == "PNG" and max(thumb.size) == 128, (thumb.format, thumb.size)
thumb = thumb.convert("L")
ref = Image.open(sys.argv[2]).convert("L").resize(thumb.size, Image.BOX)
diff = ImageStat.Stat(ImageChops.difference(thumb, ref)).mean[0]
assert diff < 16, "mean difference %.1f" % diff
assert ImageStat.Stat(ref).stddev[0] > 20, "a blank reference proves nothing"
print("ok   gdk-pixbuf-thumbnailer: %dx%d, mean difference %.1f from the picture" % (thumb.size + (diff,)))
EOF

# The thumbnailer entry, run as a thumbnail factory runs it: its Exec line
# with the size, the input and the output put in.
entry=/usr/share/thumbnailers/vs_pntg.thumbnailer
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "$entry has no Exec line"
read -r -a words <<<"$exec_line"
for i in "${!words[@]}"; do
  case ${words[$i]} in
    %s) words[i]=128 ;;
    %i) words[i]=$DOC ;;
    %o) words[i]=$WORK/factory.png ;;
  esac
done
"${CLEAN[@]}" "${words[@]}" || fail "the thumbnailer entry's command: ${words[*]}"
/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); sys.exit(im.format != "PNG" or max(im.size) != 128)' \
  "$WORK/factory.png" || fail "the thumbnailer entry wrote no 128-pixel PNG"
ok "the thumbnailer entry: ${words[0]} makes a 128-pixel thumbnail"

# Eye of GNOME under Xvfb: the picture on the screen, pixel for pixel
# (desktop/tests/find_picture.py looks for it in a screenshot).
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$WORK/xvfb.display" 2>"$WORK/xvfb.log" &
xpids+=($!)
for _ in $(seq 100); do [ -s "$WORK/xvfb.display" ] && break; sleep 0.1; done
[ -s "$WORK/xvfb.display" ] || fail "Xvfb did not start: $(head -c 300 "$WORK/xvfb.log")"
display=:$(head -n 1 "$WORK/xvfb.display")
# shellcheck disable=SC2016 # the inner shell expands them
"${CLEAN[@]}" DISPLAY="$display" NO_AT_BRIDGE=1 dbus-run-session -- \
  sh -c 'echo $$ >"$1"; exec eog "$2"' sh "$WORK/eog.pid" "$DOC" >"$WORK/eog.log" 2>&1 &
xpids+=($!)
found=1
for _ in $(seq 60); do
  sleep 0.5
  xwd -root -silent -display "$display" >"$WORK/screen.xwd"
  xwdtopnm "$WORK/screen.xwd" 2>/dev/null | pamdepth 255 >"$WORK/screen.ppm"
  found=0
  /usr/bin/python3 "$ROOT/desktop/tests/find_picture.py" "$WORK/screen.ppm" "$WORK/ref/$(basename "$DOC" .mac).pbm" \
    >"$WORK/eog.found" || found=$?
  [ "$found" = 1 ] || break
done
pnmtopng "$WORK/screen.ppm" >"$WORK/eog.png" 2>/dev/null || true
rm -f "$WORK/screen.ppm" "$WORK/screen.xwd"
kill "$(cat "$WORK/eog.pid" 2>/dev/null)" 2>/dev/null || true
# dbus-run-session stops its bus once eog has gone; killed itself first, it
# would leave the bus running.
for _ in $(seq 50); do kill -0 "${xpids[1]}" 2>/dev/null || break; sleep 0.1; done
for p in "${xpids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${xpids[@]}" 2>/dev/null || true
xpids=()
left=$(session_buses)
if [ -n "$left" ]; then
  # shellcheck disable=SC2086 # one word a process
  kill $left 2>/dev/null || true
  fail "Eye of GNOME's session bus outlived it (process $left)"
fi
[ "$found" = 0 ] || fail "Eye of GNOME does not show $(basename "$DOC"): $(cat "$WORK/eog.found"); see $WORK/eog.png and eog.log"
ok "Eye of GNOME shows $(basename "$DOC"): $(cat "$WORK/eog.found")"

# Debian's python3 and Pillow, the package from dist-packages.
"${CLEAN[@]}" /usr/bin/python3 - "$VERSION" "$WORK/ref" "${DOCS[@]}" <<'EOF' || fail "python3-vs-pntg"
import os, sys
from PIL import Image, ImageChops
import vs_pntg.MacPaintImagePlugin
import vs_pntg, vs_pntg._lib
version, ref = sys.argv[1:3]
assert vs_pntg.__file__.startswith("/usr/lib/python3/dist-packages/"), vs_pntg.__file__
assert vs_pntg._lib.library_path.startswith("/usr/lib/"), vs_pntg._lib.library_path
assert vs_pntg.__version__ == version and vs_pntg.core_version == version, (vs_pntg.__version__, vs_pntg.core_version)
for doc in sys.argv[3:]:
    with Image.open(doc) as im:
        assert im.format == "MACPAINT" and im.size == (576, 720), (doc, im.format, im.size)
        want = Image.open(os.path.join(ref, os.path.basename(doc)[:-4] + ".pbm")).convert("L")
        assert ImageChops.difference(im.convert("L"), want).getbbox() is None, doc + ": not pntg-convert's picture"
print("ok   python3: Image.open reads %d documents as pntg-convert draws them, version %s" % (len(sys.argv) - 3, version))
EOF

# The -dev package: a C program built with pkg-config, run on the
# installed libraries.
cat >"$WORK/consumer.c" <<'EOF'
#include <stdio.h>
#include <string.h>
#include "pntg_host.h"
#include "vs_pntg.h"
int main(int argc, char **argv) {
  static uint8_t image[PNTG_IMAGE_BYTES];
  PntgHost *host;
  PntgIdentity id;
  uint8_t *data, *side;
  size_t size, side_size;
  char why[256];
  if (pntg_host_load(NULL, &host, why, sizeof why) != PNTG_OK) return fprintf(stderr, "%s\n", why), 1;
  if (pntg_read_path(argv[1], &data, &size, &side, &side_size, why, sizeof why) != PNTG_OK)
    return fprintf(stderr, "%s\n", why), 1;
  int status = pntg_decode(host, data, size, argv[1], side, side_size, 0, image, NULL, NULL, &id);
  if (status != PNTG_OK) return fprintf(stderr, "%s\n", id.reason), 1;
  printf("%s %s\n", pntg_host_version(), pntg_host_filter_path(host));
  pntg_free(data);
  pntg_free(side);
  pntg_host_free(host);
  return argc == 2 ? 0 : 1;
}
EOF
for pc in pntg_host vs_pntg; do
  [ "$(pkg-config --modversion "$pc")" = "$VERSION" ] || fail "pkg-config says $pc is $(pkg-config --modversion "$pc")"
done
# shellcheck disable=SC2046 # pkg-config's words
cc -std=c99 -Wall -Werror -o "$WORK/consumer" "$WORK/consumer.c" $(pkg-config --cflags --libs pntg_host) ||
  fail "a C program does not build against libpntg-host-dev"
out=$("${CLEAN[@]}" "$WORK/consumer" "$DOC") || fail "the C program: $out"
case $out in
  "$VERSION /usr/lib/"*/libvs_pntg.so.1) ;;
  *) fail "the C program says: $out" ;;
esac
grep -q "PACKAGE_VERSION \"$VERSION\"" /usr/lib/*/cmake/vs_pntg/vs_pntgConfigVersion.cmake ||
  fail "the CMake package is not at $VERSION"
ok "libpntg-host-dev: pkg-config and CMake at $VERSION; a C program reads through it: $out"

# The Qt image format plugins, when they are packaged: a program of each
# Qt reads the document through QImageReader, as pntg-convert draws it.
# Before the install the same program could not (checked below, after the
# purge).
cat >"$WORK/qt_read.cpp" <<'EOF'
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QByteArray format = reader.format();
  QImage image = reader.read();
  if (image.isNull()) return std::fprintf(stderr, "%s\n", qPrintable(reader.errorString())), 1;
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PGM")) return 1;
  std::printf("format %s, %dx%d\n", format.constData(), image.width(), image.height());
  return 0;
}
EOF
QT_MAJORS=()
for major in 5 6; do
  printf '%s\n' "${PACKAGES[@]}" | grep -qx "qt$major-image-formats-plugin-pntg" || continue
  QT_MAJORS+=("$major")
  # shellcheck disable=SC2046 # pkg-config's words
  g++ -std=c++17 -fPIC -o "$WORK/qt${major}_read" "$WORK/qt_read.cpp" $(pkg-config --cflags --libs "Qt${major}Gui") ||
    fail "a Qt $major program does not build"
  out=$("${CLEAN[@]}" QT_QPA_PLATFORM=offscreen "$WORK/qt${major}_read" "$DOC" "$WORK/qt$major.pgm") ||
    fail "Qt $major does not read $(basename "$DOC"): $out"
  /usr/bin/python3 - "$WORK/qt$major.pgm" "$WORK/ref/$(basename "$DOC" .mac).pbm" <<'EOF' || fail "Qt $major's picture is not pntg-convert's"
import sys
from PIL import Image, ImageChops
got, want = (Image.open(p).convert("L") for p in sys.argv[1:3])
assert got.size == want.size and ImageChops.difference(got, want).getbbox() is None
EOF
  ok "Qt $major reads $(basename "$DOC") through the plugin: $out"
done

# Purge, then nothing of ours: no package, no file it shipped, no folder
# of ours, the loader out of the cache and the type out of the MIME database.
installed=0
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${PACKAGES[@]}" >"$WORK/purge.log" 2>&1 || {
  cat "$WORK/purge.log"
  fail "apt-get purge"
}
for p in "${PACKAGES[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv "not-installed" || fail "package $p is still known to dpkg"
done
while IFS= read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after the purge"; fi
done <"$WORK/shipped"
for d in /usr/lib/python3/dist-packages/vs_pntg /usr/lib/*/cmake/vs_pntg "${PACKAGES[@]/#//usr/share/doc/}"; do
  [ ! -e "$d" ] || fail "$d is left after the purge"
done
if grep -q 'libpixbufloader-pntg' "$CACHE"; then fail "the loader cache $CACHE still names the loader"; fi
t=$(content_type "$DOC")
[ "$t" != image/x-macpaint ] || fail "the MIME database still calls $(basename "$DOC") image/x-macpaint"
for major in "${QT_MAJORS[@]}"; do
  if "${CLEAN[@]}" QT_QPA_PLATFORM=offscreen "$WORK/qt${major}_read" "$DOC" "$WORK/qt$major-after.pgm" 2>/dev/null; then
    fail "Qt $major still reads $(basename "$DOC") after the purge"
  fi
done
ok "apt-get purge: nothing left; the loader cache and the MIME database without us"

# -------------------------------------------------------------- 3. wheel
echo "python3 -m build --wheel --no-isolation"
(cd "$SRC" && CMAKE_BUILD_PARALLEL_LEVEL=$JOBS /usr/bin/python3 -m build --wheel --no-isolation --outdir "$WORK/dist") \
  >"$WORK/wheel.log" 2>&1 || {
  tail -n 40 "$WORK/wheel.log"
  fail "the wheel does not build"
}
WHEEL=$WORK/dist/vs_pntg-$VERSION-py3-none-linux_$(uname -m).whl
[ -f "$WHEEL" ] || fail "no $(basename "$WHEEL"): $(ls "$WORK/dist")"
/usr/bin/python3 - "$WHEEL" <<'EOF' || fail "the wheel's contents"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
for want in ("vs_pntg/__init__.py", "vs_pntg/_lib.py", "vs_pntg/MacPaintImagePlugin.py", "vs_pntg/_where.py",
             "vs_pntg/_project.py",
             "vs_pntg/libpntg_host.so.1", "vs_pntg/libvs_pntg.so.1"):
    assert want in names, "no " + want
stray = sorted(n for n in names if not n.startswith(("vs_pntg/", "vs_pntg-")))
assert not stray, "outside the package: %s" % stray
EOF
VENV=$WORK/venv
/usr/bin/python3 -m venv --system-site-packages "$VENV"
SITE=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
find "$SITE" | sort >"$WORK/site-before"
"${CLEAN[@]}" "$VENV/bin/pip" install -q --no-index "$WHEEL" || fail "pip install --no-index $(basename "$WHEEL")"
(cd "$WORK" && "${CLEAN[@]}" "$VENV/bin/python" - "$SITE" "$WORK/ref" "${DOCS[@]}") <<'EOF' || fail "the wheel in a virtual environment"
import os, sys
from PIL import Image, ImageChops
import vs_pntg.MacPaintImagePlugin
import vs_pntg, vs_pntg._lib
site, ref = sys.argv[1:3]
for path in (vs_pntg.__file__, vs_pntg._lib.library_path, vs_pntg.filter_info()["path"]):
    assert os.path.realpath(path).startswith(os.path.realpath(site) + "/vs_pntg/"), path + " is not the wheel's"
for doc in sys.argv[3:]:
    with Image.open(doc) as im:
        assert im.format == "MACPAINT" and im.size == (576, 720), (doc, im.format, im.size)
        want = Image.open(os.path.join(ref, os.path.basename(doc)[:-4] + ".pbm")).convert("L")
        assert ImageChops.difference(im.convert("L"), want).getbbox() is None, doc + ": not pntg-convert's picture"
print("ok   the wheel: Image.open reads %d documents in a fresh virtual environment" % (len(sys.argv) - 3))
EOF
"${CLEAN[@]}" "$VENV/bin/pip" uninstall -y -q vs-pntg || fail "pip uninstall vs-pntg"
find "$SITE" | sort >"$WORK/site-after"
diff "$WORK/site-before" "$WORK/site-after" >"$WORK/site.diff" || fail "pip uninstall left: $(head -n 5 "$WORK/site.diff")"
ok "pip uninstall: the environment as it was"

echo "all package checks passed"
