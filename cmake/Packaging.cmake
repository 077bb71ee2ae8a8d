# SPDX-License-Identifier: GPL-3.0-or-later
# Installs Varnel as a desktop program (binaries, menu entries, icons, AppStream data, man pages, the
# copyright file and changelog) and describes its Debian package for CPack. Included from the root
# CMakeLists.txt after src/.
#
# A further program is one word in each list below: VARNEL_PROGRAMS (its target), VARNEL_MAN_PAGES
# (docs/NAME.1.in) and, for a window, VARNEL_DESKTOP_IDS (packaging/ID.desktop, with
# packaging/ID.metainfo.xml.in when it has AppStream data of its own).
set(VARNEL_PROGRAMS varnel varnel-cli varnel-browser)
set(VARNEL_MAN_PAGES varnel varnel-cli varnel-browser)
set(VARNEL_DESKTOP_IDS io.github.varnel.Varnel io.github.varnel.VarnelBrowser)
set(VARNEL_ICON_SIZES 16 24 32 48 64 128 256)
set(VARNEL_MAINTAINER "Varnel developers <varnel@example.org>")

set(VARNEL_VERSION ${PROJECT_VERSION})
if(NOT VARNEL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]$")
    message(FATAL_ERROR "VARNEL_RELEASE_DATE '${VARNEL_RELEASE_DATE}' is not a date YYYY-MM-DD")
endif()
# The changelog's form of the date (RFC 5322, as `date -R` writes it), at noon UTC.
execute_process(COMMAND date -u -R -d "${VARNEL_RELEASE_DATE} 12:00:00 UTC"
                OUTPUT_VARIABLE VARNEL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_result)
if(NOT date_result EQUAL 0)
    message(FATAL_ERROR "date cannot read the release date '${VARNEL_RELEASE_DATE}'")
endif()

set(VARNEL_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS ${VARNEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(id IN LISTS VARNEL_DESKTOP_IDS)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${id}.metainfo.xml.in)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${id}.metainfo.xml.in ${VARNEL_PACKAGING_OUT}/${id}.metainfo.xml
                       @ONLY)
        install(FILES ${VARNEL_PACKAGING_OUT}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    endif()
endforeach()

set(VARNEL_ICON_DIR ${PROJECT_SOURCE_DIR}/src/app/icons)
foreach(size IN LISTS VARNEL_ICON_SIZES)
    install(FILES ${VARNEL_ICON_DIR}/varnel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME varnel.png)
endforeach()
install(FILES ${VARNEL_ICON_DIR}/varnel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages: made from docs/NAME.1.in into the build folder's man/NAME.1.gz (`man -l build/man/varnel-cli.1.gz`)
# with the version and date filled in, stand-ins for glyphs an ASCII terminal lacks, gzip -9n.
# Debian's python3 first, as the other scripts use it.
find_program(VARNEL_PYTHON3 python3 HINTS /usr/bin REQUIRED)
set(man_outputs)
foreach(page IN LISTS VARNEL_MAN_PAGES)
    set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${VARNEL_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/man-page.py
                ${PROJECT_SOURCE_DIR}/docs/${page}.1.in ${VARNEL_VERSION} ${VARNEL_RELEASE_DATE} ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1.in ${PROJECT_SOURCE_DIR}/scripts/man-page.py
        VERBATIM)
    list(APPEND man_outputs ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(varnel_manpages ALL DEPENDS ${man_outputs})

# varnel-cli's shell completions, where each shell looks for them on Debian: bash-completion's
# folder (loaded when the command is first completed), zsh's vendor functions and fish's vendor
# completions. Each is a plain file; `tests/scripts/check-completions.sh` runs them.
set(VARNEL_COMPLETIONS ${PROJECT_SOURCE_DIR}/packaging/completions)
install(FILES ${VARNEL_COMPLETIONS}/varnel-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME varnel-cli)
install(FILES ${VARNEL_COMPLETIONS}/_varnel-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VARNEL_COMPLETIONS}/varnel-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The package's documentation: the copyright file (machine-readable) and the changelog, which for a
# package of the program's own version is changelog.gz (gzip -9n: no name, no time stamp).
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VARNEL_PACKAGING_OUT}/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(VARNEL_CHANGELOG ${VARNEL_PACKAGING_OUT}/changelog.gz)
add_custom_command(OUTPUT ${VARNEL_CHANGELOG}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${VARNEL_PACKAGING_OUT}/changelog > ${VARNEL_CHANGELOG}
    DEPENDS ${VARNEL_PACKAGING_OUT}/changelog
    VERBATIM)
add_custom_target(varnel_changelog ALL DEPENDS ${VARNEL_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VARNEL_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian package: `cpack -G DEB` in the build folder (the root Makefile's `package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY varnel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_MAINTAINER}")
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
# Qt platform plugins the window needs to open at all, the fonts it asks for, Qt's Chinese texts and
# the icon theme the file dialogs take their icons from where the desktop's has none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-arphic-uming, fonts-arphic-ukai, qt6-translations-l10n, adwaita-icon-theme")
include(CPack)
