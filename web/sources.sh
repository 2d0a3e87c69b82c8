# Sourced by build.sh and test.sh: the host core's sources, as
# hostcore/sources.cmake lists them.  The browser build has no libarchive
# (PNTG_HOST_NO_LIBARCHIVE): it names archives but reads none, and the page
# reads zips with the browser's own inflater.
web_hostcore_sources() {
  sed -n 's|^ *${PNTG_HOSTCORE_DIR}/\([^ )]*\.cpp\).*|\1|p' "$ROOT/hostcore/sources.cmake" | sed "s|^|$ROOT/hostcore/|"
}
