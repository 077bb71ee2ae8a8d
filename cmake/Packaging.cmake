# SPDX-License-Identifier: GPL-3.0-or-later
# Installs Varnel (binaries, menu entries, icons, AppStream data, man pages, completions, the
# message catalogues, the copyright file and changelog) and describes its two Debian packages for
# CPack. Included from the root CMakeLists.txt after src/.
#
# Every installed file belongs to one of two components, each a binary package of its own:
#   cli      varnel-cli: the command line, its man page, completions and message catalogues; no Qt,
#            for servers and script hosts without a desktop.
#   desktop  varnel: the window and the browser, their man pages, menu entries, icons and AppStream
#            data; depends on Qt, the Chinese fonts and varnel-cli.
# A further program is one word in each list below: VARNEL_PROGRAMS (its target), VARNEL_MAN_PAGES
# (docs/NAME.1.in) and, for a window, VARNEL_DESKTOP_IDS (packaging/ID.desktop, with
# packaging/ID.metainfo.xml.in when it has AppStream data of its own); the window programs are in
# VARNEL_DESKTOP_PROGRAMS too.
set(VARNEL_PROGRAMS varnel varnel-cli varnel-browser)
set(VARNEL_DESKTOP_PROGRAMS varnel varnel-browser)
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

# The component of a program (or of its man page): desktop for the window programs, else cli.
function(varnel_component_of program out)
    if(program IN_LIST VARNEL_DESKTOP_PROGRAMS)
        set(${out} desktop PARENT_SCOPE)
    else()
        set(${out} cli PARENT_SCOPE)
    endif()
endfunction()

foreach(program IN LISTS VARNEL_PROGRAMS)
    varnel_component_of(${program} component)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endforeach()

foreach(id IN LISTS VARNEL_DESKTOP_IDS)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT desktop)
    if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${id}.metainfo.xml.in)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${id}.metainfo.xml.in ${VARNEL_PACKAGING_OUT}/${id}.metainfo.xml
                       @ONLY)
        install(FILES ${VARNEL_PACKAGING_OUT}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
                COMPONENT desktop)
    endif()
endforeach()

set(VARNEL_ICON_DIR ${PROJECT_SOURCE_DIR}/src/app/icons)
foreach(size IN LISTS VARNEL_ICON_SIZES)
    install(FILES ${VARNEL_ICON_DIR}/varnel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME varnel.png COMPONENT desktop)
endforeach()
install(FILES ${VARNEL_ICON_DIR}/varnel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT desktop)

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
    varnel_component_of(${page} component)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(varnel_manpages ALL DEPENDS ${man_outputs})

# varnel-cli's shell completions, where each shell looks for them on Debian: bash-completion's
# folder (loaded when the command is first completed), zsh's vendor functions and fish's vendor
# completions. Each is a plain file; `tests/scripts/check-completions.sh` runs them.
set(VARNEL_COMPLETIONS ${PROJECT_SOURCE_DIR}/packaging/completions)
install(FILES ${VARNEL_COMPLETIONS}/varnel-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME varnel-cli COMPONENT cli)
install(FILES ${VARNEL_COMPLETIONS}/_varnel-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT cli)
install(FILES ${VARNEL_COMPLETIONS}/varnel-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT cli)

# Each package's documentation, as Debian wants it in /usr/share/doc/PACKAGE of every binary package:
# the copyright file (machine-readable) and the changelog, which for a package of the program's own
# version is changelog.gz (gzip -9n: no name, no time stamp).
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VARNEL_PACKAGING_OUT}/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(VARNEL_CHANGELOG ${VARNEL_PACKAGING_OUT}/changelog.gz)
add_custom_command(OUTPUT ${VARNEL_CHANGELOG}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${VARNEL_PACKAGING_OUT}/changelog > ${VARNEL_CHANGELOG}
    DEPENDS ${VARNEL_PACKAGING_OUT}/changelog
    VERBATIM)
add_custom_target(varnel_changelog ALL DEPENDS ${VARNEL_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VARNEL_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel-cli COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VARNEL_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel COMPONENT desktop)

# Debian packages: `cpack -G DEB` in the build folder (the root Makefile's `package`) writes
# varnel-cli_VERSION_ARCH.deb and varnel_VERSION_ARCH.deb, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel")
# CPack's own default summary, so that it puts no shared summary above each package's description:
# each package's first line below is its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_INSTALL_DIRECTORY varnel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE varnel)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries' real links (dpkg-shlibdeps, per package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(VARNEL_DESCRIPTION_BODY
    "Varnel reads the data of the legacy OICQ instant-messaging client, as people
keep it in old backups, disk images and damaged copies. It reads the friend
list, saves it as a text file, and exports every stream of the client's
compound-file databases user.db and msg.db as a file of its own, without ever
changing the client's files; also from disk images, evidence files (E01) and
archives.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME varnel-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "OICQ friend list reader and database exporter (command line)
${VARNEL_DESCRIPTION_BODY}
.
This package holds varnel-cli, the command line (ls, cat, friends, export,
check, scan, verify), with its man page, its completions for bash, zsh and
fish, and its Chinese messages. It needs no desktop: no Qt, no fonts.")
# varnel-cli and its man page were in the package varnel up to the split into two packages; the
# version below is this source's, so every earlier varnel is replaced.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "varnel (<< ${VARNEL_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "varnel (<< ${VARNEL_VERSION})")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME varnel)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "OICQ friend list reader and database exporter (windows)
${VARNEL_DESCRIPTION_BODY}
.
This package holds the window, which shows the friend list with the client's
face pictures and exports the databases, and varnel-browser, which shows the
storages and streams of any compound file, with their menu entries and man
pages. It depends on varnel-cli, so that the command line comes with them.")
# What the windows load at run time besides their links: the Qt platform plugins they need to open
# at all, the fonts they ask for, Qt's Chinese texts and the icon theme the file dialogs take their
# icons from where the desktop's has none. The dependency on varnel-cli of the same version comes
# from the components' dependency below.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-arphic-uming, fonts-arphic-ukai, qt6-translations-l10n, adwaita-icon-theme")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
include(CPack)
cpack_add_component(cli DISPLAY_NAME "varnel-cli")
cpack_add_component(desktop DISPLAY_NAME "varnel" DEPENDS cli)
