# Installation and the Debian package (`./run package`, CPack).
#
#   cmake --install build --prefix /usr      the programs, icon, menu entry, docs
#   (cd build && cpack -G DEB)               zelk-launcher_<version>_<arch>.deb
#
# Laid out as Debian expects it: the launcher and qvpack on PATH with their
# manual pages (made from their --help), the updater as a private program in
# /usr/lib/zelk-launcher/ and the window layer as a private library in
# /usr/lib/<triplet>/zelk-launcher/ (the launcher finds both relative to
# itself), the documentation with the copyright file and the changelog in
# /usr/share/doc/zelk-launcher/. The dependencies are the Debian runtime
# packages the programs link against, found by dpkg-shlibdeps; a Chinese font
# is recommended for the window's texts.
# Debian names the documentation folder after the package.
set(CMAKE_INSTALL_DOCDIR share/doc/zelk-launcher)
include(GNUInstallDirs)

# `ninja install` builds only what it installs, not the whole test suite.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Manual pages and the changelog, compressed as Debian ships them.
set(QV_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
set(QV_MANUAL_PAGES)
foreach(page IN ITEMS "zelk-launcher|update and start the game Zelk, in a window or on the terminal"
                      "qvpack|publish and check releases of the game Zelk for its launcher")
  string(REPLACE "|" ";" page "${page}")
  list(GET page 0 program)
  list(GET page 1 summary)
  set(output ${QV_PACKAGE_FILES}/${program}.1.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} "-DSUMMARY=${summary}"
            -DVERSION=${QV_LAUNCHER_VERSION} -DOUTPUT=${QV_PACKAGE_FILES}/${program}.1
            -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9nf ${QV_PACKAGE_FILES}/${program}.1
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Manual page of ${program}")
  list(APPEND QV_MANUAL_PAGES ${output})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${QV_PACKAGE_FILES}/changelog @ONLY)
add_custom_command(
  OUTPUT ${QV_PACKAGE_FILES}/changelog.gz
  COMMAND gzip -9nfk ${QV_PACKAGE_FILES}/changelog
  DEPENDS ${QV_PACKAGE_FILES}/changelog)
add_custom_target(package-files ALL DEPENDS ${QV_MANUAL_PAGES} ${QV_PACKAGE_FILES}/changelog.gz)

install(TARGETS zelk-launcher qvpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vmrx-updater RUNTIME DESTINATION lib/zelk-launcher)
# The window layer, which the launcher loads from ../lib/<triplet>/zelk-launcher/
# (a private library: ld.so never searches there, so the package calls no
# ldconfig); the window's pictures, at 1x and 2x, are compiled into it
# (NewZelkLauncher/res/artwork.qrc). A library, not a program: not executable.
set(QV_WINDOW_LAYER_FILE)
if(TARGET zelk-launcher-window)
  install(TARGETS zelk-launcher-window LIBRARY DESTINATION ${QV_WINDOW_LAYER_INSTALL_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(QV_WINDOW_LAYER_FILE ${QV_WINDOW_LAYER_INSTALL_DIR}/zelk-launcher-window.so)
endif()
# The compilers' notes go as Debian's own packages lose them (CPack strips
# only the symbols).
if(CMAKE_OBJCOPY)
  foreach(program ${CMAKE_INSTALL_BINDIR}/zelk-launcher ${CMAKE_INSTALL_BINDIR}/qvpack lib/zelk-launcher/vmrx-updater
                  ${QV_WINDOW_LAYER_FILE})
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\")")
  endforeach()
endif()
install(FILES ${QV_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/NewZelkLauncher/res/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelk-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
file(GLOB QV_DOCS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QV_DOCS} ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${QV_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk-launcher)
set(CPACK_PACKAGE_VERSION ${QV_LAUNCHER_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher and updater of the PC game Zelk")
set(CPACK_PACKAGE_DESCRIPTION
    "Brings the game Zelk up to date from its content delivery network and\nstarts it, in a window or on the terminal (zelk-launcher --console), with\nresumed downloads, signed releases and a self-update of the launcher.\nAlso includes qvpack, the tool that publishes and checks releases.")
set(CPACK_PACKAGE_CONTACT "Zelk launcher team <launcher@zelk.velmo.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the launcher itself uses: a font for the window's Chinese texts.
# xdg-open (the browser, the group-chat button) is on every desktop; its
# package would bring a terminal and perl modules along.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelk.velmo.com")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
