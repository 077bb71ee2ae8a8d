// SPDX-License-Identifier: GPL-3.0-or-later
// The export's target folder: one descriptor, files created with openat, names the target refuses.
#include "common/TargetFolder.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>

#include "common/Catalogue.h"
#include "common/ProtectedInputs.h"
#include "common/Text.h"

namespace varnel {
namespace {

// statfs f_type values of the file systems that keep Windows' naming rules.
constexpr long kMsdosMagic = 0x4d44;        // FAT (vfat, msdos)
constexpr long kExfatMagic = 0x2011BAB0;    // the kernel's exFAT
constexpr long kNtfsMagic = 0x5346544e;     // ntfs (read-only) and ntfs3 report this one
constexpr long kNtfs3Magic = 0x7366746e;    // ntfs3 on some kernels
constexpr long kFuseblkMagic = 0x65735546;  // fuseblk: exfat-fuse and ntfs-3g

bool refusedByte(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
           c == '|';
}

void appendHex(std::string& out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
}

// O_NOFOLLOW: a symbolic link planted in the folder is refused rather than followed out of it.
// No O_TRUNC: a file is emptied only once it is known to be one this run has not written.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
// Opening what is already there: O_NONBLOCK makes a FIFO of the same name fail at once instead
// of waiting for a reader. A new file (O_EXCL) cannot be a FIFO, so it goes without the flag and
// without the call that would clear it (an export makes thousands).
constexpr int kOpenExistingFlags = kCreateFlags | O_NONBLOCK;

}  // namespace

// Each of FAT, exFAT and NTFS keeps a table of the simple upper-case mapping.
std::string foldedName(const std::string& name) {
    std::u16string wide;
    if (!utf8ToUtf16(name, &wide)) return name;
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (char16_t& c : wide) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 32);
        } else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && utf8) {
            wint_t u = towupper_l(static_cast<wint_t>(c), utf8);
            if (u <= 0xFFFF) c = static_cast<char16_t>(u);
        }
    }
    return utf16ToUtf8(wide);
}

std::string escapeRefusedName(std::string_view name) {
    std::size_t keep = name.size();
    while (keep > 0 && (name[keep - 1] == '.' || name[keep - 1] == ' ')) --keep;
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (i >= keep || refusedByte(c))
            appendHex(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool TargetFolder::open(const std::string& path, std::string* error) {
    path_ = path;
    forgetCreated();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        struct stat st {};
        if ((e == ELOOP || e == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            *error = format(tr("%s: a symbolic link stands in the folder's place"), {path});
        else
            *error = errnoMessage(path, e);
        return false;
    }
    UniqueFd opened(fd);
    // A folder that is an input, or lies in an input folder, takes nothing; a folder made or
    // taken in it later (makeFolder) then needs only its own check.
    std::string refusal = inputReachedByFolder(fd, path);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    adopt(std::move(opened), path);
    return true;
}

bool TargetFolder::openFollowing(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoMessage(path, errno);
        return false;
    }
    UniqueFd opened(fd);
    std::string refusal = inputReachedByFolder(fd, path);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    adopt(std::move(opened), path);
    return true;
}

void TargetFolder::adopt(UniqueFd dir, const std::string& path) {
    path_ = path;
    forgetCreated();
    createdNames_.clear();
    dir_ = std::move(dir);
    struct statfs fs {};
    windowsNames_ = false;
    if (::fstatfs(dir_.get(), &fs) == 0) {
        const long type = static_cast<long>(fs.f_type);
        windowsNames_ = type == kMsdosMagic || type == kExfatMagic || type == kNtfsMagic || type == kNtfs3Magic ||
                        type == kFuseblkMagic;
    }
    caseInsensitive_ = probeCaseInsensitive();
}

TargetFolder::Created TargetFolder::makeFolder(const std::string& name, TargetFolder* child, std::string* error) {
    const std::string shown = path_ + "/" + escapeElementName(name);
    const bool made = ::mkdirat(dir_.get(), name.c_str(), 0777) == 0;
    if (!made) {
        const int e = errno;
        if (e != EEXIST) {
            if ((e == ENOENT || e == EINVAL || e == EILSEQ) && escapeRefusedName(name) != name) return Created::Refused;
            *error = errnoMessage(shown, e);
            return Created::Failed;
        }
        if (caseInsensitive_ && createdNames_.count(foldedName(name)) != 0) return Created::SameFile;
    }
    int fd = ::openat(dir_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!made && keepExisting_) {
        // Only a folder this object made may be taken again, and that is SameFile.
        struct stat st {};
        const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && wasCreated(st.st_dev, st.st_ino);
        if (fd >= 0) ::close(fd);
        return ours ? Created::SameFile : Created::Taken;
    }
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            *error =
                format(S_ISLNK(st.st_mode) ? tr("%s: a symbolic link stands in its place") : tr("%s: not a directory"),
                       {shown});
        else
            *error = errnoMessage(shown, e);
        return Created::Failed;
    }
    UniqueFd opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errnoMessage(shown, errno);
        return Created::Failed;
    }
    // A folder that was there before and that this object made under another name: its files
    // would mix with another storage's.
    if (!made && wasCreated(st.st_dev, st.st_ino)) return Created::SameFile;
    if (!made) {
        std::string refusal = inputReachedByEntry(st.st_dev, st.st_ino, shown);
        if (!refusal.empty()) {
            *error = std::move(refusal);
            return Created::Failed;
        }
    }
    remember(st, name, opened, made, AT_REMOVEDIR);
    child->adopt(std::move(opened), path_ + "/" + name);
    child->keepExisting_ = keepExisting_;
    return Created::Ok;
}

