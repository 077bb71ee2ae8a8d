// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images, evidence files and archives opened read-only, and the files inside them as byte sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileDigest.h"
#include "storage/ByteSource.h"

namespace varnel::source {

// How much of a deleted file's data its file system has since given to other files (disk images):
// the places The Sleuth Kit reads the file from, counted in the file system's allocation units.
struct Reuse {
    bool clusters = false;            // the units are clusters (FAT, NTFS), not blocks
    std::uint64_t total = 0;          // units the file is read from
    std::uint64_t inUse = 0;          // of them, allocated now
    std::vector<std::string> owners;  // allocated files found holding some of them ("/b.db"), the first few
    bool ownersComplete = false;      // every unit in use is held by one of owners
    static constexpr std::size_t kListedOwners = 3;
};

// "1 of 1 clusters now in use by /b.db", "2 of 5 clusters now in use"; empty when none is in use.
std::string reuseText(const Reuse& reuse);

// A file inside a container, as a walk over its names meets it.
struct InnerFile {
    int partition = 0;        // the file system's number (0: the image holds one, not in a table)
    std::string path;         // "/" + the names from the root, joined by "/"
    std::uint64_t size = 0;   // bytes
    bool allocated = true;    // false: a deleted entry that the file system still describes
    std::uint64_t inode = 0;  // the file system's number of the file (0 in archives)
    // Filled by openFile only: an archive member's name as the archive stores it ("./a/user.db"),
    // and the modification time where the file system or archive keeps one.
    std::string member;
    bool hasModified = false;
    std::int64_t modifiedSeconds = 0;       // Unix seconds
    std::uint32_t modifiedNanoseconds = 0;  // and nanoseconds
    // Filled by openFile in archives: the names as stored of every member that extraction writes to
    // this path (any kind, in the archive's order; the last is the one read), and whether the
    // archive is a tar (GNU tar reads it too).
    std::vector<std::string> copyNames;
    bool tarFormat = false;
    // What a reader of the file should know of how it was read ("LABEL: ..."): earlier copies of
    // an archive member, holes of a sparse member read as zeros, an archive that ended early.
    std::vector<std::string> notes;
    Reuse reuse;  // filled by openFile for a deleted file in a disk image
    // Filled by openFile: why the file system gives less of the file than its size (a FAT cluster
    // chain that loops); empty when nothing is known against it.
    std::string damage;
};

// How much one read of an archive from its start (a walk, or the opening of members) may unpack
// before it is refused as a decompression bomb. Decision: 64 GiB, and 1000 times the bytes read
// from the archive once 64 MiB are unpacked: the client's folders are megabytes, a whole backup
// stays below both, while a few kilobytes that unpack without end (zeros in bzip2, a sparse
// member declaring a terabyte) are refused within seconds.
struct UnpackLimits {
    std::uint64_t bytes = std::uint64_t{64} << 30;
    std::uint64_t ratio = 1000;
    static constexpr std::uint64_t kRatioFrom = std::uint64_t{64} << 20;  // the ratio counts from here
};
// How many reads of archives from their start this process has made (for tests: an archive is
// read once per run, not once per member).
std::uint64_t archivePasses();

// A file system found in a disk image.
struct Volume {
    int partition = 0;              // 1, 2, ... in the order of the partition table; 0 for an image without one
    std::string description;        // the file system's type and where it starts ("FAT16 at sector 2048")
    std::uint64_t startSector = 0;  // where it starts, in 512-byte sectors (The Sleuth Kit's -o)
};

// Which file of a container: an inner path, or a file system's inode number (deleted files).
struct InnerName {
    int partition = -1;  // -1: the container's only file system
    std::string path;
    bool byInode = false;
    std::uint64_t inode = 0;
};

class Container {
public:
    virtual ~Container() = default;
    // "disk image" or "archive" (a key for output, not translated).
    virtual const char* kind() const = 0;
    const std::string& path() const { return path_; }
    // Every file the container is read from: its path, and the further pieces of an image in
    // pieces (split raw, E01 segments), which nothing may be written over either.
    virtual std::vector<std::string> files() const { return {path_}; }
    // What of the container could not be read when it was opened, one sentence each naming the
    // file or partition and the reason: a missing or cut piece of an image in pieces, a
    // partition table entry that lies outside the image, a partition whose file system cannot be
    // read. imageOnly: only what makes any read of the image suspect (missing or cut pieces, an
    // image shorter than its file systems), leaving out partitions that are merely not read.
    virtual std::vector<std::string> problems(bool imageOnly = false) const { return {}; }
    // The file systems found (disk images); one with partition 0 for an archive.
    virtual std::vector<Volume> volumes() const = 0;
    // Opens a regular file inside. Null with *error ("IMAGE: reason") when it cannot be opened,
    // and *missing set when that is because there is no such file; *found describes what was
    // opened.
    virtual std::unique_ptr<cfb::ByteSource> openFile(const InnerName& name, InnerFile* found, std::string* error,
                                                      bool* missing = nullptr) = 0;
    // Calls visit for every regular file, allocated or deleted, reading names and sizes only.
    // `progress` is called now and then with the number of names met. False with *error when a
    // walk could not be completed; what was visited stays visited. Once *stop (where given) is
    // set, the walk ends at the next name and returns false, *error untouched.
    virtual bool walk(const std::function<void(const InnerFile&)>& visit,
                      const std::function<void(std::uint64_t)>& progress, std::string* error,
                      const std::atomic<bool>* stop = nullptr) = 0;
    // Calls visit for every regular file, allocated or deleted, directly in the folder `folder`
    // ("/" + names) of the file system `partition` (-1: the only one), reading names and sizes
    // only. False with *error when the folder cannot be read. The default walks everything.
    virtual bool walkFolder(int partition, const std::string& folder,
                            const std::function<void(const InnerFile&)>& visit, std::string* error);
    // Says which files will be opened next, so that a container that can only be read from its
    // start (an archive) reads them all in one pass. The default does nothing.
    virtual void expect(const std::vector<InnerName>& names) { (void)names; }

protected:
    explicit Container(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};

// Opens a disk image or evidence file (The Sleuth Kit: raw, split raw, E01 ...) or, where none of
// its file systems is known, an archive (libarchive: zip, tar, 7z, cab ...). Never writes to it.
// Null with *error ("PATH: reason") when it is neither or cannot be read.
// offsetSector: the only file system is the one that starts at this 512-byte sector (as The
// Sleuth Kit's -o), whatever partition table the image has; the file is then a disk image or
// nothing.
std::unique_ptr<Container> openContainer(const std::string& path, std::string* error,
                                         const UnpackLimits& limits = UnpackLimits(),
                                         std::optional<std::uint64_t> offsetSector = std::nullopt);

// The name of a file inside a container in messages: "disk.dd!/OICQ/user.db",
// "disk.dd!2/OICQ/user.db" on partition 2, "disk.dd!#67" by inode number.
std::string innerLabel(const std::string& container, const InnerName& name);

// Implementations, tried in this order by openContainer. Null with *error when the file is not
// of their kind; *recognised tells a file of the kind that failed from one of another kind.
std::unique_ptr<Container> openDiskImage(const std::string& path, bool* recognised, std::string* error,
                                         std::optional<std::uint64_t> offsetSector = std::nullopt);
std::unique_ptr<Container> openArchive(const std::string& path, bool* recognised, std::string* error,
                                       const UnpackLimits& limits = UnpackLimits());

// Reads the member `member` of the archive at `archive` (a path inside, as InnerName gives it) from
// start to end and hashes it as it comes out of the archive: nothing is held beyond one buffer and
// nothing is written anywhere, however large the member. Where the archive holds the name more
// than once, the last copy counts, as extraction leaves it. The digest's path is `label`; its error
// says why it could not be read whole, and *missing is set when there is no such member. The
// modification time is left at 0.
FileDigest digestArchiveMember(const std::string& archive, const std::string& member, const std::string& label,
                               const UnpackLimits& limits, bool* missing);

}  // namespace varnel::source
