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

// Registers --max-decompress as text, left for unpackLimits to parse with its unit, and
// --max-ratio as a number; neither is checked here.
void addUnpackOptions(CLI::App& command, UnpackOptions& options) {
    command
        .add_option("--max-decompress", options.bytes,
                    tr("refuse to unpack more than SIZE (bytes, or with K, M, G or T: powers of 1024) in one read "
                       "of an archive (default 64G)"))
        ->option_text("SIZE");
    // The option's handle is kept because a default value cannot be told from a given one:
    // unpackLimits overrides the ratio only when count() shows the option was given on the command
    // line.
    options.ratioOption =
        command
            .add_option("--max-ratio", options.ratio,
                        tr("refuse an archive that unpacks to more than N times the bytes read from it, once 64 MiB "
                           "are unpacked (default 1000)"))
            ->option_text("N");
}

// Starts from the default limits and overrides only what was given, so an empty SIZE and an absent
// --max-ratio both keep the defaults; returns false after reporting a usage error, with *limits
// then holding the defaults and any size already set.
bool unpackLimits(const UnpackOptions& options, source::UnpackLimits* limits, Context& context) {
    *limits = source::UnpackLimits();
    if (!options.bytes.empty()) {
        // Counts the leading ASCII digits; whatever follows them is taken as the unit, so "1.5G"
        // leaves the unit ".5G" and is refused.
        std::size_t digits = 0;
        while (digits < options.bytes.size() && options.bytes[digits] >= '0' && options.bytes[digits] <= '9') ++digits;
        const std::string unit = options.bytes.substr(digits);
        // -1 marks an unknown unit. No unit means bytes, and one letter K, M, G or T in either
        // case gives a shift of 10, 20, 30 or 40. For "512M": digits 3, unit "M", shift 20, limit
        // 512 << 20 = 536870912 bytes.
        int shift = -1;
        if (unit.empty()) shift = 0;
        for (int i = 0; i < 4; ++i)
            if (unit.size() == 1 && (unit[0] == "KMGT"[i] || unit[0] == "kmgt"[i])) shift = 10 * (i + 1);
        std::uint64_t n = 0;
        // At most 19 digits stays below 10^19, under 2^64, so stoull cannot overflow; requiring at
        // least one digit keeps stoull from being given an empty string.
        bool fits = digits > 0 && digits <= 19;
        if (fits) n = std::stoull(options.bytes.substr(0, digits));
        // n above the all-ones value shifted right would lose high bits when shifted left. For G
        // the bound is 2^34 - 1 = 17179869183, so "17000000000G" passes and "20000000000G" is
        // refused; "0", "0K" and "12X" are refused too.
        if (!fits || shift < 0 || n == 0 || (shift > 0 && n > (~std::uint64_t{0} >> shift))) {
            context.usageError(format(tr("%s: --max-decompress takes a size above 0, as 512M or 100G, not %s"),
                                      {context.subcommand, options.bytes}));
            return false;
        }
        limits->bytes = n << shift;
    }
    // A ratio of 0 is refused rather than taken as "no limit"; the check runs only when the option
    // was given.
    if (options.ratioOption && options.ratioOption->count() > 0) {
        if (options.ratio == 0) {
            context.usageError(format(tr("%s: --max-ratio takes a number above 0"), {context.subcommand}));
            return false;
        }
        limits->ratio = options.ratio;
    }
    return true;
}

