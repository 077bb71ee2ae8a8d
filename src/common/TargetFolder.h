// SPDX-License-Identifier: GPL-3.0-or-later
// The folder an export writes into: held open by descriptor, files created relative to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/FileIo.h"

namespace varnel {

// A name with the characters that FAT, exFAT and NTFS refuse written as %XX: " * : < > ? \ |,
// bytes below 0x20 and 0x7F, and a trailing dot or space ("a:b" → "a%3Ab", "x." → "x%2E").
// Every other byte stays; a name without such characters comes back unchanged.
std::string escapeRefusedName(std::string_view name);

// The name with every UTF-16 code unit upper-cased, as FAT, exFAT and NTFS compare names; bytes
// that are not UTF-8 stay as they are. Two names a case-insensitive folder takes for one fold
// to the same text.
std::string foldedName(const std::string& name);

// The folder that one run writes every file into. It is opened once, refusing a symbolic link
// in its place, and every file is created relative to that descriptor: a folder renamed or
// swapped for a link while the run goes on changes nothing, the files still land in the folder
// that was opened.
class TargetFolder {
public:
    // Opens path as a directory. A symbolic link in the last component is refused ("PATH: a
    // symbolic link stands in the folder's place"), as is anything that is not a directory.
    bool open(const std::string& path, std::string* error);
    // Opens path as a directory as typed, following a symbolic link (the folder that holds a
    // target, which the user named).
    bool openFollowing(const std::string& path, std::string* error);
    const std::string& path() const { return path_; }
    int fd() const { return dir_.get(); }

    // Bytes that an unprivileged writer may still use, and the file system's block size. False
    // when the file system does not say (it reports no blocks at all).
    bool freeSpace(std::uint64_t* bytes, std::uint64_t* blockSize) const;
    // True on the file systems that refuse refused-name characters and trailing dots or spaces
    // in names (FAT, exFAT, NTFS, and fuseblk, under which exFAT and NTFS usually run).
    bool windowsNames() const { return windowsNames_; }
    // True when the folder answers to a name in another case (found by a probe file made and
    // removed again when the folder is opened).
    bool caseInsensitive() const { return caseInsensitive_; }
    // From now on create and makeFolder never take what was in the folder before: a name that
    // reaches anything they did not make answers Taken. Folders made by makeFolder inherit it.
    void keepExisting() { keepExisting_ = true; }

    enum class Created {
        Ok,        // *file is open for writing and empty
        SameFile,  // the name reaches a file this folder object created earlier (a case-insensitive
                   // target, or one that folds names): nothing was opened or emptied
        Refused,   // the file system refused the name and it holds characters escapeRefusedName changes
        Failed,    // *error says why ("PATH: reason")
        Taken,     // keepExisting: something this object did not make has the name; it is left as it is
    };
    // Creates the regular file `name` (one component) in the folder, or opens and empties the
    // regular file that is there. A symbolic link in its place is refused, never followed; a
    // FIFO, socket, device or directory is refused without blocking; a file with other hard
    // links is replaced by a new one rather than written through (it may lie outside the folder).
    // The file is open for writing only, without O_NONBLOCK. When the name is taken,
    // beforeExisting (if given) is called before anything that is there is opened or emptied;
    // false from it ends the call with Failed and an empty *error.
    Created create(const std::string& name, UniqueFd* file, std::string* error,
                   const std::function<bool()>& beforeExisting = nullptr);
    // Makes the folder `name` (one component) in this folder, or takes the folder that is there,
    // and opens it as *child by descriptor: a symbolic link in its place is refused ("PATH: a
    // symbolic link stands in its place"), as is a file ("PATH: not a directory"). SameFile: the
    // name reaches a folder this object made earlier under another name (a case-insensitive
    // target); Refused as for create.
    Created makeFolder(const std::string& name, TargetFolder* child, std::string* error);

private:
    bool probeCaseInsensitive() const;
    // Takes the opened folder descriptor and learns how its file system treats names.
    void adopt(UniqueFd dir, const std::string& path);

    std::string path_;
    UniqueFd dir_;
    bool windowsNames_ = false;
    bool caseInsensitive_ = false;
    bool keepExisting_ = false;
    // Device and inode of every file created through this object, and on a case-insensitive
    // folder its name upper-cased. A run may create a million files: the inodes of the device
    // the first file landed on go into one open-addressed table (9 to 18 bytes a file), those of
    // any other device into created_.
    class InodeSet {
    public:
        bool insert(std::uint64_t inode);
        bool contains(std::uint64_t inode) const;

    private:
        std::size_t slotOf(std::uint64_t inode) const;
        std::vector<std::uint64_t> slots_;  // 0: empty (inode 0 is kept in hasZero_)
        std::size_t count_ = 0;
        bool hasZero_ = false;
    };
    void forgetCreated();
    // Records what create or makeFolder opened as `name` (recordCreated, and its folded name);
    // when that fails, closes it, removes it (when `remove`, with unlinkat's flags) and rethrows.
    void remember(const struct stat& st, const std::string& name, UniqueFd& opened, bool remove, int unlinkFlags);
    bool wasCreated(dev_t device, ino_t inode) const;
    void recordCreated(dev_t device, ino_t inode);
    bool hasDevice_ = false;
    dev_t device_ = 0;
    InodeSet inodes_;
    std::set<std::pair<dev_t, ino_t>> created_;
    std::unordered_set<std::string> createdNames_;
};

}  // namespace varnel
