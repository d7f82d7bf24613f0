# Installation and the Debian package (`./run package`, CPack).
#
#   cmake --install build --prefix /usr      the programs, icon, menu entry, docs
#   (cd build && cpack -G DEB)               zelk-launcher_<version>_<arch>.deb
#
# The package's dependencies are the Debian runtime packages the programs
# link against, found by dpkg-shlibdeps; the Chinese font and xdg-open are
# recommended (the window's texts, the browser).
include(GNUInstallDirs)

# `ninja install` builds only what it installs, not the whole test suite.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS zelk-launcher vmrx-updater qvpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/NewZelkLauncher/res/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelk-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk-launcher)
set(CPACK_PACKAGE_VERSION ${QV_LAUNCHER_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher and updater of the PC game Zelk")
set(CPACK_PACKAGE_DESCRIPTION "Brings the game Zelk up to date from its CDN and starts it, in a window or on\n the terminal (--console). Includes the updater and the publisher's tool qvpack.")
set(CPACK_PACKAGE_CONTACT "Zelk launcher team <launcher@zelk.velmo.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelk.velmo.com")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
