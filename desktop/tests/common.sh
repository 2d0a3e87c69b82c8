# shellcheck shell=bash
# Shared by the desktop tests: skipping, the MIME database, the loader
# cache and the fixtures.  Each test works in a folder of its own under the
# build tree and sets HOME and the XDG folders there, so nothing of the
# user's (or the machine's) desktop settings is read or written.

# The folder of these helpers (and of find_picture.py).
desktop_tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# skip REASON: the test cannot run here; ctest reports it as skipped.
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# need TOOL...: skip naming the first tool that is missing.
# The folder of real documents when it is there; without it, a folder
# holding our own sample (in $2), so that every check still runs.
corpus_or_sample() {
  if [ -d "$1" ]; then
    echo "$1"
    return
  fi
  rm -rf "$2"
  mkdir -p "$2"
  cp "$here/../../examples/sample.mac" "$2/sample.mac"
  echo "note: no corpus at $1: the checks run on examples/sample.mac" >&2
  echo "$2"
}

need() {
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || skip "$t is not installed (scripts/deps.sh installs it)"
  done
}

# on_exit COMMAND: runs COMMAND (a function name or a line of shell) when the
# script ends, however it ends; the last registered runs first.
pntg_on_exit=()
on_exit() {
  pntg_on_exit+=("$1")
  trap pntg_run_on_exit EXIT
}
pntg_run_on_exit() {
  local k
  for ((k = ${#pntg_on_exit[@]} - 1; k >= 0; k--)); do eval "${pntg_on_exit[k]}" || true; done
}

# fresh_home WORKDIR: an empty WORKDIR with HOME and the XDG folders in it.
# The runtime folder is a short one under /tmp, named after WORKDIR, made
# afresh with it and removed when the script ends: KIO listens for its
# workers on a socket there, and a socket's path must fit in 108 bytes,
# which a build tree a few folders deep leaves no room for ("Can not create
# a socket for launching a KIO worker").
fresh_home() {
  local runtime
  runtime=/tmp/pntg-run.$(printf '%s' "$1" | cksum | cut -d ' ' -f 1)
  rm -rf "$1" "$runtime"
  mkdir -p "$1/home" "$1/data" "$1/cache" "$1/config"
  mkdir -m 700 "$runtime"
  on_exit "rm -rf $(printf '%q' "$runtime")"
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config"
  export XDG_RUNTIME_DIR="$runtime" XDG_DATA_DIRS=/usr/local/share:/usr/share
  unset GDK_PIXBUF_MODULE_FILE GDK_PIXBUF_MODULEDIR
}

# mime_db PACKAGE_XML: the MIME database of XDG_DATA_HOME with PACKAGE_XML.
mime_db() {
  mkdir -p "$XDG_DATA_HOME/mime/packages"
  cp "$1" "$XDG_DATA_HOME/mime/packages/vs_pntg.xml"
  update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1 || {
    echo "update-mime-database refused $1"
    return 1
  }
}

# loader_cache QUERY_LOADERS MODULE OUT: a loader cache of the system's
# loaders and MODULE (none when MODULE is empty).  QUERY_LOADERS is a
# command, split at spaces.
loader_cache() {
  local dir
  dir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
  # shellcheck disable=SC2086
  $1 "$dir"/*.so ${2:+"$2"} >"$3" 2>/dev/null
}

# content_type FILE: what GIO says the file is, as a file manager asks.
content_type() {
  gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}

# hfs_copy DOC NAME OUT FLAG...: DOC put on a fresh HFS volume as a file
# called NAME of type PNTG (creator MPNT; HFS_TYPE gives another type),
# then copied out by hfsutils' hcopy with FLAG (-m MacBinary II, -b BinHex
# 4.0) into OUT, FLAG's extension added when more than one.
hfs_copy() {
  local doc=$1 name=$2 out=$3
  shift 3
  (
    export HOME="$out.hfs"
    mkdir -p "$HOME"
    dd if=/dev/zero of="$HOME/volume" bs=1k count=1600 2>/dev/null
    hformat -l Desktop "$HOME/volume" >/dev/null
    hmount "$HOME/volume" >/dev/null
    hcopy -r "$doc" ":$name"
    hattrib -t "${HFS_TYPE:-PNTG}" -c MPNT ":$name"
    for flag in "$@"; do
      if [ $# -eq 1 ]; then hcopy "$flag" ":$name" "$out"; else hcopy "$flag" ":$name" "$out$flag"; fi
    done
    humount >/dev/null
    rm -rf "$HOME"
  )
}

# wrapped DOC DIR: DOC's data fork (DOC, or the fork of a MacBinary DOC)
# in DIR/fork, and its wrapped forms in DIR, each named after its
# container: DIR/macbinary, DIR/binhex (both written by hfsutils),
# DIR/applesingle and DIR/appledouble.
wrapped() {
  local dir=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$dir"
  /usr/bin/python3 "$here/wrap.py" fork "$1" "$dir/fork"
  hfs_copy "$dir/fork" picture "$dir/hfs" -m -b
  mv "$dir/hfs-m" "$dir/macbinary"
  mv "$dir/hfs-b" "$dir/binhex"
  /usr/bin/python3 "$here/wrap.py" applesingle "$dir/fork" "$dir/applesingle"
  /usr/bin/python3 "$here/wrap.py" appledouble "$dir/fork" "$dir/appledouble"
}

# binhex_named DOC NAME OUT: DOC as BinHex 4.0 of a file called NAME.
binhex_named() {
  hfs_copy "$1" "$2" "$3" -b
}

# foreign DIR: files that are not MacPaint documents, in DIR, named by what
# they are: png gif jpeg text elf gzip pict.
foreign() {
  local dir=$1
  mkdir -p "$dir"
  ppmmake rgb:20/80/c0 40 30 >"$dir/.ppm"
  pnmtopng "$dir/.ppm" >"$dir/png" 2>/dev/null
  ppmtogif "$dir/.ppm" >"$dir/gif" 2>/dev/null
  pnmtojpeg "$dir/.ppm" >"$dir/jpeg" 2>/dev/null
  ppmtopict "$dir/.ppm" >"$dir/pict" 2>/dev/null
  printf 'A picture, described:\nblack lines on white paper.\n' >"$dir/text"
  cp /bin/true "$dir/elf"
  gzip -c "$dir/text" >"$dir/gzip"
  rm -f "$dir/.ppm"
}

# on_screen NAME SECONDS PICTURE COMMAND...: COMMAND (a viewer) on an X
# server of its own (1600 x 1200, its number chosen by the server, so that
# nothing of an earlier run is on its screen), in a D-Bus session of its
# own; screenshots until PICTURE (a PBM) shows on the screen, within
# SECONDS.  The last screenshot goes to $work/NAME.png, what was found to
# $work/NAME.found, the viewer's output to $work/NAME.log.  Status 0 when
# the picture showed, 1 when it did not, 2 when the check failed.  The
# caller has $work; whatever is left running is killed when the script ends.
pntg_screen_pids=()
pntg_kill_screens() {
  local p
  for p in "${pntg_screen_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
on_screen() {
  local name=$1 seconds=$2 picture=$3 xvfb_pid viewer_pid session_pid found=1
  shift 3
  [ ${#pntg_screen_pids[@]} -gt 0 ] || on_exit pntg_kill_screens
  rm -f "$work/$name.display" "$work/$name.pid"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/$name.display" 2>"$work/$name.xvfb.log" &
  xvfb_pid=$!
  pntg_screen_pids+=("$xvfb_pid")
  for _ in $(seq 100); do [ -s "$work/$name.display" ] && break; sleep 0.1; done
  [ -s "$work/$name.display" ] || skip "Xvfb did not start: $(head -c 300 "$work/$name.xvfb.log")"
  DISPLAY=:$(head -n 1 "$work/$name.display")
  export DISPLAY

  # shellcheck disable=SC2016 # the inner shell expands them
  dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/$name.pid" "$@" >"$work/$name.log" 2>&1 &
  session_pid=$!
  pntg_screen_pids+=("$session_pid")
  # Until the picture shows; a window without it is given the whole time,
  # so that a slow start is not taken for a failure.
  for _ in $(seq $((seconds * 2))); do
    sleep 0.5
    xwd -root -silent >"$work/$name.xwd"
    xwdtopnm "$work/$name.xwd" 2>/dev/null | pamdepth 255 >"$work/$name.ppm"
    found=0
    /usr/bin/python3 "$desktop_tests_dir/find_picture.py" "$work/$name.ppm" "$picture" >"$work/$name.found" ||
      found=$?
    [ "$found" = 1 ] || break
  done
  pnmtopng "$work/$name.ppm" >"$work/$name.png" 2>/dev/null
  rm -f "$work/$name.ppm" "$work/$name.xwd"
  # The viewer ends first, so that dbus-run-session, seeing it end, stops
  # the session bus it started (killed itself, it would leave the bus
  # running); a viewer that outlives SIGTERM for 5 s is killed.
  viewer_pid=$(cat "$work/$name.pid" 2>/dev/null || true)
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$session_pid" 2>/dev/null || break
    [ "$_" != 50 ] || { [ -z "$viewer_pid" ] || kill -KILL "$viewer_pid" 2>/dev/null || true; }
    sleep 0.1
  done
  wait "$session_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  return $found
}

# shown WHAT VIEW_ARGS... and not_shown WHAT VIEW_ARGS...: the script's own
# view function, given VIEW_ARGS (its second the NAME it hands on_screen),
# must show the picture, or must not (the proof that the check can fail).
# One line either way, WHAT saying what was viewed; a failure adds one to
# $failures.
shown() {
  local what=$1 name=$3 status=0
  shift
  view "$@" || status=$?
  if [ "$status" = 0 ]; then
    echo "ok   $what: $(cat "$work/$name.found")"
  else
    echo "FAIL $what: $(cat "$work/$name.found"); see $work/$name.png and $work/$name.log"
    failures=$((failures + 1))
  fi
}
not_shown() {
  local what=$1 status=0
  shift
  view "$@" || status=$?
  if [ "$status" = 0 ]; then
    echo "FAIL $what: the picture is on the screen, so the check proves nothing"
    failures=$((failures + 1))
  elif [ "$status" = 1 ]; then
    echo "ok   $what: the picture is not on the screen"
  else
    echo "FAIL $what: the screenshot could not be checked"
    failures=$((failures + 1))
  fi
}
