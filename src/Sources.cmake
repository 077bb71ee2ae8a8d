# SPDX-License-Identifier: GPL-3.0-or-later
# The source files of every library, listed once; src/CMakeLists.txt and fuzz/CMakeLists.txt build from them.
set(VARNEL_SRC_DIR ${CMAKE_CURRENT_LIST_DIR})

# The core: plain C++, no Qt. One list per folder (a folder is a layer).
set(VARNEL_COMMON_SOURCES common/Catalogue.cpp common/FileIo.cpp common/FileWrite.cpp common/Paths.cpp
    common/FileDigest.cpp common/ProgramOptions.cpp common/ProtectedInputs.cpp common/Sha256.cpp
    common/Suggest.cpp common/TargetFolder.cpp common/Text.cpp)
set(VARNEL_STORAGE_SOURCES storage/AllocationTable.cpp storage/ByteSource.cpp storage/CompoundFile.cpp
    storage/Directory.cpp storage/DirectoryTree.cpp storage/E_StgStr.cpp storage/Header.cpp storage/Integrity.cpp
    storage/MiniStream.cpp storage/SectorChain.cpp storage/SectorClaims.cpp storage/SectorOwners.cpp
    storage/StreamReader.cpp storage/TreeWalk.cpp)
set(VARNEL_FRIENDS_SOURCES friends/FaceDir.cpp friends/FindFriendStream.cpp friends/FriendData.cpp
    friends/ReadFriends.cpp)
set(VARNEL_EXPORT_SOURCES export/ExportNaming.cpp export/ExportPlan.cpp export/ExportRun.cpp
    export/ExportSummary.cpp export/SelectionExport.cpp export/StreamCopy.cpp)
# Files inside disk images, evidence files and archives, and standard input (The Sleuth Kit, libarchive).
set(VARNEL_SOURCE_SOURCES source/Archive.cpp source/Container.cpp source/DiskImage.cpp source/Scan.cpp
    source/Spool.cpp)
set(VARNEL_CORE_SOURCES ${VARNEL_COMMON_SOURCES} ${VARNEL_STORAGE_SOURCES} ${VARNEL_FRIENDS_SOURCES}
    ${VARNEL_EXPORT_SOURCES})
list(TRANSFORM VARNEL_CORE_SOURCES PREPEND ${VARNEL_SRC_DIR}/)

# The window's Chinese texts (common/ChineseTexts.h): po/zh_CN.po made into a table at build time, so
# that the .po is the one place of every Chinese message text.
find_program(VARNEL_PYTHON3 python3 HINTS /usr/bin REQUIRED)
get_filename_component(VARNEL_ROOT_DIR ${VARNEL_SRC_DIR} DIRECTORY)
set(VARNEL_CHINESE_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/generated/ChineseTexts.cpp)
add_custom_command(OUTPUT ${VARNEL_CHINESE_TEXTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND ${VARNEL_PYTHON3} ${VARNEL_ROOT_DIR}/scripts/po-to-cpp.py ${VARNEL_ROOT_DIR}/po/zh_CN.po
        ${VARNEL_CHINESE_TEXTS}
    DEPENDS ${VARNEL_ROOT_DIR}/po/zh_CN.po ${VARNEL_ROOT_DIR}/scripts/po-to-cpp.py
    VERBATIM)
list(APPEND VARNEL_COMMON_SOURCES ${VARNEL_CHINESE_TEXTS})
list(APPEND VARNEL_CORE_SOURCES ${VARNEL_CHINESE_TEXTS})

# varnel-cli's commands (its main.cpp is the program's own).
set(VARNEL_CLI_SOURCES cli/CheckCommand.cpp cli/Cli.cpp cli/ExportCommand.cpp cli/FriendsCommand.cpp cli/Inputs.cpp
    cli/Json.cpp cli/Messages.cpp cli/ScanCommand.cpp cli/StorageCommands.cpp cli/VerifyCommand.cpp)
list(TRANSFORM VARNEL_CLI_SOURCES PREPEND ${VARNEL_SRC_DIR}/)

# What every window program shares on the desktop (Qt Widgets): the icon theme, the faces, the file dialogs.
set(VARNEL_DESKTOP_SOURCES desktop/FileDialogs.cpp desktop/Fonts.cpp desktop/IconTheme.cpp desktop/QtArguments.cpp
    desktop/TitleWidth.cpp)
list(TRANSFORM VARNEL_DESKTOP_SOURCES PREPEND ${VARNEL_SRC_DIR}/)

# The windows (Qt Widgets); app/main.cpp is the program's own.
set(VARNEL_GUI_SOURCES app/ControlAids.cpp app/Controls.cpp app/Dialogs.cpp app/DrawEntry.cpp app/ExportCommand.cpp
    app/FolderChooser.cpp app/HelpText.cpp app/ListBox1Delegate.cpp app/Main.cpp app/Readme.cpp
    app/Translations.cpp app/WindowArguments.cpp app/resources.qrc)
list(TRANSFORM VARNEL_GUI_SOURCES PREPEND ${VARNEL_SRC_DIR}/)

# varnel-browser's window (Qt Widgets); browser/main.cpp is the program's own.
set(VARNEL_BROWSER_SOURCES browser/BrowserArguments.cpp browser/BrowserDialogs.cpp browser/BrowserModel.cpp
    browser/BrowserWindow.cpp browser/Damage.cpp browser/HexView.cpp browser/ImageChooser.cpp browser/Translation.cpp)
list(TRANSFORM VARNEL_BROWSER_SOURCES PREPEND ${VARNEL_SRC_DIR}/)
