// SPDX-License-Identifier: GPL-3.0-or-later
// Archives through libarchive (zip, tar and compressed tar, 7z, cab ...): members spooled to anonymous files.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/Catalogue.h"
#include "common/Sha256.h"
#include "source/Container.h"
#include "source/Spool.h"

namespace varnel::source {
namespace {

std::atomic<std::uint64_t> passCount{0};

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : tr("unknown error");
}

// A member's path as extraction writes it and the other containers give it: "/" and the names,
// without empty names and "." ("./a//b" and "/a/./b" are both "/a/b").
std::string memberPath(const char* name) {
    const std::string stored = name ? name : "";
    std::string path;
    for (std::size_t start = 0; start <= stored.size();) {
        const std::size_t slash = std::min(stored.find('/', start), stored.size());
        const std::string part = stored.substr(start, slash - start);
        if (!part.empty() && part != ".") path += "/" + part;
        start = slash + 1;
    }
    return path.empty() ? "/" : path;
}

// A size in messages: in the largest binary unit that divides it, else in bytes.
std::string sizeText(std::uint64_t n) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    while (unit < 6 && n >= 1024 && n % 1024 == 0) {
        n /= 1024;
        ++unit;
    }
    return std::to_string(n) + " " + units[unit];
}

// The archive opened from its start, read-only; null with *error ("PATH: reason").
ArchivePtr openFromStart(const std::string& path, std::string* error) {
    ArchivePtr a(archive_read_new());
    if (!a) {
        if (error) *error = format(tr("%s: not enough memory to read the archive"), {path});
        return nullptr;
    }
    archive_read_support_filter_all(a.get());
    // Decision: every format that holds its files' bytes; not mtree, a listing whose entries may
    // name files of this machine, and not libarchive's "empty" format (an empty file is said to be
    // empty).
    for (auto support :
         {archive_read_support_format_7zip, archive_read_support_format_ar, archive_read_support_format_cab,
          archive_read_support_format_cpio, archive_read_support_format_iso9660, archive_read_support_format_lha,
          archive_read_support_format_rar, archive_read_support_format_rar5, archive_read_support_format_tar,
          archive_read_support_format_warc, archive_read_support_format_xar, archive_read_support_format_zip})
        support(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        if (error) *error = path + ": " + archiveError(a.get());
        return nullptr;
    }
    return a;
}

// One read of the archive from its start, counting what it unpacks against the limits. A reason
// (without the name of what was read) is left in *reason on failure.
class Pass {
public:
    explicit Pass(const UnpackLimits& limits) : limits_(limits) {}

    bool open(const std::string& path, std::string* error) {
        ++passCount;
        a_ = openFromStart(path, error);
        return a_ != nullptr;
    }
    archive* get() const { return a_.get(); }

    // The next entry: ARCHIVE_OK (warnings included), ARCHIVE_EOF, or ARCHIVE_FATAL with *reason.
    int next(archive_entry** entry, std::string* reason) {
        const int r = archive_read_next_header(a_.get(), entry);
        if (r == ARCHIVE_EOF) return r;
        if (r < ARCHIVE_WARN) {
            *reason = format(tr("the archive cannot be read: %s"), {archiveError(a_.get())});
            return ARCHIVE_FATAL;
        }
        return within(reason) ? ARCHIVE_OK : ARCHIVE_FATAL;
    }

    // Passes over the data of the entry just met. Decision: where libarchive would unpack the
    // data to pass over it (a compressed stream, a 7z or rar), it is read here in blocks, so that
    // the limits are checked between them; a plain tar or a zip is passed over without reading.
    bool skip(std::string* reason) {
        const int kind = archive_format(a_.get()) & ARCHIVE_FORMAT_BASE_MASK;
        if (kind == ARCHIVE_FORMAT_ZIP || !unpacks()) {
            if (archive_read_data_skip(a_.get()) >= ARCHIVE_WARN) return true;
            *reason = format(tr("the archive cannot be read: %s"), {archiveError(a_.get())});
            return false;
        }
        return blocks(nullptr, nullptr, reason);
    }

    // Reads the data of the entry just met into write, as extraction gives it: the holes of a
    // sparse member (and the one at its end) as zeros, whose number is added to *holes.
    bool read(const SpoolWriter& write, std::uint64_t* holes, std::string* reason) {
        return blocks(&write, holes, reason);
    }

