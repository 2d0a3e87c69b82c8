# libarchive for the archive reader (archives/archive.cpp): found once with
# pkg-config, linked as the shared library.  Without it the core is built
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

function(pntg_use_libarchive target scope)
  if(TARGET PkgConfig::PNTG_LIBARCHIVE)
    target_link_libraries(${target} ${scope} PkgConfig::PNTG_LIBARCHIVE)
  else()
    target_compile_definitions(${target} PRIVATE PNTG_HOST_NO_LIBARCHIVE)
  endif()
endfunction()
