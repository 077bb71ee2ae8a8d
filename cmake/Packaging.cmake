# SPDX-License-Identifier: GPL-3.0-or-later
# Installs Varnel as a desktop program (binaries, menu entry, icons, AppStream data, man page) and
# describes its Debian package for CPack. Included from the root CMakeLists.txt after src/.
set(VARNEL_APP_ID io.github.varnel.Varnel)

install(TARGETS varnel varnel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/varnel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${PROJECT_SOURCE_DIR}/packaging/${VARNEL_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${VARNEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${VARNEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(VARNEL_ICON_DIR ${PROJECT_SOURCE_DIR}/src/app/icons)
foreach(size 32 128)
    install(FILES ${VARNEL_ICON_DIR}/varnel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME varnel.png)
endforeach()
install(FILES ${VARNEL_ICON_DIR}/varnel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages ship compressed (gzip -n keeps the file free of time stamps, so builds are reproducible).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(VARNEL_MANPAGE ${PROJECT_BINARY_DIR}/packaging/varnel-cli.1.gz)
add_custom_command(OUTPUT ${VARNEL_MANPAGE}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/varnel-cli.1 > ${VARNEL_MANPAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/varnel-cli.1
    VERBATIM)
add_custom_target(varnel_manpage ALL DEPENDS ${VARNEL_MANPAGE})
install(FILES ${VARNEL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian package: `cpack -G DEB` in the build folder (the root Makefile's `package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY varnel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Varnel developers <varnel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text in the package's Description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnel reads the data of the legacy OICQ instant-messaging client, as people
keep it in old backups, disk images and damaged copies. It shows the friend
list with the client's face pictures, saves it as a text file, and exports
every stream of the client's compound-file databases user.db and msg.db as a
file of its own, without ever changing the client's files. varnel-cli does
the same from a terminal.")
# The libraries come from the binaries' real links; what they load at run time is named here: the
# Qt platform plugins the window needs to open at all, and the fonts it asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-arphic-uming, fonts-arphic-ukai")
include(CPack)
