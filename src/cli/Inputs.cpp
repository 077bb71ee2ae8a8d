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

void addImageOptions(CLI::App& command, ImageOptions& options) {
    command.add_option("--image", options.image,
                       tr("read the files named inside this disk image, evidence file or archive (read-only)"));
    options.partitionOption =
        command.add_option("--partition", options.partition,
                           tr("the partition whose file system holds them, where the image has several"));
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
    if (!tried_) {
        tried_ = true;
        container_ = source::openContainer(options_.image, &containerError_);
    }
    if (!container_) {
        if (error) *error = containerError_;
        return nullptr;
    }
    source::InnerFile found;
    auto bytes = container_->openFile(innerName(argument), &found, error);
    if (!bytes) return nullptr;
    if (!found.allocated) context.note(format(tr("%s: deleted (recovered)"), {label(argument)}));
    return cfb::CompoundFile::open(std::move(bytes), label(argument), &hr, error);
}

}  // namespace varnel::cli
