// SPDX-License-Identifier: GPL-3.0-or-later
// Archives through libarchive (zip, tar and compressed tar, 7z, cab ...): members spooled to anonymous files.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "common/Catalogue.h"
#include "common/Sha256.h"
#include "source/Container.h"
#include "source/Spool.h"

namespace varnel::source {
namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : tr("unknown error");
}

// A member's path as the other containers give it: "/" and the names, without "./" in front.
std::string memberPath(const char* name) {
    std::string path = name ? name : "";
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return "/" + path;
}

// The archive opened from its start, read-only; null with *error.
ArchivePtr openFromStart(const std::string& path, std::string* error) {
    ArchivePtr a(archive_read_new());
    if (!a) {
        if (error) *error = format(tr("%s: not enough memory to read the archive"), {path});
        return nullptr;
    }
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        if (error) *error = path + ": " + archiveError(a.get());
        return nullptr;
    }
    return a;
}

class Archive : public Container {
public:
    explicit Archive(std::string path) : Container(std::move(path)) {}
    const char* kind() const override { return "archive"; }
    std::vector<Volume> volumes() const override { return {Volume{0, tr("archive")}}; }

    std::unique_ptr<cfb::ByteSource> openFile(const InnerName& name, InnerFile* found, std::string* error,
                                              bool* missing) override {
        if (missing) *missing = false;
        const std::string label = innerLabel(path(), name);
        if (name.byInode) {
            if (error) *error = format(tr("%s: an archive has no inode numbers"), {label});
            return nullptr;
        }
        if (name.partition > 0) {
            if (error) *error = format(tr("%s: an archive has no partitions"), {label});
            return nullptr;
        }
        const std::string wanted = memberPath(name.path.c_str());
        ArchivePtr a = openFromStart(path(), error);
        if (!a) return nullptr;
        archive_entry* entry = nullptr;
        for (;;) {
            const int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF) {
                if (missing) *missing = true;
                if (error) *error = format(tr("%s: no such file in the archive"), {label});
                return nullptr;
            }
            if (r < ARCHIVE_WARN) {
                if (error) *error = format(tr("%s: the archive cannot be read: %s"), {label, archiveError(a.get())});
                return nullptr;
            }
            if (memberPath(archive_entry_pathname(entry)) != wanted) continue;
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
                if (error) *error = format(tr("%s: not a regular file"), {label});
                return nullptr;
            }
            break;
        }
        const std::string member = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const bool hasModified = archive_entry_mtime_is_set(entry) != 0;
        const std::int64_t modified = hasModified ? static_cast<std::int64_t>(archive_entry_mtime(entry)) : 0;
        const long modifiedNanoseconds = hasModified ? archive_entry_mtime_nsec(entry) : 0;
        // Decision: a member cannot be read at random positions (it is compressed, or lies in a
        // compressed stream), so its bytes are spooled once, to memory or to a temporary file where
        // they are large, and read from there.
        archive* raw = a.get();
        auto source = spool(
            label,
            [raw](const std::function<bool(const char*, std::size_t)>& write, std::string* readError) {
                std::vector<char> buffer(1 << 16);
                for (;;) {
                    const la_ssize_t r = archive_read_data(raw, buffer.data(), buffer.size());
                    if (r < 0) {
                        *readError = archiveError(raw);
                        return false;
                    }
                    if (r == 0) return true;
                    if (!write(buffer.data(), static_cast<std::size_t>(r))) return false;
                }
            },
            error);
        if (source && found) {
            found->partition = 0;
            found->path = wanted;
            found->size = source->size();
            found->allocated = true;
            found->inode = 0;
            found->member = member;
            found->hasModified = hasModified;
            found->modifiedSeconds = modified;
            found->modifiedNanoseconds = static_cast<std::uint32_t>(modifiedNanoseconds);
        }
        return source;
    }

    bool walk(const std::function<void(const InnerFile&)>& visit, const std::function<void(std::uint64_t)>& progress,
              std::string* error, const std::atomic<bool>* stop) override {
        ArchivePtr a = openFromStart(path(), error);
        if (!a) return false;
        archive_entry* entry = nullptr;
        std::uint64_t names = 0;
        for (;;) {
            if (stop && stop->load()) return false;
            const int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                if (error) *error = format(tr("%s: the archive cannot be read: %s"), {path(), archiveError(a.get())});
                return false;
            }
            if (++names % 1024 == 0 && progress) progress(names);
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
            InnerFile file;
            file.path = memberPath(archive_entry_pathname(entry));
            file.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
            visit(file);
        }
        if (progress) progress(names);
        return true;
    }
};

}  // namespace

std::unique_ptr<Container> openArchive(const std::string& path, bool* recognised, std::string* error) {
    *recognised = false;
    ArchivePtr a = openFromStart(path, error);
    if (!a) return nullptr;
    // The format is known once the first header has been read.
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r < ARCHIVE_WARN && archive_format(a.get()) == 0) {
        if (error) *error = path + ": " + archiveError(a.get());
        return nullptr;
    }
    *recognised = true;
    if (r < ARCHIVE_WARN) {
        if (error) *error = format(tr("%s: the archive cannot be read: %s"), {path, archiveError(a.get())});
        return nullptr;
    }
    return std::make_unique<Archive>(path);
}

// Decision: verify hashes a member as libarchive hands its bytes out, without the spool that
// openFile needs for reading at random positions: it writes no temporary file (which $TMPDIR could
// put inside the export being checked) and holds one buffer whatever the member's size.
FileDigest digestArchiveMember(const std::string& archive, const std::string& member, const std::string& label,
                               bool* missing) {
    FileDigest digest;
    digest.path = label;
    if (missing) *missing = false;
    std::string error;
    ArchivePtr a = openFromStart(archive, &error);
    if (!a) {
        digest.error = error;
        return digest;
    }
    const std::string wanted = memberPath(member.c_str());
    std::vector<char> buffer(1 << 16);
    bool met = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            digest.error = format(tr("%s: the archive cannot be read: %s"), {label, archiveError(a.get())});
            digest.sha256.clear();
            return digest;
        }
        if (memberPath(archive_entry_pathname(entry)) != wanted) continue;
        met = true;
        digest.size = 0;
        digest.sha256.clear();
        digest.error.clear();
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            digest.error = format(tr("%s: not a regular file"), {label});
            continue;
        }
        Sha256 hash;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n < 0) {
                digest.error = label + ": " + archiveError(a.get());
                break;
            }
            if (n == 0) break;
            hash.update(buffer.data(), static_cast<std::size_t>(n));
            digest.size += static_cast<std::uint64_t>(n);
        }
        if (digest.error.empty()) digest.sha256 = hash.hexDigest();
    }
    if (!met) {
        if (missing) *missing = true;
        digest.error = format(tr("%s: no such file in the archive"), {label});
    }
    return digest;
}

}  // namespace varnel::source
