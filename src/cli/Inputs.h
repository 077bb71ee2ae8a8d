// SPDX-License-Identifier: GPL-3.0-or-later
// Where a subcommand's compound files come from: plain files, standard input ("-"), or files inside
// a disk image, evidence file or archive named by --image, --partition and --inode.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "friends/ReadFriends.h"
#include "source/Container.h"
#include "storage/CompoundFile.h"

namespace varnel::cli {

struct ImageOptions {
    std::string image;
    int partition = -1;
    std::uint64_t inode = 0;
    CLI::Option* partitionOption = nullptr;
    CLI::Option* inodeOption = nullptr;
};

// Adds --image FILE, --partition N and (withInode: for a subcommand that reads files) --inode N.
void addImageOptions(CLI::App& command, ImageOptions& options, bool withInode = true);

// Opens the compound files a subcommand names, the container once for all of them.
class Inputs {
public:
    explicit Inputs(const ImageOptions& options) : options_(options) {}
    // Checks the options against the arguments: --partition and --inode only with --image, and
    // --inode in place of an inner path. With --inode the one input is the empty string. False
    // after a usage error.
    bool settle(std::vector<std::string>& arguments, Context& context) const;
    // How the input is named in messages and output: the argument itself, "standard input" for
    // "-", "IMAGE!/inner/path" inside a container.
    std::string label(const std::string& argument) const;
    // Opens one input; null with *error ("LABEL: reason"). A deleted file that the file system
    // still describes opens with a note saying so.
    std::shared_ptr<cfb::CompoundFile> open(const std::string& argument, Context& context, std::string* error);

    // The bytes of a file inside the container; null with *error, and *missing when there is no
    // such file. A deleted file opens with the note, as open gives it.
    std::unique_ptr<cfb::ByteSource> openBytes(const std::string& argument, Context& context, std::string* error,
                                               bool* missing);
    // The friend files (friends.v30, user.db) of the folder `directory` inside the container.
    std::unique_ptr<FriendFiles> friendFiles(const std::string& directory, Context& context);

private:
    source::Container* container(std::string* error);
    source::InnerName innerName(const std::string& argument) const;
    const ImageOptions& options_;
    std::unique_ptr<source::Container> container_;
    std::string containerError_;
    bool tried_ = false;
};

}  // namespace varnel::cli
