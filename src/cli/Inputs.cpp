// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a subcommand's compound files from plain files, standard input, disk images and archives.
#include "cli/Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cli/Messages.h"
#include "common/FileIo.h"
#include "common/Paths.h"
#include "common/ProtectedInputs.h"
#include "source/Spool.h"

namespace varnel::cli {

void addImageOptions(CLI::App& command, ImageOptions& options, bool withInode) {
    command.add_option("--image", options.image,
                       tr("read the files named inside this disk image, evidence file or archive (read-only)"));
    options.partitionOption =
        command.add_option("--partition", options.partition,
                           tr("the partition whose file system holds them, where the image has several"));
    options.offsetOption = command.add_option("--offset", options.offset,
                                              tr("the file system that starts at this 512-byte sector (as fls -o), for "
                                                 "a partition table that cannot be read"));
    if (!withInode) return;
    options.inodeOption = command.add_option("--inode", options.inode,
                                             tr("the file with this inode number (a deleted file) in place of a path"));
}

bool Inputs::settle(std::vector<std::string>& arguments, Context& context) const {
    const bool partition = options_.partitionOption && options_.partitionOption->count() > 0;
    const bool inode = options_.inodeOption && options_.inodeOption->count() > 0;
    const bool offset = options_.offsetOption && options_.offsetOption->count() > 0;
    if (options_.image.empty() && (partition || inode || offset)) {
        context.usageError(format(tr("%s: %s needs --image"), {context.subcommand, partition ? "--partition"
                                                                                   : offset  ? "--offset"
                                                                                             : "--inode"}));
        return false;
    }
    if (partition && offset) {
        context.usageError(
            format(tr("%s: --partition and --offset both name the file system; give one"), {context.subcommand}));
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

void Inputs::protect(ProtectedInputs& inputs) {
    inputs.add(options_.image);
    if (source::Container* opened = container(nullptr))
        for (const std::string& file : opened->files()) inputs.add(file);
}

source::Container* Inputs::container(std::string* error) {
    if (!tried_) {
        tried_ = true;
        const bool offset = options_.offsetOption && options_.offsetOption->count() > 0;
        container_ = source::openContainer(options_.image, &containerError_,
                                           offset ? std::optional<std::uint64_t>(options_.offset) : std::nullopt);
    }
    if (!container_ && error) *error = containerError_;
    return container_.get();
}

void Inputs::reportImageProblems(Context& context) {
    if (problemsReported_) return;
    problemsReported_ = true;
    if (source::Container* opened = container(nullptr))
        for (const std::string& problem : opened->problems(true)) context.fail(problem);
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
        auto bytes = inputs_.openBytes(path, context_, error, missing);
        if (bytes || !*missing) return bytes;
        // A deleted file whose name its file system no longer gives whole, found as export finds it.
        source::InnerFile found;
        std::string ignored;
        bytes = inputs_.openDeleted(directory_, name, &found, &ignored);
        if (!bytes) return nullptr;
        *missing = false;
        error->clear();
        inputs_.tell(*label, found, context_);
        return bytes;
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
    source::InnerFile found;
    auto bytes = openInner(argument, &found, error, missing);
    reportImageProblems(context);
    if (bytes) tell(label(argument), found, context);
    return bytes;
}

void Inputs::tell(const std::string& shown, const source::InnerFile& found, Context& context) {
    if (!found.damage.empty()) context.fail(shown + ": " + found.damage);
    if (found.allocated) return;
    const std::string overwritten = overwrittenText(found);
    if (overwritten.empty())
        context.note(format(tr("%s: deleted (recovered)"), {shown}));
    else
        context.fail(format(tr("%s: deleted, %s"), {shown, overwritten}));
}

std::unique_ptr<cfb::ByteSource> Inputs::openInner(const std::string& argument, source::InnerFile* found,
                                                   std::string* error, bool* missing) {
    *missing = false;
    source::Container* opened = container(error);
    if (!opened) return nullptr;
    return opened->openFile(innerName(argument), found, error, missing);
}

std::unique_ptr<cfb::ByteSource> Inputs::openDeleted(const std::string& directory, const std::string& name,
                                                     source::InnerFile* found, std::string* error) {
    source::Container* opened = container(error);
    // An archive keeps no deleted files.
    if (!opened || std::string(opened->kind()) == "archive") return nullptr;
    std::string folder;
    for (const std::string& one : innerNames(directory)) folder += "/" + one;
    if (folder.empty()) folder = "/";
    const int partition = options_.partitionOption && options_.partitionOption->count() > 0 ? options_.partition : -1;
    // Decision: a folder that cannot be read leaves the database "no such database".
    source::UserFolderGatherer gatherer;
    std::string ignored;
    opened->walkFolder(
        partition, folder, [&gatherer](const source::InnerFile& file) { gatherer.add(file); }, &ignored);
    for (const source::UserFolder& user : gatherer.folders()) {
        for (const source::FoundDatabase& database : user.databases) {
            if (database.allocated || !source::standsFor(database.name, name)) continue;
            source::InnerName inner;
            inner.partition = user.partition > 0 ? user.partition : -1;
            inner.byInode = true;
            inner.inode = database.inode;
            bool missing = false;
            return opened->openFile(inner, found, error, &missing);
        }
    }
    return nullptr;
}

namespace {

// One file's bytes shared between the compound file that reads them and the record's digest.
class SharedSource : public cfb::ByteSource {
public:
    explicit SharedSource(std::shared_ptr<cfb::ByteSource> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_->size(); }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const override {
        return bytes_->readAt(offset, buffer, n, error);
    }
    std::size_t copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                       int* writeErrno) const override {
        return bytes_->copyTo(offset, n, fd, readError, writeErrno);
    }

private:
    std::shared_ptr<cfb::ByteSource> bytes_;
};

// A word for a POSIX shell: in single quotes, each ' written as '\''.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

DatabasesInContainer::DatabasesInContainer(Inputs& inputs, std::string directory)
    : inputs_(inputs), directory_(std::move(directory)) {}

std::string DatabasesInContainer::path(const std::string& name) const {
    return directory_ + (directory_.empty() || directory_.back() != '/' ? "/" : "") + name;
}

std::string DatabasesInContainer::label(const std::string& name) const { return inputs_.label(path(name)); }

DatabasesInContainer::Loaded& DatabasesInContainer::loaded(const std::string& name) {
    auto it = loaded_.find(name);
    if (it != loaded_.end()) return it->second;
    Loaded& one = loaded_[name];
    one.bytes = inputs_.openInner(path(name), &one.found, &one.error, &one.missing);
    if (one.missing) {
        // A deleted database whose name its file system no longer gives whole is found as scan finds it.
        std::string error;
        source::InnerFile found;
        if (auto bytes = inputs_.openDeleted(directory_, name, &found, &error)) {
            one.bytes = std::move(bytes);
            one.found = found;
            one.missing = false;
            one.error.clear();
        }
    }
    return one;
}

bool DatabasesInContainer::exists(const std::string& name) { return !loaded(name).missing; }

std::shared_ptr<cfb::CompoundFile> DatabasesInContainer::open(const std::string& name, bool* deleted,
                                                              std::string* error) {
    const Loaded& one = loaded(name);
    *deleted = one.bytes && !one.found.allocated;
    if (!one.bytes) {
        *error = one.error;
        return nullptr;
    }
    cfb::HResult hr = cfb::kOk;
    return cfb::CompoundFile::open(std::make_unique<SharedSource>(one.bytes), label(name), &hr, error);
}

void DatabasesInContainer::protect(ProtectedInputs& inputs) const { inputs_.protect(inputs); }

std::string DatabasesInContainer::overwritten(const std::string& name) {
    const Loaded& one = loaded(name);
    return one.bytes ? overwrittenText(one.found) : std::string();
}

std::string DatabasesInContainer::damage(const std::string& name) {
    const Loaded& one = loaded(name);
    return one.bytes ? one.found.damage : std::string();
}

void DatabasesInContainer::load() {
    loaded("user.db");
    loaded("msg.db");
}

std::vector<DatabasesInContainer::Record> DatabasesInContainer::records() const {
    std::vector<Record> list;
    for (const char* name : {"user.db", "msg.db"}) {
        auto it = loaded_.find(name);
        if (it == loaded_.end() || (it->second.missing && std::string(name) != "user.db")) continue;
        const Loaded& one = it->second;
        Record record;
        record.digest.path = label(name);
        record.container = inputs_.options().image;
        std::string error;
        if (source::Container* container = inputs_.container(&error)) {
            record.kind = container->kind();
            for (const source::Volume& volume : container->volumes())
                if (volume.partition == one.found.partition) record.startSector = volume.startSector;
        }
        record.found = one.found;
        record.hasModified = one.bytes && one.found.hasModified;
        record.digest.modifiedSeconds = one.found.modifiedSeconds;
        record.digest.modifiedNanoseconds = one.found.modifiedNanoseconds;
        if (!one.bytes) {
            record.digest.error = one.error;
            list.push_back(std::move(record));
            continue;
        }
        FileDigest read = cfb::digestSource(*one.bytes, record.digest.path);
        read.modifiedSeconds = record.digest.modifiedSeconds;
        read.modifiedNanoseconds = record.digest.modifiedNanoseconds;
        record.digest = std::move(read);
        if (record.kind == "archive")
            record.check =
                "bsdtar -xOf " + shellWord(record.container) + " " + shellWord(one.found.member) + " | sha256sum";
        else
            record.check = "icat -o " + std::to_string(record.startSector) + " " + shellWord(record.container) + " " +
                           std::to_string(one.found.inode) + " | sha256sum";
        list.push_back(std::move(record));
    }
    return list;
}

std::string overwrittenText(const source::InnerFile& found) {
    const std::string reuse = found.allocated ? std::string() : source::reuseText(found.reuse);
    return reuse.empty() ? reuse : format(tr("%s: what was read may be another file's data"), {reuse});
}

std::vector<std::string> innerNames(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, slash - start);
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = slash + 1;
    }
    return names;
}

std::string innerExportTarget(const std::string& directory, const std::string& exportDirectory) {
    // Decision: the inner path is taken by its names alone ("." dropped, ".." going up), as the
    // container resolves it; the root's folder is called "OICQ", as a plain export calls it.
    const std::vector<std::string> names = innerNames(directory);
    const std::string last = names.empty() ? std::string("OICQ") : names.back();
    return AddBackslash(exportDirectory) + last;
}

}  // namespace varnel::cli