    // The reason a walk or open is refused once the limits are passed, else empty.
    bool within(std::string* reason) const {
        // A stream that is not compressed unpacks nothing; the members of a plain tar neither.
        const la_int64_t stream = archive_filter_count(a_.get()) > 1 ? archive_filter_bytes(a_.get(), 0) : 0;
        const la_int64_t raw = archive_filter_bytes(a_.get(), -1);
        const std::uint64_t unpacked = std::max<std::uint64_t>(stream > 0 ? stream : 0, data_);
        const std::uint64_t read = raw > 0 ? static_cast<std::uint64_t>(raw) : 1;
        if (unpacked > limits_.bytes) {
            *reason = format(tr("too large to hold: it unpacks to more than %s (--max-decompress raises the limit)"),
                             {sizeText(limits_.bytes)});
            return false;
        }
        if (unpacked > UnpackLimits::kRatioFrom && unpacked / read > limits_.ratio) {
            *reason = format(tr("too large to hold: it unpacks to more than %s times the %s read from the "
                                "archive, as a decompression bomb does (--max-ratio raises the limit)"),
                             {std::to_string(limits_.ratio), sizeText(read)});
            return false;
        }
        return true;
    }

private:
    // Whether the members' bytes are unpacked: a compressed stream, or a format that compresses
    // its members (zip, 7z ...), not a plain tar, cpio, ar or ISO 9660 image.
    bool unpacks() const {
        const int kind = archive_format(a_.get()) & ARCHIVE_FORMAT_BASE_MASK;
        const bool plain = kind == ARCHIVE_FORMAT_TAR || kind == ARCHIVE_FORMAT_CPIO || kind == ARCHIVE_FORMAT_AR ||
                           kind == ARCHIVE_FORMAT_ISO9660;
        return archive_filter_count(a_.get()) > 1 || !plain;
    }

    bool blocks(const SpoolWriter* write, std::uint64_t* holes, std::string* reason) {
        static const std::vector<char> zeros(1 << 16, '\0');
        std::uint64_t at = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a_.get(), &block, &size, &offset);
            if (r < ARCHIVE_WARN) {
                *reason = format(tr("the archive cannot be read: %s"), {archiveError(a_.get())});
                return false;
            }
            if (!write) {
                if (unpacks()) data_ += size;
                if (r == ARCHIVE_EOF) return true;
                if (!within(reason)) return false;
                continue;
            }
            // At the end, offset is where the member ends: past the last block where it ends in a hole.
            const std::uint64_t to = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
            if (to < at) {
                *reason = tr("the archive cannot be read: the blocks of a sparse member are out of order");
                return false;
            }
            if (to > at) {
                data_ += to - at;
                *holes += to - at;
                if (!within(reason)) return false;
                for (std::uint64_t left = to - at; left > 0;) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
                    if (!(*write)(zeros.data(), n)) return false;
                    left -= n;
                }
                at = to;
            }
            if (r == ARCHIVE_EOF) return true;
            if (unpacks()) data_ += size;
            if (!within(reason)) return false;
            if (size > 0 && !(*write)(static_cast<const char*>(block), size)) return false;
            at += size;
        }
    }

    UnpackLimits limits_;
    ArchivePtr a_;
    std::uint64_t data_ = 0;  // bytes of members unpacked, holes written as zeros included
};

// A spooled member handed out again: every opening shares the one spool.
class SharedBytes : public cfb::ByteSource {
public:
    explicit SharedBytes(std::shared_ptr<cfb::ByteSource> bytes) : bytes_(std::move(bytes)) {}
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

class Archive : public Container {
public:
    Archive(std::string path, const UnpackLimits& limits) : Container(std::move(path)), limits_(limits) {}
    const char* kind() const override { return "archive"; }
    std::vector<Volume> volumes() const override { return {Volume{0, tr("archive")}}; }

    void expect(const std::vector<InnerName>& names) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (const InnerName& name : names)
            if (!name.byInode && name.partition <= 0) expected_.insert(memberPath(name.path.c_str()));
    }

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
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Decision: an archive is read from its start once for every member expected of it (the
        // databases of an export), not once for each; what was read stays for the run.
        if (!members_.count(wanted) && !(listed_ && !listing_.count(wanted))) {
            std::set<std::string> these{wanted};
            for (const std::string& one : expected_)
                if (!members_.count(one)) these.insert(one);
            read(these, nullptr, nullptr, nullptr);
        }
        auto it = members_.find(wanted);
        if (it == members_.end()) {
            if (missing) *missing = true;
            if (error) *error = format(tr("%s: no such file in the archive"), {label});
            return nullptr;
        }
        const Member& member = it->second;
        if (!member.bytes) {
            if (missing) *missing = member.missing;
            if (error) *error = label + ": " + member.reason;
            return nullptr;
        }
        if (found) {
            *found = member.found;
            for (std::string& note : found->notes) note = label + ": " + note;
        }
        return std::make_unique<SharedBytes>(member.bytes);
    }

