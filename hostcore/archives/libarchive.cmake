# libarchive for the archive reader (archives/archive.cpp): found once with
# pkg-config, its headers used and the library loaded when first needed.
# Without it the core is built
# with PNTG_HOST_NO_LIBARCHIVE: archives are named but not read.
#   pntg_use_libarchive(<target> <PUBLIC|PRIVATE>)
# PUBLIC for a static library, so that its users link libarchive too.
if(NOT TARGET PkgConfig::PNTG_LIBARCHIVE)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND AND NOT EMSCRIPTEN)
    pkg_check_modules(PNTG_LIBARCHIVE QUIET IMPORTED_TARGET GLOBAL libarchive)
  endif()
  if(NOT PNTG_LIBARCHIVE_FOUND AND NOT PNTG_LIBARCHIVE_SAID)
    set(PNTG_LIBARCHIVE_SAID ON CACHE INTERNAL "")
    message(STATUS "libarchive not found: archives are named but not read (PNTG_HOST_NO_LIBARCHIVE)")
  endif()
endif()

# The core loads libarchive by its soname when it first meets an archive
# (archives/libarchive_calls.h says why), so only its headers are used
# here, and the soname of the library pkg-config names.
if(TARGET PkgConfig::PNTG_LIBARCHIVE AND NOT PNTG_LIBARCHIVE_SONAME)
  find_library(PNTG_LIBARCHIVE_FILE NAMES archive HINTS ${PNTG_LIBARCHIVE_LIBRARY_DIRS})
  set(soname "libarchive.so.13")
  if(PNTG_LIBARCHIVE_FILE)
    file(REAL_PATH "${PNTG_LIBARCHIVE_FILE}" real)
    get_filename_component(real "${real}" NAME)
    if(real MATCHES "^(libarchive\\.so\\.[0-9]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(PNTG_LIBARCHIVE_SONAME "${soname}" CACHE STRING "The soname the host core loads libarchive by")
endif()

function(pntg_use_libarchive target scope)
  if(TARGET PkgConfig::PNTG_LIBARCHIVE)
    target_include_directories(${target} ${scope} ${PNTG_LIBARCHIVE_INCLUDE_DIRS})
    target_compile_definitions(${target} PRIVATE PNTG_LIBARCHIVE_SONAME="${PNTG_LIBARCHIVE_SONAME}")
    target_link_libraries(${target} ${scope} ${CMAKE_DL_LIBS})
  else()
    target_compile_definitions(${target} PRIVATE PNTG_HOST_NO_LIBARCHIVE)
  endif()
endfunction()
