# The host core's sources, listed once: the library (hostcore/CMakeLists.txt),
# its test variants (tests/hostcore) and the identification fuzz target
# (fuzz/) all build from this list.  Readers sit in folders by layer:
# wrappers/ (one file holding a Mac file's forks), volumes/ (disk images and
# the file systems on them), archives/ (zip, tar and the rest, through
# libarchive).
set(PNTG_HOSTCORE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PNTG_HOSTCORE_SOURCES
  ${PNTG_HOSTCORE_DIR}/container.cpp
  ${PNTG_HOSTCORE_DIR}/host_core.cpp
  ${PNTG_HOSTCORE_DIR}/host_file.cpp
  ${PNTG_HOSTCORE_DIR}/identify.cpp
  ${PNTG_HOSTCORE_DIR}/magic.cpp
  ${PNTG_HOSTCORE_DIR}/macroman.cpp
  ${PNTG_HOSTCORE_DIR}/packets.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/applesingle.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/binhex.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/crc16.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/kernels_x86.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/kernels_wasm.cpp
  ${PNTG_HOSTCORE_DIR}/wrappers/macbinary.cpp
  ${PNTG_HOSTCORE_DIR}/volumes/image.cpp
  ${PNTG_HOSTCORE_DIR}/volumes/mfs.cpp
  ${PNTG_HOSTCORE_DIR}/volumes/hfs.cpp
  ${PNTG_HOSTCORE_DIR}/archives/archive.cpp)
