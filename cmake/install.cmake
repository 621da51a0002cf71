# What `cmake --install` puts under the prefix: the desktop program and the
# agents' index tools in bin/; their private binaries (vec0.so, typst) in
# lib/quorvance/, off PATH; the resources (the export fonts, the model
# folder when one is present) in share/quorvance/; the application-menu
# entry and its icon. The programs find their files from their own location
# (platform::ProgramFiles), so any prefix works.

install(TARGETS quorvance qvx-index qvx-search qvx-graph RUNTIME DESTINATION bin)
install(PROGRAMS ${QVX_VEC0_SO} ${QVX_TYPST_BIN} DESTINATION lib/quorvance)
install(FILES ${QVX_EXPORT_FONTS} DESTINATION share/quorvance/fonts)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/models DESTINATION share/quorvance
  PATTERN .gitkeep EXCLUDE)

# The menu entry names the program where this install puts it, so it is
# written at install time (the prefix may be given then).
set(QVX_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/quorvance.desktop)
install(CODE "set(QVX_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/packaging/quorvance.desktop.in\")
set(QVX_DESKTOP_OUT \"${QVX_DESKTOP_ENTRY}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/desktop_entry.cmake)
install(FILES ${QVX_DESKTOP_ENTRY} DESTINATION share/applications)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvance.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvance-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME quorvance.png)
endforeach()
# A theme that has an icon cache is looked up through it alone: refresh it
# when installing in place (not into a staging DESTDIR).
install(CODE [[
  set(qvx_hicolor "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
  find_program(QVX_ICON_CACHE gtk-update-icon-cache)
  if("$ENV{DESTDIR}" STREQUAL "" AND QVX_ICON_CACHE AND EXISTS "${qvx_hicolor}/icon-theme.cache")
    execute_process(COMMAND ${QVX_ICON_CACHE} -q -t -f "${qvx_hicolor}")
  endif()
]])
