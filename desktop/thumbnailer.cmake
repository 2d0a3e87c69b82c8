# Run at install time (install(SCRIPT)): writes the thumbnailer entry with
# the full path of the pntg-convert being installed, under the prefix really
# installed into, and installs it.  Set before it runs: PNTG_THUMBNAILER_IN
# (the template), PNTG_THUMBNAILER_OUT (where to write it: in a folder of
# the prefix's own beside that name), PNTG_BINDIR and
# PNTG_DATADIR (as configured, relative to the prefix or absolute).
foreach(dir PNTG_BINDIR PNTG_DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(PNTG_CONVERT "${PNTG_BINDIR}/pntg-convert")

# Exec takes its program as an argument of the desktop entry's own quoting:
# a path with a reserved character is quoted, its '"', '`', '$' and '\'
# escaped, and every '\' then doubled again for the string value itself.
set(exec "${PNTG_CONVERT}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
set(PNTG_CONVERT_EXEC "${exec}")
string(REPLACE "\\" "\\\\" PNTG_CONVERT "${PNTG_CONVERT}")  # TryExec: a string value

# Written in a folder of this prefix's own, so that installs into other
# prefixes at the same time (the tests make several) never share the file.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
get_filename_component(folder "${PNTG_THUMBNAILER_OUT}" DIRECTORY)
get_filename_component(name "${PNTG_THUMBNAILER_OUT}" NAME)
set(entry "${folder}/${key}/${name}")
configure_file("${PNTG_THUMBNAILER_IN}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${PNTG_DATADIR}/thumbnailers" TYPE FILE FILES "${entry}")
