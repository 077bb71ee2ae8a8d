// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a subcommand's compound files from plain files, standard input, disk images and archives.
#include "cli/Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Messages.h"
#include "common/FileIo.h"
#include "source/Spool.h"

namespace varnel::cli {

void addImageOptions(CLI::App& command, ImageOptions& options, bool withInode) {
    command.add_option("--image", options.image,
                       tr("read the files named inside this disk image, evidence file or archive (read-only)"));
    options.partitionOption =
        command.add_option("--partition", options.partition,
                           tr("the partition whose file system holds them, where the image has several"));
    if (!withInode) return;
    options.inodeOption = command.add_option("--inode", options.inode,
                                             tr("the file with this inode number (a deleted file) in place of a path"));
}

bool Inputs::settle(std::vector<std::string>& arguments, Context& context) const {
    const bool partition = options_.partitionOption && options_.partitionOption->count() > 0;
    const bool inode = options_.inodeOption && options_.inodeOption->count() > 0;
    if (options_.image.empty() && (partition || inode)) {
        context.usageError(
            format(tr("%s: %s needs --image"), {context.subcommand, partition ? "--partition" : "--inode"}));
        return false;
    }
    if (partition && options_.partition < 1) {
        context.usageError(format(tr("%s: partitions are numbered from 1"), {context.subcommand}));
        return false;
    }
    if (inode) {
        if (!arguments.empty()) {
            context.usageError(
                format(tr("%s: --inode names the file; no path may be given as well"), {context.subcommand}));
            return false;
        }
        arguments.assign(1, std::string());
    }
    return true;
}

source::InnerName Inputs::innerName(const std::string& argument) const {
    source::InnerName name;
    name.partition = options_.partitionOption && options_.partitionOption->count() > 0 ? options_.partition : -1;
    name.byInode = options_.inodeOption && options_.inodeOption->count() > 0;
    name.inode = options_.inode;
    name.path = argument;
    return name;
}

std::string Inputs::label(const std::string& argument) const {
    if (!options_.image.empty()) return source::innerLabel(options_.image, innerName(argument));
    if (argument == "-") return tr("standard input");
    return argument;
}

std::shared_ptr<cfb::CompoundFile> Inputs::open(const std::string& argument, Context& context, std::string* error) {
    cfb::HResult hr = cfb::kOk;
    if (options_.image.empty()) {
        // Decision: a pipe named as a database (/dev/stdin, a shell's <(...)) is read whole, as "-"
        // is; the user gave it to be read. A pipe met inside an OICQ folder is still refused.
        struct stat st {};
        if (argument != "-" && (::stat(argument.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)))
            return cfb::CompoundFile::openFile(argument, &hr, error);
        std::unique_ptr<cfb::ByteSource> bytes;
        if (argument == "-") {
            bytes = source::openStandardInput(error);
        } else {
            UniqueFd fd(::open(argument.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                if (error) *error = errnoMessage(argument, errno);
                return nullptr;
            }
            bytes = source::openDescriptor(fd.get(), argument, error);
        }
        if (!bytes) return nullptr;
        return cfb::CompoundFile::open(std::move(bytes), label(argument), &hr, error);
    }
    bool missing = false;
    auto bytes = openBytes(argument, context, error, &missing);
    if (!bytes) return nullptr;
    return cfb::CompoundFile::open(std::move(bytes), label(argument), &hr, error);
}

source::Container* Inputs::container(std::string* error) {
    if (!tried_) {
        tried_ = true;
        container_ = source::openContainer(options_.image, &containerError_);
    }
    if (!container_ && error) *error = containerError_;
    return container_.get();
}

namespace {

class FriendFilesInContainer : public FriendFiles {
public:
    FriendFilesInContainer(Inputs& inputs, std::string directory, Context& context)
        : inputs_(inputs), directory_(std::move(directory)), context_(context) {}
    std::unique_ptr<cfb::ByteSource> open(const std::string& name, std::string* label, bool* missing,
                                          std::string* error) override {
        const std::string path = directory_ + (directory_.empty() || directory_.back() != '/' ? "/" : "") + name;
        *label = inputs_.label(path);
        return inputs_.openBytes(path, context_, error, missing);
    }

private:
    Inputs& inputs_;
    std::string directory_;
    Context& context_;
};

}  // namespace

std::unique_ptr<FriendFiles> Inputs::friendFiles(const std::string& directory, Context& context) {
    return std::make_unique<FriendFilesInContainer>(*this, directory, context);
}

std::unique_ptr<cfb::ByteSource> Inputs::openBytes(const std::string& argument, Context& context, std::string* error,
                                                   bool* missing) {
    *missing = false;
    source::Container* opened = container(error);
    if (!opened) return nullptr;
    source::InnerFile found;
    auto bytes = opened->openFile(innerName(argument), &found, error, missing);
    if (bytes && !found.allocated) context.note(format(tr("%s: deleted (recovered)"), {label(argument)}));
    return bytes;
}

}  // namespace varnel::cli
