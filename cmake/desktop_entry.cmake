# Run by `cmake --install`: writes the application-menu entry from its
# template with the installed program's path, quoted by the desktop-entry
# rules. Expects QVX_DESKTOP_IN and QVX_DESKTOP_OUT.

get_filename_component(qvx_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(qvx_exec "${qvx_prefix}/bin/quorvance")
# An argument holding a reserved character is quoted; inside the quotes ",
# `, $ and \ take a backslash. A % is doubled (field codes), and a
# backslash doubled once more as the string value's own escape.
string(REPLACE "%" "%%" qvx_exec "${qvx_exec}")
if(qvx_exec MATCHES "[ \t\"'\\\\<>~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" qvx_exec "${qvx_exec}")
  set(qvx_exec "\"${qvx_exec}\"")
endif()
string(REPLACE "\\" "\\\\" qvx_exec "${qvx_exec}")
set(QVX_DESKTOP_EXEC "${qvx_exec}")
configure_file("${QVX_DESKTOP_IN}" "${QVX_DESKTOP_OUT}" @ONLY)
