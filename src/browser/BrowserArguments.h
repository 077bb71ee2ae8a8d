// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-browser's command line: files, or files inside a disk image or archive as varnel-cli names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgramOptions.h"
#include "source/Container.h"

namespace varnel::browser {

// varnel-browser [FILE...] opens compound files; varnel-browser --image FILE [--partition N]
// [--inode N] [INNER-PATH...] opens the files inside FILE that the paths (or --inode) name, with
// the same options and the same rules as varnel-cli; --image alone offers the files inside to
// choose from.
struct BrowserArguments {
    ProgramOptions::Action action = ProgramOptions::Action::Run;
    std::string error;               // for UsageError: the lines that say what is wrong
    std::vector<std::string> files;  // plain files, or with an image the paths inside it
    std::string image;               // empty: no --image
    int partition = -1;              // -1: no --partition
    bool byInode = false;
    std::uint64_t inode = 0;

    // With --image: the files to open inside it, as varnel-cli names them (--inode, or one a
    // path); none asks the user to choose.
    std::vector<source::InnerName> innerNames() const;
};

// `args` without the program name.
BrowserArguments parseBrowserArguments(const std::vector<std::string>& args);

// The usage lines printed after a usage error.
extern const char* const kBrowserUsage;

}  // namespace varnel::browser
