# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags for optimised builds: dpkg-buildflags with every hardening feature on
# (_FORTIFY_SOURCE, stack protector, format security, PIE, RELRO and BIND_NOW), and the two that
# Debian's next release adds to them: stack clash protection and control-flow protection (CET on
# x86, branch protection on arm64). `hardening-check` then reports every line as yes on the three
# programs. Included from the root CMakeLists.txt before any target. The build type keeps choosing
# the optimisation and debug info.
option(VARNEL_HARDEN "Build Release and RelWithDebInfo with Debian's hardening flags (dpkg-buildflags)" ON)

# Position-independent executables also where dpkg-buildflags leaves PIE to the compiler's default.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# _FORTIFY_SOURCE needs optimisation, and the sanitizers bring checks of their own.
if(VARNEL_HARDEN AND NOT VARNEL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
    if(NOT DPKG_BUILDFLAGS_EXECUTABLE)
        message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags; install it, "
                            "or configure with -DVARNEL_HARDEN=OFF")
    endif()
    set(VARNEL_HARDENING_FLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${result})")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        # Optimisation and debug info are the build type's; the file-prefix maps name the folder
        # dpkg-buildflags ran in, which is not the build's.
        list(FILTER flags EXCLUDE REGEX "^-(O[0-9s]?|g[0-9]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        if(kind STREQUAL "LDFLAGS")
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
        list(APPEND VARNEL_HARDENING_FLAGS ${flags})
    endforeach()
    # What dpkg-buildflags of Debian 13 gives as well; added where this dpkg-buildflags lacks them
    # and the compiler takes them for the target.
    include(CheckCXXCompilerFlag)
    set(further -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
        list(APPEND further -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        list(APPEND further -mbranch-protection=standard)
    endif()
    foreach(flag IN LISTS further)
        if(flag IN_LIST VARNEL_HARDENING_FLAGS)
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "VARNEL_HAS${flag}" has_flag)
        check_cxx_compiler_flag(${flag} ${has_flag})
        if(${has_flag})
            add_compile_options(${flag})
            list(APPEND VARNEL_HARDENING_FLAGS ${flag})
        endif()
    endforeach()
    message(STATUS "Hardening flags from dpkg-buildflags and Debian 13's: ${VARNEL_HARDENING_FLAGS}")
endif()