    bool walk(const std::function<void(const InnerFile&)>& visit, const std::function<void(std::uint64_t)>& progress,
              std::string* error, const std::atomic<bool>* stop) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        std::vector<Listed> order;
        std::string reason;
        bool whole = listed_;
        if (listed_) {
            order = listingOrder_;
        } else {
            std::set<std::string> these;
            for (const std::string& one : expected_)
                if (!members_.count(one)) these.insert(one);
            whole = read(these, &order, progress, stop, &reason);
        }
        // Decision: a path held by several members is met once, as the last of them, which
        // extraction leaves; one whose last member is no regular file is no file.
        for (const Listed& entry : order) {
            if (stop && stop->load()) {
                whole = false;
                break;
            }
            if (entry.regular) visit(entry.file);
        }
        if (progress) progress(order.size());
        if (!whole && error && !reason.empty()) *error = path() + ": " + reason;
        return whole;
    }

private:
    // What a pass met at one path: the last member's kind and size, and every member's stored name.
    struct Listed {
        InnerFile file;
        bool regular = false;
    };
    // A member asked for, as the pass left it: its bytes, or why there are none.
    struct Member {
        std::shared_ptr<cfb::ByteSource> bytes;
        InnerFile found;
        std::string reason;
        bool missing = false;
    };

    // One pass over the archive: lists every member, and spools the regular members at the paths
    // `these` (each copy in turn, so that the last stays). *order gets the paths as first met. False
    // with *reason when the pass ended early (*stop, damage, the limits).
    bool read(const std::set<std::string>& these, std::vector<Listed>* order,
              const std::function<void(std::uint64_t)>& progress, const std::atomic<bool>* stop,
              std::string* reasonOut = nullptr) {
        std::vector<Listed> listing;
        std::map<std::string, std::size_t> at;
        std::map<std::string, Member> got;
        std::string reason;
        bool whole = false;
        Pass pass(limits_);
        std::string openError;
        if (!pass.open(path(), &openError)) {
            // The file's own reason names it already; the member's message puts its label first.
            reason = openError.rfind(path() + ": ", 0) == 0 ? openError.substr(path().size() + 2) : openError;
        } else {
            archive_entry* entry = nullptr;
            for (std::uint64_t names = 0;; ++names) {
                if (stop && stop->load()) break;
                const int r = pass.next(&entry, &reason);
                if (r == ARCHIVE_EOF) {
                    whole = true;
                    break;
                }
                if (r != ARCHIVE_OK) break;
                if ((names + 1) % 1024 == 0 && progress) progress(names + 1);
                const char* stored = archive_entry_pathname(entry);
                const std::string where = memberPath(stored);
                auto [it, fresh] = at.emplace(where, listing.size());
                if (fresh) listing.emplace_back();
                Listed& listed = listing[it->second];
                listed.regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
                listed.file.path = where;
                listed.file.size =
                    archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
                listed.file.copyNames.push_back(stored ? stored : "");
                if (!these.count(where)) {
                    if (!pass.skip(&reason)) break;
                    continue;
                }
                Member& member = got[where];
                member = Member{};
                if (!listed.regular) {
                    member.reason = tr("not a regular file");
                    if (!pass.skip(&reason)) break;
                    continue;
                }
                InnerFile& found = member.found;
                found.path = where;
                found.member = stored ? stored : "";
                found.hasModified = archive_entry_mtime_is_set(entry) != 0;
                found.modifiedSeconds = found.hasModified ? static_cast<std::int64_t>(archive_entry_mtime(entry)) : 0;
                found.modifiedNanoseconds =
                    found.hasModified ? static_cast<std::uint32_t>(archive_entry_mtime_nsec(entry)) : 0;
                found.tarFormat = (archive_format(pass.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
                // Decision: a member cannot be read at random positions (it is compressed, or lies
                // in a compressed stream), so its bytes are spooled once, to memory or to a
                // temporary file where they are large, and read from there.
                std::uint64_t holes = 0;
                std::string dataReason;
                std::string spoolError;
                auto bytes = spool(
                    found.member,
                    [&](const SpoolWriter& write, std::string* readError) {
                        if (pass.read(write, &holes, &dataReason)) return true;
                        *readError = dataReason;
                        return false;
                    },
                    &spoolError);
                if (!bytes) {
                    // The spool's message starts with the name it was given.
                    member.reason = spoolError.substr(std::min(spoolError.size(), found.member.size() + 2));
                    reason = member.reason;
                    break;
                }
                member.bytes = std::move(bytes);
                found.size = member.bytes->size();
                if (holes > 0)
                    found.notes.push_back(
                        format(tr("a sparse member: %s of its %s bytes are holes the archive does not store, read as "
                                  "zeros as extraction gives them"),
                               {std::to_string(holes), std::to_string(found.size)}));
            }
        }
        for (const std::string& one : these) {
            auto it = got.find(one);
            if (it == got.end()) {
                // Not met: no such member where the whole archive was read, else why the pass ended.
                if (whole) {
                    members_[one] = Member{nullptr, {}, tr("no such file in the archive"), true};
                } else if (!reason.empty()) {
                    members_[one] = Member{nullptr, {}, reason, false};
                }
                continue;
            }
            Member& member = it->second;
            const Listed& listed = listing[at[one]];
            if (member.bytes && !listed.regular) member = Member{nullptr, {}, tr("not a regular file"), false};
            if (member.bytes) {
                member.found.copyNames = listed.file.copyNames;
                const std::size_t copies = listed.file.copyNames.size();
                if (copies > 1)
                    member.found.notes.insert(
                        member.found.notes.begin(),
                        format(tr("the archive holds %s members of this name; the last, which extraction leaves, "
                                  "is read"),
                               {std::to_string(copies)}));
                if (!whole && !reason.empty())
                    member.found.notes.push_back(
                        format(tr("the archive cannot be read past this member (%s): a later copy, if any, was not "
                                  "seen"),
                               {reason}));
            }
            members_[one] = std::move(member);
        }
        if (whole) {
            listed_ = true;
            listing_.clear();
            for (const Listed& one : listing) listing_.insert(one.file.path);
            listingOrder_ = listing;
        }
        if (order) *order = std::move(listing);
        if (reasonOut) *reasonOut = reason;
        return whole;
    }

    UnpackLimits limits_;
    std::recursive_mutex lock_;
    std::set<std::string> expected_;         // paths to read with the next pass
    std::map<std::string, Member> members_;  // paths asked for, as read
    bool listed_ = false;                    // a pass has read the whole archive:
    std::set<std::string> listing_;          // the paths it met
    std::vector<Listed> listingOrder_;       // and what it met at each, as first met
};

}  // namespace