bool TargetFolder::probeCaseInsensitive() const {
    // A file of a name no export gives (it starts with a dot and holds the process id), looked
    // up again in upper case; taken away at once. A folder where it cannot be made is taken as
    // case-sensitive: nothing can be written there anyway.
    const std::string probe = ".varnel-probe-\xc3\xa9-" + std::to_string(::getpid());
    int fd = ::openat(dir_.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    struct stat st {};
    const bool folded = ::fstatat(dir_.get(), foldedName(probe).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(dir_.get(), probe.c_str(), 0);
    return folded;
}

bool TargetFolder::freeSpace(std::uint64_t* bytes, std::uint64_t* blockSize) const {
    struct statvfs vfs {};
    if (::fstatvfs(dir_.get(), &vfs) != 0 || vfs.f_blocks == 0) return false;
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    *blockSize = unit;
    return true;
}

TargetFolder::Created TargetFolder::create(const std::string& name, UniqueFd* file, std::string* error,
                                           const std::function<bool()>& beforeExisting) {
    const std::string shown = path_ + "/" + escapeElementName(name);
    auto failed = [&](int e) {
        *error = e == ELOOP ? format(tr("%s: a symbolic link stands in its place"), {shown}) : errnoMessage(shown, e);
        return Created::Failed;
    };
    // A new file first: when that succeeds, the name reached nothing at all.
    int fd = ::openat(dir_.get(), name.c_str(), kCreateFlags | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) {
        if (beforeExisting && !beforeExisting()) {
            error->clear();
            return Created::Failed;
        }
        // Something answers to the name. On a case-insensitive target it may be a file this run
        // wrote under another case; a FUSE file system gives each name its own inode number, so
        // the folded name decides there, and device and inode everywhere else.
        if (caseInsensitive_ && createdNames_.count(foldedName(name)) != 0) return Created::SameFile;
        if (keepExisting_) {
            // Opened without creating, only to tell a file made earlier by this object.
            struct stat st {};
            const bool ours =
                ::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && wasCreated(st.st_dev, st.st_ino);
            return ours ? Created::SameFile : Created::Taken;
        }
        fd = ::openat(dir_.get(), name.c_str(), kOpenExistingFlags, 0644);
        if (fd < 0 && errno != ELOOP) {
            // A FIFO without a reader (ENXIO) or a socket is refused for what it is.
            const int e = errno;
            struct stat st {};
            if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
                !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
                *error = format(tr("%s: not a regular file"), {shown});
                return Created::Failed;
            }
            errno = e;
        }
        if (fd >= 0) {
            UniqueFd existing(fd);
            struct stat st {};
            if (::fstat(fd, &st) != 0) return failed(errno);
            if (!S_ISREG(st.st_mode)) {
                *error = format(tr("%s: not a regular file"), {shown});
                return Created::Failed;
            }
            if (wasCreated(st.st_dev, st.st_ino)) return Created::SameFile;
            // An input, perhaps a hard link of one, is neither emptied nor replaced.
            std::string refusal = inputReachedByEntry(st.st_dev, st.st_ino, shown);
            if (!refusal.empty()) {
                *error = std::move(refusal);
                return Created::Failed;
            }
            // O_NONBLOCK changes nothing for a regular file; it is cleared all the same.
            if (::fcntl(fd, F_SETFL, 0) != 0) return failed(errno);
            if (st.st_nlink > 1) {
                // A file with another name elsewhere would be written through that name too: it
                // is unlinked (after closing it, which some FUSE file systems need) and made anew.
                existing = UniqueFd();
                if (::unlinkat(dir_.get(), name.c_str(), 0) != 0) return failed(errno);
                fd = ::openat(dir_.get(), name.c_str(), kCreateFlags | O_EXCL, 0644);
            } else {
                if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) return failed(errno);
                fd = existing.release();
            }
        }
    }
    if (fd < 0) {
        int e = errno;
        // exFAT and FAT give ENOENT or EINVAL for a name they refuse, NTFS and others EINVAL
        // or EILSEQ; only a name that escaping changes is worth another try.
        if ((e == ENOENT || e == EINVAL || e == EILSEQ) && escapeRefusedName(name) != name) return Created::Refused;
        return failed(e);
    }
    UniqueFd opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) {
        *error = format(tr("%s: not a regular file"), {shown});
        return Created::Failed;
    }
    remember(st, name, opened, true, 0);
    *file = std::move(opened);
    return Created::Ok;
}

