# The file-name extensions of MacPaint documents as CMake lists, read from
# extensions.h, the one place they are written:
#   PNTG_EXTENSIONS_OWN       MacPaint's own names (pntg pnt macp)
#   PNTG_EXTENSIONS_SHARED    names other programs use too (mac)
#   PNTG_EXTENSIONS_EVIDENCE  names identification weighs but no host claims (pic)
#   PNTG_EXTENSIONS_CLAIMED   OWN, then SHARED: what every host registers
# A list the pattern does not find stops the configuration, so that a change
# to the header's form cannot leave a host with no extensions.

set(PNTG_EXTENSIONS_HEADER ${CMAKE_CURRENT_LIST_DIR}/extensions.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PNTG_EXTENSIONS_HEADER})
foreach(kind OWN SHARED EVIDENCE)
  file(STRINGS ${PNTG_EXTENSIONS_HEADER} line REGEX "^#define PNTG_EXTENSIONS_${kind} ")
  string(REGEX MATCHALL "\"[a-z0-9]+\"" quoted "${line}")
  string(REPLACE "\"" "" PNTG_EXTENSIONS_${kind} "${quoted}")
  if(NOT PNTG_EXTENSIONS_${kind})
    message(FATAL_ERROR "${PNTG_EXTENSIONS_HEADER}: no PNTG_EXTENSIONS_${kind} list on one line")
  endif()
endforeach()
set(PNTG_EXTENSIONS_CLAIMED ${PNTG_EXTENSIONS_OWN} ${PNTG_EXTENSIONS_SHARED})