std::uint64_t archivePasses() { return passCount.load(); }

std::unique_ptr<Container> openArchive(const std::string& path, bool* recognised, std::string* error,
                                       const UnpackLimits& limits) {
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
    return std::make_unique<Archive>(path, limits);
}

// Decision: verify hashes a member as libarchive hands its bytes out, without the spool that
// openFile needs for reading at random positions: it writes no temporary file (which $TMPDIR could
// put inside the export being checked) and holds one buffer whatever the member's size.
FileDigest digestArchiveMember(const std::string& archive, const std::string& member, const std::string& label,
                               const UnpackLimits& limits, bool* missing) {
    FileDigest digest;
    digest.path = label;
    if (missing) *missing = false;
    std::string error, reason;
    Pass pass(limits);
    if (!pass.open(archive, &error)) {
        digest.error = error;
        return digest;
    }
    const auto failed = [&] {
        digest.error = label + ": " + reason;
        digest.sha256.clear();
        return digest;
    };
    // Decision: every copy of the name is hashed and the last one counts, as extraction leaves it
    // and as the export read it; the bytes come as extraction gives them (holes as zeros), within
    // the same unpack limits.
    const std::string wanted = memberPath(member.c_str());
    bool met = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = pass.next(&entry, &reason);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return failed();
        if (memberPath(archive_entry_pathname(entry)) != wanted) {
            if (!pass.skip(&reason)) return failed();
            continue;
        }
        met = true;
        digest.size = 0;
        digest.sha256.clear();
        digest.error.clear();
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            digest.error = format(tr("%s: not a regular file"), {label});
            if (!pass.skip(&reason)) return failed();
            continue;
        }
        Sha256 hash;
        std::uint64_t holes = 0;
        const SpoolWriter write = [&](const char* bytes, std::size_t n) {
            hash.update(bytes, n);
            digest.size += n;
            return true;
        };
        if (!pass.read(write, &holes, &reason)) return failed();
        digest.sha256 = hash.hexDigest();
    }
    if (!met) {
        if (missing) *missing = true;
        digest.error = format(tr("%s: no such file in the archive"), {label});
    }
    return digest;
}

}  // namespace varnel::source