void TargetFolder::remember(const struct stat& st, const std::string& name, UniqueFd& opened, bool remove,
                            int unlinkFlags) {
    try {
        recordCreated(st.st_dev, st.st_ino);
        if (caseInsensitive_) createdNames_.insert(foldedName(name));
    } catch (...) {
        // Decision: what this object cannot remember (out of memory) is no file of the run: it is
        // removed again, so that what is on the disk is what the run reports.
        opened = UniqueFd();
        if (remove) ::unlinkat(dir_.get(), name.c_str(), unlinkFlags);
        throw;
    }
}

void TargetFolder::forgetCreated() {
    hasDevice_ = false;
    inodes_ = InodeSet();
    created_.clear();
}

bool TargetFolder::wasCreated(dev_t device, ino_t inode) const {
    if (hasDevice_ && device == device_) return inodes_.contains(inode);
    return created_.count({device, inode}) != 0;
}

void TargetFolder::recordCreated(dev_t device, ino_t inode) {
    if (!hasDevice_) {
        hasDevice_ = true;
        device_ = device;
    }
    if (device == device_)
        inodes_.insert(inode);
    else
        created_.insert({device, inode});
}

std::size_t TargetFolder::InodeSet::slotOf(std::uint64_t inode) const {
    // Inode numbers often come in runs: mixed (the finaliser of splitmix64) so that they spread.
    std::uint64_t h = inode;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0 && slots_[i] != inode) i = (i + 1) & mask;
    return i;
}

bool TargetFolder::InodeSet::contains(std::uint64_t inode) const {
    if (inode == 0) return hasZero_;
    return !slots_.empty() && slots_[slotOf(inode)] == inode;
}

bool TargetFolder::InodeSet::insert(std::uint64_t inode) {
    if (inode == 0) {
        const bool added = !hasZero_;
        hasZero_ = true;
        return added;
    }
    // At most 7/8 full: a probe stays short, and a slot costs little more than the inode.
    if ((count_ + 1) * 8 > slots_.size() * 7) {
        std::vector<std::uint64_t> old(slots_.empty() ? 16 : slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::uint64_t v : old)
            if (v != 0) slots_[slotOf(v)] = v;
    }
    std::uint64_t& slot = slots_[slotOf(inode)];
    if (slot == inode) return false;
    slot = inode;
    ++count_;
    return true;
}

}  // namespace varnel
