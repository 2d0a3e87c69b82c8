# Sourced by test.sh: the host core's sources, as hostcore/sources.cmake
# lists them, for the native timing program, which it builds from the
# sources the module is built from (the module itself is built by CMake:
# web/CMakeLists.txt).
web_hostcore_sources() {
  sed -n 's|^ *${PNTG_HOSTCORE_DIR}/\([^ )]*\.cpp\).*|\1|p' "$ROOT/hostcore/sources.cmake" | sed "s|^|$ROOT/hostcore/|"
}
