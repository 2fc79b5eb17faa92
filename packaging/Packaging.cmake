# The install and the Debian package made from it by CPack
# (cmake --build BUILD --target package): the executable on the path, its
# modules in the multiarch library folder, its sample bitmaps and page in
# share/quorrel/, and what a desktop and a shell need to find it.
install(TARGETS quorrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorrel_chat quorrel_browser_gl quorrel_chart quorrel_vram
        LIBRARY DESTINATION ${QUORREL_MODULE_INSTALL_DIR})
install(FILES ${QUORREL_APP_DIR}/colourbars.bmp ${QUORREL_APP_DIR}/gradient.bmp
              ${QUORREL_APP_DIR}/noise.bmp
        DESTINATION ${QUORREL_DATA_INSTALL_DIR}/bitmaps)
install(FILES ${QUORREL_APP_DIR}/chat.htm DESTINATION ${QUORREL_DATA_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/quorrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUORREL_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/example.quorrel.Quorrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorrel.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorrel)

# Debian's manuals and changelogs are compressed, without a time stamp in the
# gzip header, so that the same sources give the same package.
find_program(GZIP gzip REQUIRED)
set(QUORREL_MAN ${CMAKE_BINARY_DIR}/packaging/quorrel.1.gz)
set(QUORREL_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${QUORREL_MAN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9n < ${CMAKE_CURRENT_LIST_DIR}/quorrel.1 > ${QUORREL_MAN}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quorrel.1)
add_custom_command(
  OUTPUT ${QUORREL_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9n < ${CMAKE_CURRENT_LIST_DIR}/changelog > ${QUORREL_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(package_files ALL DEPENDS ${QUORREL_MAN} ${QUORREL_CHANGELOG})
install(FILES ${QUORREL_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${QUORREL_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Zelkovar <zelkovar@quorrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "display stability tester for overclocked graphics")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorrel shows test bitmaps full-screen, moves them round a small ellipse so
that the display server copies them again and again, reads them back from
the screen and counts the pixels that came back in another colour. It also
tests the graphics card with OpenGL and its memory with Vulkan, and has a
command line with JSON reports for scripts that sweep clock settings.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time, so no library link names them: Qt's X platform, the
# browser's helper process, the fonts of the classic layout.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6webenginecore6-bin, fonts-liberation")
# Mesa's software renderers run the GPU and VRAM tests where no driver of the
# card's own is present.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, mesa-vulkan-drivers")
include(CPack)