// The partition, offset and inode options keep their handles so Inputs::settle can tell given
// options from defaults; the friends subcommand passes false, so it never has --inode.
void addImageOptions(CLI::App& command, ImageOptions& options, bool withInode) {
    addUnpackOptions(command, options.unpack);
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

// Must run before any input is opened: it sets limits_, which container() passes when it opens the
// image. It also checks the option combinations, then announces the arguments to the container
// through expect().
bool Inputs::settle(std::vector<std::string>& arguments, Context& context) {
    if (!unpackLimits(options_.unpack, &limits_, context)) return false;
    const bool partition = options_.partitionOption && options_.partitionOption->count() > 0;
    const bool inode = options_.inodeOption && options_.inodeOption->count() > 0;
    const bool offset = options_.offsetOption && options_.offsetOption->count() > 0;
    // Any of the three without --image is a usage error; the message names the first one given, in
    // the order --partition, --offset, --inode.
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
    // Only a given --partition is checked, so the -1 used for "no partition" in innerName never
    // meets this test.
    if (partition && options_.partition < 1) {
        context.usageError(format(tr("%s: partitions are numbered from 1"), {context.subcommand}));
        return false;
    }
    // With --inode the file is named by number, so the argument list becomes one empty path; the
    // caller's loop then runs once, and innerName turns that entry into a lookup by inode.
    if (inode) {
        if (!arguments.empty()) {
            context.usageError(
                format(tr("%s: --inode names the file; no path may be given as well"), {context.subcommand}));
            return false;
        }
        arguments.assign(1, std::string());
    }
    expect(arguments);
    return true;
}

// Partition is -1 when --partition was not given; the inode is copied even when byInode is false,
// and is then not used as the name.
source::InnerName Inputs::innerName(const std::string& argument) const {
    source::InnerName name;
    name.partition = options_.partitionOption && options_.partitionOption->count() > 0 ? options_.partition : -1;
    name.byInode = options_.inodeOption && options_.inodeOption->count() > 0;
    name.inode = options_.inode;
    name.path = argument;
    return name;
}

// Inside an image the container builds the label from the image and inner name; "-" reads as
// "standard input"; any other path is shown as given.
std::string Inputs::label(const std::string& argument) const {
    if (!options_.image.empty()) return source::innerLabel(options_.image, innerName(argument));
    if (argument == "-") return tr("standard input");
    return argument;
}

// Without an image, a path that is not a FIFO goes straight to openFile. "-" and named pipes are
// read through a byte source instead. With an image, openBytes reports the image's problems and
// the file's notes. The HResult is not looked at; success is a non-null result.
std::shared_ptr<cfb::CompoundFile> Inputs::open(const std::string& argument, Context& context, std::string* error) {
    cfb::HResult hr = cfb::kOk;
    if (options_.image.empty()) {
        // Decision: a pipe named as a database (/dev/stdin, a shell's <(...)) is read whole, as "-"
        // is; the user gave it to be read. A pipe met inside an OICQ folder is still refused.
        struct stat st {};
        // A path that stat cannot reach is also left to openFile, so its error comes from the same
        // place as for a regular file.
        if (argument != "-" && (::stat(argument.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)))
            return cfb::CompoundFile::openFile(argument, &hr, error);
        std::unique_ptr<cfb::ByteSource> bytes;
        if (argument == "-") {
            bytes = source::openStandardInput(error);
        } else {
            // O_CLOEXEC keeps the descriptor out of any child process; UniqueFd closes it when
            // this block ends.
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
    // Whether the file was missing makes no difference here; the caller sees only the error text.
    bool missing = false;
    auto bytes = openBytes(argument, context, error, &missing);
    if (!bytes) return nullptr;
    return cfb::CompoundFile::open(std::move(bytes), label(argument), &hr, error);
}

// Calling this opens the container if it has not been tried; the image path is protected even when
// opening it fails, while the container's own files are added only when it opened.
void Inputs::protect(ProtectedInputs& inputs) {
    inputs.add(options_.image);
    if (source::Container* opened = container(nullptr))
        for (const std::string& file : opened->files()) inputs.add(file);
}

// The container is opened at most once per Inputs, on first need. A failed open is not retried:
// its message stays in containerError_ and is copied to each later caller that passes error.
source::Container* Inputs::container(std::string* error) {
    if (!tried_) {
        tried_ = true;
        const bool offset = options_.offsetOption && options_.offsetOption->count() > 0;
        container_ = source::openContainer(options_.image, &containerError_, limits_,
                                           offset ? std::optional<std::uint64_t>(options_.offset) : std::nullopt);
    }
    if (!container_ && error) *error = containerError_;
    return container_.get();
}

// Without an image this does nothing; with one it opens the container, and a container that fails
// to open is not told the names.
void Inputs::expect(const std::vector<std::string>& arguments) {
    if (options_.image.empty()) return;
    std::vector<source::InnerName> names;
    for (const std::string& argument : arguments) names.push_back(innerName(argument));
    if (source::Container* opened = container(nullptr)) opened->expect(names);
}

// Reports the container's problems once per Inputs, however many files are opened, each as a
// failure.
void Inputs::reportImageProblems(Context& context) {
    if (problemsReported_) return;
    problemsReported_ = true;
    if (source::Container* opened = container(nullptr))
        for (const std::string& problem : opened->problems(true)) context.fail(problem);
}

namespace {

// Friend files inside an image: both candidate names are announced in the constructor, before any
// open. A name that is missing is then looked for among deleted files, while any other failure is
// returned as it is.
class FriendFilesInContainer : public FriendFiles {
public:
    FriendFilesInContainer(Inputs& inputs, std::string directory, Context& context)
        : inputs_(inputs), directory_(std::move(directory)), context_(context) {
        inputs_.expect({path("friends.v30"), path("user.db")});
    }
    std::unique_ptr<cfb::ByteSource> open(const std::string& name, std::string* label, bool* missing,
                                          std::string* error) override {
        *label = inputs_.label(path(name));
        auto bytes = inputs_.openBytes(path(name), context_, error, missing);
        // A found file, or a failure other than a missing file, is returned unchanged; only a
        // missing file leads to the deleted-file search.
        if (bytes || !*missing) return bytes;
        // A deleted file whose name its file system no longer gives whole, found as export finds it.
        source::InnerFile found;
        std::string ignored;
        // The search's own error is discarded. When it finds nothing, *missing stays true and
        // *error keeps the message from openBytes.
        bytes = inputs_.openDeleted(directory_, name, &found, &ignored);
        if (!bytes) return nullptr;
        *missing = false;
        error->clear();
        // openBytes told only about files it opened itself, so the notes, damage and deleted state
        // of the recovered file are reported here under the same label.
        inputs_.tell(*label, found, context_);
        return bytes;
    }

private:
    // Joins with "/" unless the directory already ends in one: "a" and "a/" both give
    // "a/friends.v30", and an empty directory gives "/friends.v30".
    std::string path(const std::string& name) const {
        return directory_ + (directory_.empty() || directory_.back() != '/' ? "/" : "") + name;
    }
    Inputs& inputs_;
    std::string directory_;
    Context& context_;
};

}  // namespace

// The returned object keeps references to this Inputs and to context, so it must not outlive
// either.
std::unique_ptr<FriendFiles> Inputs::friendFiles(const std::string& directory, Context& context) {
    return std::make_unique<FriendFilesInContainer>(*this, directory, context);
}

// Image problems are reported after the open whether or not it succeeded; the file's notes and
// state only when it did.
std::unique_ptr<cfb::ByteSource> Inputs::openBytes(const std::string& argument, Context& context, std::string* error,
                                                   bool* missing) {
    source::InnerFile found;
    auto bytes = openInner(argument, &found, error, missing);
    reportImageProblems(context);
    if (bytes) tell(label(argument), found, context);
    return bytes;
}

// Notes go out as notes and damage as a failure. An allocated file ends there; a deleted one is a
// note when no reuse is known, else a failure naming the overwrite.
void Inputs::tell(const std::string& shown, const source::InnerFile& found, Context& context) {
    for (const std::string& note : found.notes) context.note(note);
    if (!found.damage.empty()) context.fail(shown + ": " + found.damage);
    if (found.allocated) return;
    const std::string overwritten = overwrittenText(found);
    if (overwritten.empty())
        context.note(format(tr("%s: deleted (recovered)"), {shown}));
    else
        context.fail(format(tr("%s: deleted, %s"), {shown, overwritten}));
}

// *missing is cleared first, so a container that fails to open is never read as a missing file.
std::unique_ptr<cfb::ByteSource> Inputs::openInner(const std::string& argument, source::InnerFile* found,
                                                   std::string* error, bool* missing) {
    *missing = false;
    source::Container* opened = container(error);
    if (!opened) return nullptr;
    return opened->openFile(innerName(argument), found, error, missing);
}

// Walks the directory's folder, with its names normalised by innerNames, and returns the first
// deleted database that standsFor the wanted name, opened by inode. Allocated databases are
// skipped: a lookup by name would already have found them.
std::unique_ptr<cfb::ByteSource> Inputs::openDeleted(const std::string& directory, const std::string& name,
                                                     source::InnerFile* found, std::string* error) {
    source::Container* opened = container(error);
    // An archive keeps no deleted files.
    if (!opened || std::string(opened->kind()) == "archive") return nullptr;
    std::string folder;
    for (const std::string& one : innerNames(directory)) folder += "/" + one;
    // A directory made only of ".", ".." or slashes means the root.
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
            // A folder with no positive partition number is looked up as -1, the same value
            // innerName uses when no partition is given.
            inner.partition = user.partition > 0 ? user.partition : -1;
            inner.byInode = true;
            inner.inode = database.inode;
            bool missing = false;
            // Returns on the first match, whether or not it opens; later deleted copies are not
            // tried.
            return opened->openFile(inner, found, error, &missing);
        }
    }
    return nullptr;
}

namespace {

// One file's bytes shared between the compound file that reads them and the record's digest.
class SharedSource : public cfb::ByteSource {
public:
    // Wraps the shared bytes so CompoundFile::open, which takes a unique_ptr, can read them while
    // the Loaded entry keeps them for records() to digest.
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

// A path as an argument of a tool: one that starts with "-" (an option to any tool) or is "-"
// (standard input to bsdtar) gets "./" in front.
std::string pathWord(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// How bsdtar's patterns see a stored name: whether it starts with "/", and its names without
// empty ones and "." ("./a//b" and "a/./b" match alike).
std::pair<bool, std::vector<std::string>> bsdtarKey(const std::string& stored) {
    // start may equal the size, so a trailing slash yields a final empty name, which is dropped:
    // "./a//b/" gives {a, b}, not absolute.
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= stored.size();) {
        // find returns npos when no slash is left; min clamps it to the end of the string.
        const std::size_t slash = std::min(stored.find('/', start), stored.size());
        const std::string name = stored.substr(start, slash - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = slash + 1;
    }
    return {!stored.empty() && stored[0] == '/', names};
}

// How GNU tar names a member without wildcards: as stored, without "/" at either end.
std::string gnuTarKey(const std::string& stored) {
    // "//a/b//" gives "a/b"; a name made only of slashes gives an empty key, which archiveCheck
    // refuses for GNU tar.
    const std::size_t first = stored.find_first_not_of('/');
    if (first == std::string::npos) return {};
    return stored.substr(first, stored.find_last_not_of('/') + 1 - first);
}

// A stored name as a bsdtar pattern that matches it alone: "*", "?", "[", "]" and "\\" escaped,
// and a "^" in front, which would anchor the pattern.
std::string bsdtarPattern(const std::string& stored) {
    std::string pattern;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        // "^" is escaped only in first place: "^a*" becomes "\^a\*", while "a^" stays as it is.
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || (c == '^' && i == 0)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The command of standard tools that prints the SHA-256 of the member read (the last of those
// that extraction writes to its path), or empty with *why where none picks it alone. Decision:
// bsdtar where its pattern (escaped, --no-recursion) meets that member alone; else, in a tar,
// GNU tar's --occurrence, which picks the Nth member of one name; else none: bsdtar -xO would
// print every copy, one after the other.
std::string archiveCheck(const std::string& archive, const source::InnerFile& found, std::string* why) {
    // With no copy names recorded, the member is its own only copy, and bsdtar then always picks
    // it alone.
    const std::vector<std::string>& names =
        found.copyNames.empty() ? std::vector<std::string>{found.member} : found.copyNames;
    const auto key = bsdtarKey(found.member);
    // Counts the copies bsdtar would match with the same pattern: "a/b" and "./a//b" match alike,
    // "/a/b" does not, because it starts with "/".
    const auto sameForBsdtar =
        std::count_if(names.begin(), names.end(), [&](const std::string& n) { return bsdtarKey(n) == key; });
    if (sameForBsdtar == 1)
        return "bsdtar -n -xOf " + shellWord(pathWord(archive)) + " -- " + shellWord(bsdtarPattern(found.member)) +
               " | sha256sum";
    const std::string gnu = gnuTarKey(found.member);
    // The count is used as the occurrence, so GNU tar picks the last copy of that name, the one
    // read. For "a/b", "a/b/" and "/a/b", all with key "a/b", bsdtar matches 2 and tar gets
    // --occurrence=3.
    const auto sameForGnuTar =
        std::count_if(names.begin(), names.end(), [&](const std::string& n) { return gnuTarKey(n) == gnu; });
    // --no-wildcards lets the member name go in unescaped; outside a tar, or for an empty key, no
    // command is given and *why explains.
    if (found.tarFormat && !gnu.empty())
        return "tar --no-wildcards --no-recursion --occurrence=" + std::to_string(sameForGnuTar) + " -xOf " +
               shellWord(pathWord(archive)) + " -- " + shellWord(found.member) + " | sha256sum";
    *why = format(tr("no standard command picks this member alone: the archive holds %s members extracted to its "
                     "path, and the last is read"),
                  {std::to_string(names.size())});
    return {};
}

}  // namespace

DatabasesInContainer::DatabasesInContainer(Inputs& inputs, std::string directory)
    : inputs_(inputs), directory_(std::move(directory)) {}

std::string DatabasesInContainer::path(const std::string& name) const {
    return directory_ + (directory_.empty() || directory_.back() != '/' ? "/" : "") + name;
}

std::string DatabasesInContainer::label(const std::string& name) const { return inputs_.label(path(name)); }

// Each name is opened at most once; the entry is stored before the open, so a failure is kept as
// well. The deleted-file search replaces it only when the file was missing and the search
// succeeds.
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

// Asking opens the file and keeps it, so later calls to open, overwritten and damage reuse that
// read.
bool DatabasesInContainer::exists(const std::string& name) { return !loaded(name).missing; }

// *deleted is true only for opened bytes that are not allocated. Each call builds a new compound
// file over the same shared bytes.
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

// records() and notes() read only what is already stored, so this is what makes both databases
// appear in them.
void DatabasesInContainer::load() {
    loaded("user.db");
    loaded("msg.db");
}

std::vector<std::string> DatabasesInContainer::notes() const {
    std::vector<std::string> list;
    for (const char* name : {"user.db", "msg.db"}) {
        auto it = loaded_.find(name);
        if (it != loaded_.end() && it->second.bytes)
            list.insert(list.end(), it->second.found.notes.begin(), it->second.found.notes.end());
    }
    return list;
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
            // When several volumes have the file's partition, the last one's start sector is kept;
            // with none, startSector keeps its default.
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
        // The digest replaces record.digest as a whole, so the modification time read from the
        // container is copied into it first.
        FileDigest read = cfb::digestSource(*one.bytes, record.digest.path);
        read.modifiedSeconds = record.digest.modifiedSeconds;
        read.modifiedNanoseconds = record.digest.modifiedNanoseconds;
        record.digest = std::move(read);
        if (record.kind == "archive")
            record.check = archiveCheck(record.container, one.found, &record.noCheck);
        else
            record.check = "icat -o " + std::to_string(record.startSector) + " " +
                           shellWord(pathWord(record.container)) + " " + std::to_string(one.found.inode) +
                           " | sha256sum";
        list.push_back(std::move(record));
    }
    return list;
}

// Empty for an allocated file, or when no reuse is known.
std::string overwrittenText(const source::InnerFile& found) {
    const std::string reuse = found.allocated ? std::string() : source::reuseText(found.reuse);
    return reuse.empty() ? reuse : format(tr("%s: what was read may be another file's data"), {reuse});
}

// ".." removes the name before it and never rises above the root: "a/../../b" gives {b}, and
// "./x//y/" gives {x, y}.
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
    // The target's folder is the last remaining name: "data/123/." ends in "123", while "" or
    // "a/.." has no names and gives "OICQ".
    const std::string last = names.empty() ? std::string("OICQ") : names.back();
    return AddBackslash(exportDirectory) + last;
}

}  // namespace varnel::cli
