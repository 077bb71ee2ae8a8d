// SPDX-License-Identifier: GPL-3.0-or-later
// Where a subcommand's compound files come from: plain files, standard input ("-"), or files inside
// a disk image, evidence file or archive named by --image, --partition and --inode.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "common/FileDigest.h"
#include "export/ExportRun.h"
#include "friends/ReadFriends.h"
#include "source/Container.h"
#include "source/Scan.h"
#include "storage/CompoundFile.h"

namespace varnel::cli {

// --max-decompress SIZE and --max-ratio N: how much one read of an archive may unpack.
struct UnpackOptions {
    std::string bytes;  // as given: "64G", "10M", "1048576"
    std::uint64_t ratio = 0;
    CLI::Option* ratioOption = nullptr;
};
void addUnpackOptions(CLI::App& command, UnpackOptions& options);
// The limits the options give (the defaults where none is given); false after a usage error.
bool unpackLimits(const UnpackOptions& options, source::UnpackLimits* limits, Context& context);

struct ImageOptions {
    std::string image;
    UnpackOptions unpack;
    int partition = -1;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;  // --offset: the file system's first 512-byte sector
    CLI::Option* partitionOption = nullptr;
    CLI::Option* offsetOption = nullptr;
    CLI::Option* inodeOption = nullptr;
};

// Adds --image FILE, --partition N, --offset N, (withInode: for a subcommand that reads files)
// --inode N, and the limits of addUnpackOptions.
void addImageOptions(CLI::App& command, ImageOptions& options, bool withInode = true);

// Opens the compound files a subcommand names, the container once for all of them.
class Inputs {
public:
    explicit Inputs(const ImageOptions& options) : options_(options) {}
    // Checks the options against the arguments: --partition, --offset and --inode only with
    // --image, --partition or --offset, and --inode in place of an inner path. With --inode the one
    // input is the empty string. False after a usage error. The arguments are expected of the
    // container (one pass over an archive).
    bool settle(std::vector<std::string>& arguments, Context& context);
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
    // Says what is known against a file opened from the container (`shown`: its label): damage
    // (InnerFile::damage) as a failure; that it was deleted as a note, or as a failure where
    // other files hold some of its clusters now.
    void tell(const std::string& shown, const source::InnerFile& found, Context& context);
    // The friend files (friends.v30, user.db) of the folder `directory` inside the container; a
    // deleted one is found as export finds it.
    std::unique_ptr<FriendFiles> friendFiles(const std::string& directory, Context& context);
    // The same as openBytes, without the note on a deleted file; *found describes what was opened.
    std::unique_ptr<cfb::ByteSource> openInner(const std::string& argument, source::InnerFile* found,
                                               std::string* error, bool* missing);
    // Puts every file the container is read from in force (all the pieces of an image in
    // pieces), or the named file alone where the container cannot be opened.
    void protect(ProtectedInputs& inputs);
    // Says, once, what makes any read of the container suspect (a missing or cut piece, an image
    // shorter than its file systems), one failure a line.
    void reportImageProblems(Context& context);
    // The container, opened on first use; null with *error ("IMAGE: reason").
    source::Container* container(std::string* error);
    // Says which inner paths will be opened, so that an archive is read once for all of them.
    void expect(const std::vector<std::string>& arguments);
    // The database `name` ("user.db") that the folder `directory` of the container held and that
    // was deleted, as scan finds it (a FAT entry shows it as "_SER.DB"), from the folder's own
    // entries. Null when there is none; *found as openInner gives it.
    std::unique_ptr<cfb::ByteSource> openDeleted(const std::string& directory, const std::string& name,
                                                 source::InnerFile* found, std::string* error);
    const ImageOptions& options() const { return options_; }

private:
    source::InnerName innerName(const std::string& argument) const;
    const ImageOptions& options_;
    source::UnpackLimits limits_;
    std::unique_ptr<source::Container> container_;
    std::string containerError_;
    bool tried_ = false;
    bool problemsReported_ = false;
};

// The databases of an OICQ folder inside the container, for an export: each file is opened once,
// and its bytes serve both the export and the record of the run.
class DatabasesInContainer : public ExportDatabases {
public:
    DatabasesInContainer(Inputs& inputs, std::string directory);
    std::string label(const std::string& name) const override;
    bool exists(const std::string& name) override;
    std::shared_ptr<cfb::CompoundFile> open(const std::string& name, bool* deleted, std::string* error) override;
    void protect(ProtectedInputs& inputs) const override;
    // For a deleted database whose data lies in part where the file system has put other files
    // since, what overwrittenText says of it; empty otherwise.
    std::string overwritten(const std::string& name);
    // What the file system is known to give wrong of the database (InnerFile::damage); empty
    // when nothing.
    std::string damage(const std::string& name);

    // What a record of the run says of one database: the digest of the file's bytes (path: its
    // label) and where it lies in the container.
    struct Record {
        FileDigest digest;
        bool hasModified = false;
        std::string container;  // the container's path, as given
        std::string kind;       // "disk image" or "archive"
        source::InnerFile found;
        std::uint64_t startSector = 0;  // where its file system starts (disk images)
        std::string check;              // a command of standard tools that prints its SHA-256
        std::string noCheck;            // in place of check: why no standard command picks it
    };
    // Opens the databases that are there (both, before a run, so that the records can be read
    // on another thread while the run reads), then reads each whole. Databases that are not there
    // are left out; user.db is always given.
    void load();
    std::vector<Record> records() const;
    // What the reader of the databases opened so far should know ("LABEL: ..."), in the order met.
    std::vector<std::string> notes() const;

private:
    struct Loaded {
        std::shared_ptr<cfb::ByteSource> bytes;
        source::InnerFile found;
        bool missing = false;
        std::string error;
    };
    Loaded& loaded(const std::string& name);
    std::string path(const std::string& name) const;
    Inputs& inputs_;
    std::string directory_;
    std::map<std::string, Loaded> loaded_;
};

// For a deleted file whose clusters or blocks the file system has given to other files since:
// "1 of 1 clusters now in use by /b.db: what was read may be another file's data"; empty for
// any other file.
std::string overwrittenText(const source::InnerFile& found);

// The names of an inner path, "." left out and ".." taking the name before it away, as the
// container resolves them.
std::vector<std::string> innerNames(const std::string& path);

// The folder an export of the inner folder `directory` goes into in exportDirectory: the
// directory's last name, "OICQ" for the root.
std::string innerExportTarget(const std::string& directory, const std::string& exportDirectory);

}  // namespace varnel::cli
