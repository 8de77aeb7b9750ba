# The per-user desktop install (scripts/install.sh runs it with the prefix ~/.local):
#   bin/talvex                                      the program
#   share/applications/talvex.desktop               its desktop entry, handler of talvex:// links
#   share/icons/hicolor/<N>x<N>/apps/talvex.png     the application icon at the usual sizes
# Nothing else is installed: the test tools, the benchmarks and the account server stay in the
# build folder.
include(GNUInstallDirs)

set(TALVEX_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The theme icons, reduced from the application's own icon at build time.
set(icon_source ${PROJECT_SOURCE_DIR}/web/public/icon.png)
set(icon_files "")
foreach(size IN LISTS TALVEX_ICON_SIZES)
  set(icon ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/talvex.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND ${TALVEX_CONVERT} ${icon_source} -resize ${size}x${size} -strip ${icon}
    DEPENDS ${icon_source}
    COMMENT "Reducing the application icon to ${size} x ${size}"
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(talvex_icons ALL DEPENDS ${icon_files})

install(TARGETS talvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry names the installed program by its absolute path, which is known only when the
# install runs (cmake --install --prefix).
install(CODE "
  include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")
  set(talvex_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/talvex\")
  set(talvex_entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/talvex.desktop\")
  message(STATUS \"Installing: \${talvex_entry}\")
  talvex_write_desktop_entry(\"\${talvex_program}\" \"\${talvex_entry}\" talvex OFF)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${talvex_entry}\")
")
