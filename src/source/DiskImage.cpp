// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images and evidence files through The Sleuth Kit: partitions, file systems, files by path or inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "source/Container.h"

namespace varnel::source {
namespace {

// The little-endian number in the n bytes at p.
std::uint64_t little(const unsigned char* p, int n) {
    std::uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The Sleuth Kit's last error on this thread on one line. Decision: its errors and libewf's span
// several lines ("…: missing chunk data: 91.\nlibewf_handle_read_buffer: …"); each line break, with
// the blanks around it, becomes one space, so that every message is one line that names its file.
std::string tskError() {
    const char* text = tsk_error_get();
    std::string message;
    bool pendingSpace = false;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n' || *c == '\r' || *c == ' ' || *c == '\t') {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !message.empty()) message += ' ';
        pendingSpace = false;
        message += *c;
    }
    tsk_error_reset();
    return message.empty() ? std::string(tr("unknown error")) : message;
}

// The image and every file system opened in it, closed together. Decision: every read of the image
// takes one lock. A source's one TSK_FS_FILE serves every thread that copies from it, and The Sleuth
// Kit loads a file's runs on its first read and keeps per-file-system buffers without locks of
// their own; reads of one image then take turns, which costs nothing to a single reader.
struct Handles {
    TSK_IMG_INFO* image = nullptr;
    TSK_VS_INFO* table = nullptr;
    std::vector<std::pair<Volume, TSK_FS_INFO*>> fileSystems;
    // What could not be read when the image was opened (Container::problems): the image's own
    // (missing or cut pieces) first, then partitions.
    std::vector<std::string> imageProblems;
    std::vector<std::string> partitionProblems;
    std::mutex lock;
    // A raw image in one file, opened a second time for reads of its own (null for every other
    // kind): the blocks of a plain file are read from it directly (FileInImage's extents).
    std::unique_ptr<cfb::ByteSource> raw;
    ~Handles() {
        for (auto& fs : fileSystems) tsk_fs_close(fs.second);
        if (table) tsk_vs_close(table);
        if (image) tsk_img_close(image);
    }
};

// Where a run of a file's bytes lies in a raw image.
struct Extent {
    std::uint64_t fileOffset = 0;
    std::uint64_t imageOffset = 0;
    std::uint64_t length = 0;
};

// The places of all of a file's bytes in the raw image, from The Sleuth Kit's runs of its data;
// empty where they cannot all be read from there as they stand: an image in another format or
// in pieces, a deleted file (whose blocks may have gone to another), data kept in the file's
// record, compressed, encrypted or sparse data, a run that was not found, bytes past what was
// written (which read as zeros), or a run outside the image.
std::vector<Extent> extentsOf(const Handles& handles, TSK_FS_INFO* fs, TSK_FS_FILE* file, std::uint64_t size,
                              bool allocated) {
    if (!handles.raw || !allocated || size == 0) return {};
    const TSK_FS_ATTR* attr = tsk_fs_file_attr_get(file);
    tsk_error_reset();
    if (!attr || !(attr->flags & TSK_FS_ATTR_NONRES) ||
        (attr->flags & (TSK_FS_ATTR_ENC | TSK_FS_ATTR_COMP | TSK_FS_ATTR_SPARSE)) || attr->nrd.skiplen != 0 ||
        attr->size < 0 || static_cast<std::uint64_t>(attr->size) != size || attr->nrd.initsize < attr->size)
        return {};
    const std::uint64_t block = fs->block_size;
    const std::uint64_t imageSize = handles.raw->size();
    std::vector<Extent> extents;
    std::uint64_t covered = 0;
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run && covered < size; run = run->next) {
        if (run->len == 0) continue;
        if (run->flags != TSK_FS_ATTR_RUN_FLAG_NONE || run->offset * block != covered) return {};
        Extent extent{covered, static_cast<std::uint64_t>(fs->offset) + run->addr * block,
                      std::min<std::uint64_t>(run->len * block, size - covered)};
        if (extent.imageOffset > imageSize || extent.length > imageSize - extent.imageOffset) return {};
        extents.push_back(extent);
        covered += extent.length;
    }
    if (covered != size) return {};
    return extents;
}

// The Sleuth Kit's blocks per cluster of a FAT or exFAT file system (whose blocks it counts in
// sectors), from the boot sector; 1 where that cannot be read or makes no sense.
std::uint64_t blocksPerCluster(TSK_FS_INFO* fs) {
    unsigned char boot[512] = {};
    const ssize_t got = tsk_fs_read(fs, 0, reinterpret_cast<char*>(boot), sizeof boot);
    tsk_error_reset();
    if (got != static_cast<ssize_t>(sizeof boot) || fs->block_size == 0) return 1;
    std::uint64_t bytes = 0;
    if (fs->ftype == TSK_FS_TYPE_EXFAT) {
        if (boot[108] + boot[109] < 40) bytes = std::uint64_t{1} << (boot[108] + boot[109]);
    } else {
        bytes = static_cast<std::uint64_t>(boot[11] | boot[12] << 8) * boot[13];
    }
    return bytes >= fs->block_size ? bytes / fs->block_size : 1;
}

// Where a FAT12, FAT16 or FAT32 file system's cluster chain of a deleted file loops back on itself
// before it covers the file's size: "its FAT cluster chain loops back to cluster 4 after 1 of 6
// clusters"; empty where it does not, or where the FAT cannot be read. The Sleuth Kit follows such
// a chain where its first entry is not free and reads the file short without a word.
std::string fatChainLoop(TSK_FS_INFO* fs, TSK_FS_FILE* file, std::uint64_t size) {
    if (!TSK_FS_TYPE_ISFAT(fs->ftype) || fs->ftype == TSK_FS_TYPE_EXFAT || size == 0) return {};
    unsigned char boot[512] = {};
    if (tsk_fs_read(fs, 0, reinterpret_cast<char*>(boot), sizeof boot) != static_cast<ssize_t>(sizeof boot)) {
        tsk_error_reset();
        return {};
    }
    const std::uint64_t bps = little(boot + 11, 2), spc = boot[13], reserved = little(boot + 14, 2), fats = boot[16],
                        rootEntries = little(boot + 17, 2);
    const std::uint64_t perFat = little(boot + 22, 2) ? little(boot + 22, 2) : little(boot + 36, 4);
    const std::uint64_t total = little(boot + 19, 2) ? little(boot + 19, 2) : little(boot + 32, 4);
    if (bps == 0 || spc == 0 || fs->block_size != bps) return {};
    const std::uint64_t firstData = reserved + fats * perFat + (rootEntries * 32 + bps - 1) / bps;
    if (total <= firstData) return {};
    const std::uint64_t clusters = (total - firstData) / spc;
    const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    const TSK_FS_ATTR* attr = tsk_fs_file_attr_get(file);
    tsk_error_reset();
    if (!attr || !(attr->flags & TSK_FS_ATTR_NONRES) || !attr->nrd.run || attr->nrd.run->addr < firstData) return {};
    const std::uint64_t first = 2 + (attr->nrd.run->addr - firstData) / spc;
    const std::uint64_t needed = (size + bps * spc - 1) / (bps * spc);
    auto entry = [&](std::uint64_t cluster, std::uint64_t* value) {
        const std::uint64_t at = reserved * bps + (bits == 12 ? cluster + cluster / 2 : cluster * bits / 8);
        unsigned char bytes[4] = {};
        const ssize_t want = bits == 32 ? 4 : 2;
        if (tsk_fs_read(fs, static_cast<TSK_OFF_T>(at), reinterpret_cast<char*>(bytes), want) != want) {
            tsk_error_reset();
            return false;
        }
        *value = little(bytes, static_cast<int>(want));
        if (bits == 12) *value = cluster % 2 ? *value >> 4 : *value & 0xFFF;
        if (bits == 32) *value &= 0x0FFFFFFF;
        return true;
    };
    const std::uint64_t end = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    std::unordered_set<std::uint64_t> seen{first};
    std::uint64_t cluster = first;
    for (std::uint64_t step = 1; step < needed; ++step) {
        std::uint64_t next = 0;
        if (!entry(cluster, &next) || next < 2 || next >= end || next >= clusters + 2) return {};
        if (seen.count(next))
            return format(tr("its FAT cluster chain loops back to cluster %s after %s of %s clusters"),
                          {std::to_string(next), std::to_string(step), std::to_string(needed)});
        seen.insert(next);
        cluster = next;
    }
    return {};
}

// Inclusive ranges of block addresses.
using Ranges = std::vector<std::pair<TSK_DADDR_T, TSK_DADDR_T>>;

// Names an owner walk reads at most. Decision: looking for the files that hold a deleted file's
// blocks now costs a walk over allocated names; it stops at this many, so that the answer for a
// disk with millions of files costs seconds, and the count of units in use is given regardless.
constexpr std::uint64_t kOwnerWalkNames = 200000;

// Puts into reuse->owners the allocated files (of any type) whose data runs meet `inUse`, until
// every range has its owner or the walk has read kOwnerWalkNames names.
void findOwners(TSK_FS_INFO* fs, Ranges inUse, Reuse* reuse) {
    struct State {
        Ranges remaining;
        Reuse* reuse;
        std::uint64_t names = 0;
        std::uint64_t owners = 0;
    } state{std::move(inUse), reuse};
    auto callback = [](TSK_FS_FILE* file, const char* parent, void* data) -> TSK_WALK_RET_ENUM {
        auto* s = static_cast<State*>(data);
        if (++s->names > kOwnerWalkNames) return TSK_WALK_STOP;
        if (!file->name || !file->name->name || !file->meta) return TSK_WALK_CONT;
        const std::string name = file->name->name;
        if (name == "." || name == "..") return TSK_WALK_CONT;
        bool holds = false;
        const int attributes = tsk_fs_file_attr_getsize(file);
        for (int i = 0; i < attributes && !s->remaining.empty(); ++i) {
            const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file, i);
            if (!attr || !(attr->flags & TSK_FS_ATTR_NONRES)) continue;
            for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run && !s->remaining.empty(); run = run->next) {
                if (run->len == 0 || (run->flags & (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE)))
                    continue;
                const TSK_DADDR_T first = run->addr, last = run->addr + run->len - 1;
                Ranges left;
                for (const auto& [from, to] : s->remaining) {
                    if (to < first || from > last) {
                        left.emplace_back(from, to);
                        continue;
                    }
                    holds = true;
                    if (from < first) left.emplace_back(from, first - 1);
                    if (to > last) left.emplace_back(last + 1, to);
                }
                s->remaining = std::move(left);
            }
        }
        tsk_error_reset();
        if (holds && ++s->owners <= Reuse::kListedOwners)
            s->reuse->owners.push_back("/" + std::string(parent ? parent : "") + name);
        return s->remaining.empty() ? TSK_WALK_STOP : TSK_WALK_CONT;
    };
    const auto flags =
        static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_ALLOC);
    tsk_fs_dir_walk(fs, fs->root_inum, flags, callback, &state);
    tsk_error_reset();
    reuse->ownersComplete = state.remaining.empty() && state.owners <= Reuse::kListedOwners;
}

// How much of a deleted file's data, as The Sleuth Kit would read it, lies in units (clusters or
// blocks) that the file system has allocated since, and to which files. Decision: the allocation
// is asked of the file system's own map (a block walk that reads no data) for every unit the
// file's size covers; a unit counts as in use when any of its blocks is allocated.
Reuse reuseOf(TSK_FS_INFO* fs, TSK_FS_FILE* file, std::uint64_t size) {
    Reuse reuse;
    reuse.clusters = TSK_FS_TYPE_ISFAT(fs->ftype) || TSK_FS_TYPE_ISNTFS(fs->ftype);
    const TSK_FS_ATTR* attr = tsk_fs_file_attr_get(file);
    tsk_error_reset();
    if (!attr || !(attr->flags & TSK_FS_ATTR_NONRES) || size == 0 || fs->block_size == 0) return reuse;
    struct State {
        std::uint64_t per;
        TSK_DADDR_T runAddress = 0;
        TSK_DADDR_T runOffset = 0;
        std::uint64_t unit = UINT64_MAX;
        bool unitInUse = false;
        Reuse* reuse;
        Ranges inUse;
    } state{TSK_FS_TYPE_ISFAT(fs->ftype) ? blocksPerCluster(fs) : 1, 0, 0, UINT64_MAX, false, &reuse, {}};
    auto callback = [](const TSK_FS_BLOCK* block, void* data) -> TSK_WALK_RET_ENUM {
        auto* s = static_cast<State*>(data);
        const std::uint64_t unit = (static_cast<std::uint64_t>(s->runOffset) + (block->addr - s->runAddress)) / s->per;
        if (unit != s->unit) {
            s->unit = unit;
            s->unitInUse = false;
            ++s->reuse->total;
        }
        if (!(block->flags & TSK_FS_BLOCK_FLAG_ALLOC)) return TSK_WALK_CONT;
        if (!s->unitInUse) ++s->reuse->inUse;
        s->unitInUse = true;
        if (!s->inUse.empty() && s->inUse.back().second + 1 == block->addr)
            s->inUse.back().second = block->addr;
        else
            s->inUse.emplace_back(block->addr, block->addr);
        return TSK_WALK_CONT;
    };
    const std::uint64_t blocks = (size + fs->block_size - 1) / fs->block_size;
    const auto flags = static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(
        TSK_FS_BLOCK_WALK_FLAG_ALLOC | TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY);
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run; run = run->next) {
        if (static_cast<std::uint64_t>(run->offset) >= blocks) break;
        if (run->len == 0 || (run->flags & (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE))) continue;
        // Blocks past the file's size, or past the file system's end, are not read as the file.
        const std::uint64_t length = std::min<std::uint64_t>(run->len, blocks - run->offset);
        if (run->addr < fs->first_block || run->addr > fs->last_block_act) continue;
        const TSK_DADDR_T last = std::min<TSK_DADDR_T>(run->addr + length - 1, fs->last_block_act);
        state.runAddress = run->addr;
        state.runOffset = run->offset;
        tsk_fs_block_walk(fs, run->addr, last, flags, callback, &state);
        tsk_error_reset();
    }
    if (reuse.inUse > 0) findOwners(fs, std::move(state.inUse), &reuse);
    return reuse;
}

// A regular file a walk over a folder meets (allocated or deleted), as *found with its path
// `folder` + its name; false for anything else.
bool walkedFile(TSK_FS_FILE* file, int partition, const std::string& folder, InnerFile* found) {
    if (!file->name || !file->name->name) return false;
    const bool regular =
        file->meta ? file->meta->type == TSK_FS_META_TYPE_REG : file->name->type == TSK_FS_NAME_TYPE_REG;
    if (!regular) return false;
    found->partition = partition;
    found->path = folder + file->name->name;
    found->size = file->meta && file->meta->size > 0 ? static_cast<std::uint64_t>(file->meta->size) : 0;
    found->allocated = (file->name->flags & TSK_FS_NAME_FLAG_ALLOC) != 0;
    found->inode = file->name->meta_addr;
    return true;
}

class FileInImage : public cfb::ByteSource {
public:
    FileInImage(std::shared_ptr<Handles> handles, TSK_FS_FILE* file, std::uint64_t size, std::string label,
                std::vector<Extent> extents, std::string damage)
        : handles_(std::move(handles)),
          file_(file),
          size_(size),
          label_(std::move(label)),
          extents_(std::move(extents)),
          damage_(std::move(damage)) {}
    ~FileInImage() override {
        std::lock_guard<std::mutex> hold(handles_->lock);
        tsk_fs_file_close(file_);
    }
    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const override {
        if (offset >= size_) return 0;
        if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
        if (!extents_.empty()) {
            auto* out = static_cast<char*>(buffer);
            return eachExtent(offset, n, [&](std::uint64_t at, std::size_t done, std::size_t take) {
                return handles_->raw->readAt(at, out + done, take, error);
            });
        }
        std::lock_guard<std::mutex> hold(handles_->lock);
        std::size_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < n) {
            const ssize_t r = tsk_fs_file_read(file_, static_cast<TSK_OFF_T>(offset + done), out + done, n - done,
                                               TSK_FS_FILE_READ_FLAG_NONE);
            if (r < 0) {
                if (error) *error = tskError();
                break;
            }
            if (r == 0) {
                // Known damage says why the file system gives less than the file's size.
                if (error && !damage_.empty())
                    *error = format(tr("%s: the file ends after %s of %s bytes"),
                                    {damage_, std::to_string(offset + done), std::to_string(size_)});
                break;
            }
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    // Decision: where the file's bytes lie as they stand in a raw image, they are copied from the
    // image file in the kernel, as from a plain file, with no lock: a database exported from an
    // image costs about what one exported from a plain file costs. Elsewhere the bytes come
    // through The Sleuth Kit's reads.
    std::size_t copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                       int* writeErrno) const override {
        if (extents_.empty()) return ByteSource::copyTo(offset, n, fd, readError, writeErrno);
        if (offset >= size_) return 0;
        if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
        return eachExtent(offset, n, [&](std::uint64_t at, std::size_t, std::size_t take) {
            return handles_->raw->copyTo(at, take, fd, readError, writeErrno);
        });
    }

private:
    // Calls step(image offset, bytes done, bytes to take) for each piece of [offset, offset + n)
    // in extent order, until a step delivers less than asked; returns the bytes delivered.
    template <typename Step>
    std::size_t eachExtent(std::uint64_t offset, std::size_t n, const Step& step) const {
        auto it = std::upper_bound(extents_.begin(), extents_.end(), offset,
                                   [](std::uint64_t at, const Extent& e) { return at < e.fileOffset; });
        std::size_t done = 0;
        for (--it; done < n && it != extents_.end(); ++it) {
            const std::uint64_t at = offset + done;
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n - done, it->fileOffset + it->length - at));
            const std::size_t got = step(it->imageOffset + (at - it->fileOffset), done, take);
            done += got;
            if (got < take) break;
        }
        return done;
    }

    std::shared_ptr<Handles> handles_;
    TSK_FS_FILE* file_;
    std::uint64_t size_;
    std::string label_;
    std::vector<Extent> extents_;  // empty: every read goes through The Sleuth Kit
    std::string damage_;           // InnerFile::damage
};

class DiskImage : public Container {
public:
    DiskImage(std::string path, std::shared_ptr<Handles> handles)
        : Container(std::move(path)), handles_(std::move(handles)) {}
    const char* kind() const override { return "disk image"; }

    std::vector<std::string> files() const override {
        std::vector<std::string> list{path()};
        const TSK_IMG_INFO* image = handles_->image;
        for (int i = 0; image->images && i < image->num_img; ++i)
            if (image->images[i] && image->images[i] != path()) list.emplace_back(image->images[i]);
        return list;
    }

    std::vector<std::string> problems(bool imageOnly) const override {
        std::vector<std::string> list = handles_->imageProblems;
        if (!imageOnly) list.insert(list.end(), handles_->partitionProblems.begin(), handles_->partitionProblems.end());
        return list;
    }

    std::vector<Volume> volumes() const override {
        std::vector<Volume> list;
        for (const auto& fs : handles_->fileSystems) list.push_back(fs.first);
        return list;
    }

    std::unique_ptr<cfb::ByteSource> openFile(const InnerName& name, InnerFile* found, std::string* error,
                                              bool* missing) override {
        if (missing) *missing = false;
        const std::string label = innerLabel(path(), name);
        TSK_FS_INFO* fs = chooseFileSystem(name.partition, error);
        if (!fs) return nullptr;
        std::lock_guard<std::mutex> hold(handles_->lock);
        // A path names the allocated file where there is one and the deleted one the file system
        // still describes where there is not.
        const std::string inner = name.path.empty() || name.path.front() != '/' ? "/" + name.path : name.path;
        TSK_FS_FILE* file = name.byInode ? tsk_fs_file_open_meta(fs, nullptr, name.inode)
                                         : tsk_fs_file_open(fs, nullptr, inner.c_str());
        if (!file) {
            const std::string reason = tskError();
            // Whether the name is missing, or the file system failed to say.
            if (missing && !name.byInode) {
                TSK_INUM_T inode = 0;
                *missing = tsk_fs_path2inum(fs, inner.c_str(), &inode, nullptr) == 1;
                tsk_error_reset();
            }
            if (error)
                *error = name.byInode ? format(tr("%s: no such inode in the file system (%s)"), {label, reason})
                                      : format(tr("%s: no such file in the image (%s)"), {label, reason});
            return nullptr;
        }
        if (!file->meta || file->meta->type != TSK_FS_META_TYPE_REG) {
            tsk_fs_file_close(file);
            if (error) *error = format(tr("%s: not a regular file"), {label});
            return nullptr;
        }
        const std::uint64_t size = file->meta->size > 0 ? static_cast<std::uint64_t>(file->meta->size) : 0;
        bool allocated = file->name ? (file->name->flags & TSK_FS_NAME_FLAG_ALLOC) != 0
                                    : (file->meta->flags & TSK_FS_META_FLAG_UNALLOC) == 0;
        if (file->name && (file->meta->flags & TSK_FS_META_FLAG_UNALLOC)) allocated = false;
        if (found) {
            found->partition = partitionOf(fs);
            found->path = name.byInode ? std::string() : inner;
            found->size = size;
            found->inode = file->meta->addr;
            found->allocated = allocated;
            found->hasModified = true;
            found->modifiedSeconds = static_cast<std::int64_t>(file->meta->mtime);
            found->modifiedNanoseconds = static_cast<std::uint32_t>(file->meta->mtime_nano);
            if (!allocated) found->reuse = reuseOf(fs, file, size);
        }
        std::string damage = allocated ? std::string() : fatChainLoop(fs, file, size);
        if (found) found->damage = damage;
        return std::make_unique<FileInImage>(handles_, file, size, label,
                                             extentsOf(*handles_, fs, file, size, allocated), std::move(damage));
    }

    bool walk(const std::function<void(const InnerFile&)>& visit, const std::function<void(std::uint64_t)>& progress,
              std::string* error, const std::atomic<bool>* stop) override {
        struct State {
            const std::function<void(const InnerFile&)>* visit;
            const std::function<void(std::uint64_t)>* progress;
            const std::atomic<bool>* stop;
            int partition;
            std::uint64_t names;
        } state{&visit, &progress, stop, 0, 0};
        bool whole = true;
        std::lock_guard<std::mutex> hold(handles_->lock);
        for (const auto& [volume, fs] : handles_->fileSystems) {
            state.partition = volume.partition;
            auto callback = [](TSK_FS_FILE* file, const char* parent, void* data) -> TSK_WALK_RET_ENUM {
                auto* s = static_cast<State*>(data);
                if (s->stop && s->stop->load()) return TSK_WALK_STOP;
                if (++s->names % 1024 == 0 && *s->progress) (*s->progress)(s->names);
                InnerFile found;
                if (walkedFile(file, s->partition, "/" + std::string(parent ? parent : ""), &found)) (*s->visit)(found);
                return TSK_WALK_CONT;
            };
            const auto flags = static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(
                TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC);
            if (tsk_fs_dir_walk(fs, fs->root_inum, flags, callback, &state) != 0) {
                if (error)
                    *error = format(tr("%s: partition %s: the walk over the file system stopped: %s"),
                                    {path(), std::to_string(volume.partition), tskError()});
                whole = false;
            }
            if (stop && stop->load()) return false;
        }
        if (progress) progress(state.names);
        return whole;
    }

    // Decision: only the folder's own entries are read, so that a database looked for in one
    // folder costs the same in a 20 GB image as in a small one.
    bool walkFolder(int partition, const std::string& folder, const std::function<void(const InnerFile&)>& visit,
                    std::string* error) override {
        TSK_FS_INFO* fs = chooseFileSystem(partition, error);
        if (!fs) return false;
        std::lock_guard<std::mutex> hold(handles_->lock);
        TSK_INUM_T inode = 0;
        if (tsk_fs_path2inum(fs, folder.c_str(), &inode, nullptr) != 0) {
            const std::string reason = tskError();
            if (error)
                *error =
                    format(tr("%s: no such file in the image (%s)"), {innerLabel(path(), {partition, folder}), reason});
            return false;
        }
        struct State {
            const std::function<void(const InnerFile&)>* visit;
            int partition;
            std::string folder;
        } state{&visit, partitionOf(fs), folder == "/" ? std::string() : folder};
        auto callback = [](TSK_FS_FILE* file, const char*, void* data) -> TSK_WALK_RET_ENUM {
            auto* s = static_cast<State*>(data);
            InnerFile found;
            if (walkedFile(file, s->partition, s->folder + "/", &found)) (*s->visit)(found);
            return TSK_WALK_CONT;
        };
        const auto flags =
            static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC);
        if (tsk_fs_dir_walk(fs, inode, flags, callback, &state) != 0) {
            if (error)
                *error = format(tr("%s: partition %s: the walk over the file system stopped: %s"),
                                {path(), std::to_string(state.partition), tskError()});
            return false;
        }
        return true;
    }

private:
    int partitionOf(TSK_FS_INFO* fs) const {
        for (const auto& entry : handles_->fileSystems)
            if (entry.second == fs) return entry.first.partition;
        return 0;
    }

    TSK_FS_INFO* chooseFileSystem(int partition, std::string* error) const {
        const auto& all = handles_->fileSystems;
        if (partition < 0) {
            if (all.size() == 1) return all.front().second;
            std::string numbers;
            for (const auto& fs : all) numbers += (numbers.empty() ? "" : ", ") + std::to_string(fs.first.partition);
            if (error)
                *error = format(tr("%s: holds file systems on several partitions (%s); name one of them"),
                                {path(), numbers});
            return nullptr;
        }
        for (const auto& fs : all)
            if (fs.first.partition == partition) return fs.second;
        if (error)
            *error =
                format(tr("%s: no file system that can be read on partition %s"), {path(), std::to_string(partition)});
        return nullptr;
    }

    std::shared_ptr<Handles> handles_;
};

std::string describe(TSK_FS_INFO* fs, std::uint64_t sector) {
    return format(tr("%s at sector %s"), {tsk_fs_type_toname(fs->ftype), std::to_string(sector)});
}

// The image format from the file's signatures. Decision: the format is chosen here rather than by
// The Sleuth Kit's detection, whose failed tries of VHD and VMDK leave their handles unfreed on
// every open (a leak the sanitizers report); a file of none of these formats is a raw image.
TSK_IMG_TYPE_ENUM imageType(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return TSK_IMG_TYPE_RAW;  // the open that follows says why
    char head[32] = {};
    char tail[8] = {};
    const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
    const bool haveTail = st.st_size >= 512 &&
                          ::pread(fd.get(), tail, sizeof tail, st.st_size - 512) == static_cast<ssize_t>(sizeof tail);
    auto starts = [&](const char* signature, std::size_t n) {
        return got >= static_cast<ssize_t>(n) && std::memcmp(head, signature, n) == 0;
    };
    if (starts("EVF\x09\x0d\x0a\xff\x00", 8)) return TSK_IMG_TYPE_EWF_EWF;  // EnCase E01
    if (starts("KDMV", 4) || starts("# Disk DescriptorFile", 21)) return TSK_IMG_TYPE_VMDK_VMDK;
    // A VHD ends in its footer; a dynamic one has a copy of it in front.
    if (starts("conectix", 8) || (haveTail && std::memcmp(tail, "conectix", 8) == 0)) return TSK_IMG_TYPE_VHD_VHD;
    return TSK_IMG_TYPE_RAW;
}

// The size of a file, or -1.
std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The pieces of a split raw image: all but the last of one size, the last no longer; and no
// piece further on by number (.004 where .003 is missing, which ends The Sleuth Kit's search).
void checkSplitPieces(const TSK_IMG_INFO* image, std::vector<std::string>* problems) {
    const int count = image->images ? image->num_img : 0;
    if (count < 1) return;
    const std::int64_t first = fileSize(image->images[0]);
    // Decision: a name that ends in two or more digits is taken as a split image's piece.
    for (int i = 1; i < count; ++i) {
        const std::int64_t size = fileSize(image->images[i]);
        if (i + 1 < count && size != first)
            problems->push_back(format(tr("%s: a piece of %s bytes where the pieces before it hold %s: a piece "
                                          "cut short or of another image"),
                                       {image->images[i], std::to_string(size), std::to_string(first)}));
        else if (i + 1 == count && size > first)
            problems->push_back(format(tr("%s: the last piece holds %s bytes, more than the %s of the pieces "
                                          "before it: a piece of another image"),
                                       {image->images[i], std::to_string(size), std::to_string(first)}));
    }
    // The number at the end of the last piece's name, and the names a few numbers further on.
    const std::string last = image->images[count - 1];
    std::size_t digits = last.size();
    while (digits > 0 && last[digits - 1] >= '0' && last[digits - 1] <= '9') --digits;
    if (last.size() - digits < 2 || last.size() - digits > 6) return;
    const std::size_t width = last.size() - digits;
    const std::uint64_t number = std::stoull(last.substr(digits));
    for (std::uint64_t further = number + 2; further <= number + 9; ++further) {
        std::string text = std::to_string(further);
        if (text.size() > width) break;
        const std::string name = last.substr(0, digits) + std::string(width - text.size(), '0') + text;
        if (fileSize(name) < 0) continue;
        std::string missing = std::to_string(number + 1);
        missing =
            last.substr(0, digits) + std::string(width > missing.size() ? width - missing.size() : 0, '0') + missing;
        problems->push_back(format(tr("%s: a piece of the image is missing: there is %s further on"), {missing, name}));
        return;
    }
}

// The segments of an EnCase (E01) evidence file as libewf found them: numbered 1, 2, ... without
// a gap, each one's chain of sections whole within the file, every segment but the last ending
// in a "next" section and the last in "done".
void checkEwfSegments(const TSK_IMG_INFO* image, std::vector<std::string>* problems) {
    const int count = image->images ? image->num_img : 0;
    for (int i = 0; i < count; ++i) {
        const std::string segment = image->images[i];
        UniqueFd fd(::open(segment.c_str(), O_RDONLY | O_CLOEXEC));
        const std::int64_t size = fileSize(segment);
        unsigned char head[13] = {};
        if (!fd || ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
            std::memcmp(head, "EVF\x09\x0d\x0a\xff\x00", 8) != 0)
            return;  // not the format whose sections are known here (EWF2, or unreadable: libewf said so)
        const std::uint64_t number = little(head + 9, 2);
        if (number != static_cast<std::uint64_t>(i) + 1) {
            problems->push_back(format(tr("%s: segment %s of the evidence file is missing (this file is segment %s)"),
                                       {segment, std::to_string(i + 1), std::to_string(number)}));
            return;
        }
        std::uint64_t at = sizeof head;
        std::string type;
        for (int sections = 0; sections < 1000000; ++sections) {
            unsigned char descriptor[76] = {};
            if (static_cast<std::int64_t>(at + sizeof descriptor) > size ||
                ::pread(fd.get(), descriptor, sizeof descriptor, static_cast<off_t>(at)) !=
                    static_cast<ssize_t>(sizeof descriptor)) {
                problems->push_back(
                    format(tr("%s: segment %s is cut short: it ends at byte %s, before its section "
                              "at byte %s"),
                           {segment, std::to_string(number), std::to_string(size), std::to_string(at)}));
                return;
            }
            type.assign(reinterpret_cast<const char*>(descriptor),
                        strnlen(reinterpret_cast<const char*>(descriptor), 16));
            const std::uint64_t next = little(descriptor + 16, 8);
            if (type == "next" || type == "done") break;
            if (next <= at) {
                problems->push_back(format(tr("%s: segment %s is damaged: its sections do not lead to its end"),
                                           {segment, std::to_string(number)}));
                return;
            }
            at = next;
        }
        if (type == "next" && i + 1 == count)
            problems->push_back(format(tr("%s: the segments after segment %s are missing: it ends saying that "
                                          "another follows"),
                                       {segment, std::to_string(number)}));
        else if (type == "done" && i + 1 < count)
            problems->push_back(format(tr("%s: segment %s ends the evidence file, but %s further segments were "
                                          "found with it"),
                                       {segment, std::to_string(number), std::to_string(count - i - 1)}));
    }
}

// A partition table entry read here where The Sleuth Kit refuses the whole table.
struct TableEntry {
    int index = 0;                        // its place in the table, from 1
    std::uint64_t start = 0, length = 0;  // in 512-byte sectors
};

// At most this many GPT entries are read; a header that claims more is said to.
constexpr std::uint64_t kMaxGptEntries = 16384;

// The entries of a DOS (primary entries only) or GPT partition table at the image's start, as
// far as they can be read; *scheme names the table ("DOS", "GPT"). Empty when there is neither.
std::vector<TableEntry> readTable(TSK_IMG_INFO* image, std::string* scheme, std::vector<std::string>* problems,
                                  const std::string& path) {
    std::vector<TableEntry> entries;
    unsigned char sector[512] = {};
    if (tsk_img_read(image, 0, reinterpret_cast<char*>(sector), sizeof sector) != static_cast<ssize_t>(sizeof sector) ||
        sector[510] != 0x55 || sector[511] != 0xAA) {
        tsk_error_reset();
        return entries;
    }
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* e = sector + 446 + 16 * i;
        if (e[4] == 0xEE) protective = true;
        if (e[4] == 0 || e[4] == 0xEE || e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85) continue;
        if ((e[0] & 0x7F) != 0) return {};  // not a partition table (a boot sector's code)
        entries.push_back({i + 1, little(e + 8, 4), little(e + 12, 4)});
    }
    *scheme = "DOS";
    if (!protective) return entries;
    unsigned char header[512] = {};
    if (tsk_img_read(image, 512, reinterpret_cast<char*>(header), sizeof header) !=
            static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "EFI PART", 8) != 0) {
        tsk_error_reset();
        return entries;
    }
    *scheme = "GPT";
    entries.clear();
    const std::uint64_t table = little(header + 72, 8), count = little(header + 80, 4), size = little(header + 84, 4);
    const std::uint64_t firstUsable = little(header + 40, 8);
    if (size < 128 || size > 4096) {
        problems->push_back(
            format(tr("%s: the GPT header gives entries of %s bytes; none is read"), {path, std::to_string(size)}));
        return entries;
    }
    // Decision: the entries read are those that lie between the table's start and the first
    // sector the header gives to partitions (where that is after the table), at most
    // kMaxGptEntries; a header that claims more is said to.
    std::uint64_t fit = kMaxGptEntries;
    if (firstUsable > table && (firstUsable - table) * 512 / size < fit) fit = (firstUsable - table) * 512 / size;
    if (count > fit)
        problems->push_back(format(tr("%s: the GPT header claims %s entries, of which %s fit before its first usable "
                                      "sector (%s); those are read"),
                                   {path, std::to_string(count), std::to_string(fit), std::to_string(firstUsable)}));
    std::vector<unsigned char> entry(size);
    for (std::uint64_t i = 0; i < std::min(count, fit); ++i) {
        const std::uint64_t at = table * 512 + i * size;
        if (at + size > static_cast<std::uint64_t>(image->size)) {
            problems->push_back(
                format(tr("%s: the GPT entries from %s on lie past the image's end"), {path, std::to_string(i + 1)}));
            break;
        }
        if (tsk_img_read(image, static_cast<TSK_OFF_T>(at), reinterpret_cast<char*>(entry.data()), size) !=
            static_cast<ssize_t>(size)) {
            problems->push_back(
                format(tr("%s: GPT entry %s cannot be read (%s)"), {path, std::to_string(i + 1), tskError()}));
            break;
        }
        if (std::all_of(entry.begin(), entry.begin() + 16, [](unsigned char c) { return c == 0; })) continue;
        const std::uint64_t first = little(entry.data() + 32, 8), last = little(entry.data() + 40, 8);
        entries.push_back({static_cast<int>(i + 1), first, last >= first ? last - first + 1 : 0});
    }
    return entries;
}

// Opens the file systems of a table The Sleuth Kit refused, entry by entry: those that lie inside
// the image are read, the others named as problems. Partitions are numbered as The Sleuth Kit
// numbers a table it reads: in the order of where they start.
void openTableEntries(Handles& handles, const std::string& path, bool* recognised) {
    std::string scheme;
    std::vector<TableEntry> entries = readTable(handles.image, &scheme, &handles.partitionProblems, path);
    if (entries.empty()) return;
    *recognised = true;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TableEntry& a, const TableEntry& b) { return a.start < b.start; });
    const std::uint64_t sectors = static_cast<std::uint64_t>(handles.image->size) / 512;
    int number = 0;
    for (const TableEntry& entry : entries) {
        ++number;
        const std::string where =
            format(tr("%s: partition %s (%s table entry %s, sector %s)"),
                   {path, std::to_string(number), scheme, std::to_string(entry.index), std::to_string(entry.start)});
        if (entry.start >= sectors) {
            handles.partitionProblems.push_back(
                format(tr("%s: starts past the image's end (%s sectors)"), {where, std::to_string(sectors)}));
            continue;
        }
        if (entry.length > sectors - entry.start)
            handles.partitionProblems.push_back(
                format(tr("%s: reaches past the image's end (%s sectors)"), {where, std::to_string(sectors)}));
        TSK_FS_INFO* fs = tsk_fs_open_img(handles.image, static_cast<TSK_OFF_T>(entry.start * 512), TSK_FS_TYPE_DETECT);
        if (fs)
            handles.fileSystems.push_back({Volume{number, describe(fs, entry.start), entry.start}, fs});
        else
            handles.partitionProblems.push_back(
                format(tr("%s: no file system that can be read (%s)"), {where, tskError()}));
    }
}

// Whether a DOS table holds nothing but a GPT's protective entry (type 0xEE).
bool protectiveOnly(const TSK_VS_INFO* table) {
    bool protective = false;
    for (TSK_PNUM_T i = 0; i < table->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(table, i);
        if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
        if (!part->desc || !std::strstr(part->desc, "(0xee)")) return false;
        protective = true;
    }
    return protective;
}

// Problems that make any read of the image suspect: missing or cut pieces, a file system longer
// than the image, a last sector that cannot be read.
void checkImage(Handles& handles, const std::string& path) {
    TSK_IMG_INFO* image = handles.image;
    if (image->itype == TSK_IMG_TYPE_RAW) checkSplitPieces(image, &handles.imageProblems);
    if (image->itype == TSK_IMG_TYPE_EWF_EWF) checkEwfSegments(image, &handles.imageProblems);
    for (const auto& [volume, fs] : handles.fileSystems) {
        if (fs->last_block <= fs->last_block_act) continue;
        const std::string which =
            volume.partition > 0 ? format(tr("%s: partition %s"), {path, std::to_string(volume.partition)}) : path;
        handles.imageProblems.push_back(format(
            tr("%s: the file system (%s) holds %s blocks, but the image ends after %s of them: a piece is "
               "missing or the image was cut short"),
            {which, volume.description, std::to_string(fs->last_block + 1), std::to_string(fs->last_block_act + 1)}));
    }
    if (!handles.imageProblems.empty() || image->size < 512) return;
    char last[512];
    if (tsk_img_read(image, image->size - 512, last, sizeof last) != static_cast<ssize_t>(sizeof last))
        handles.imageProblems.push_back(
            format(tr("%s: the image's last sector cannot be read (%s): a piece is missing or cut short"),
                   {path, tskError()}));
    tsk_error_reset();
}

}  // namespace

std::unique_ptr<Container> openDiskImage(const std::string& path, bool* recognised, std::string* error,
                                         std::optional<std::uint64_t> offsetSector) {
    *recognised = false;
    auto handles = std::make_shared<Handles>();
    tsk_error_reset();
    // Decision: the image is opened through The Sleuth Kit's own reader, which opens its files
    // read-only; segments of a split image (.001, .002 ...) and the formats of evidence files
    // (E01 and the others the Debian build knows) are found by it.
    handles->image = tsk_img_open_utf8_sing(path.c_str(), imageType(path), 0);
    if (!handles->image) {
        if (error) *error = path + ": " + tskError();
        return nullptr;
    }
    // An evidence file in a format of its own is one even where no file system in it is known.
    if (handles->image->itype != TSK_IMG_TYPE_RAW) *recognised = true;
    if (offsetSector) {
        // Named by where it starts: no table is read.
        *recognised = true;
        const std::uint64_t sector = *offsetSector;
        TSK_FS_INFO* fs =
            sector <= static_cast<std::uint64_t>(handles->image->size) / 512
                ? tsk_fs_open_img(handles->image, static_cast<TSK_OFF_T>(sector * 512), TSK_FS_TYPE_DETECT)
                : nullptr;
        if (!fs) {
            const std::string reason = sector <= static_cast<std::uint64_t>(handles->image->size) / 512
                                           ? tskError()
                                           : std::string(tr("past the image's end"));
            if (error)
                *error = format(tr("%s: no file system that can be read at sector %s (%s)"),
                                {path, std::to_string(sector), reason});
            return nullptr;
        }
        handles->fileSystems.push_back({Volume{0, describe(fs, sector), sector}, fs});
    } else if ((handles->table = tsk_vs_open(handles->image, 0, TSK_VS_TYPE_DETECT)) &&
               handles->table->vstype == TSK_VS_TYPE_DOS && protectiveOnly(handles->table)) {
        // Decision: a GPT that The Sleuth Kit refused leaves it the protective DOS entry alone;
        // the GPT's entries are read here instead.
        tsk_vs_close(handles->table);
        handles->table = nullptr;
        tsk_error_reset();
        openTableEntries(*handles, path, recognised);
    } else if (handles->table) {
        *recognised = true;
        int number = 0;
        const std::uint64_t sectors = static_cast<std::uint64_t>(handles->image->size) / 512;
        for (TSK_PNUM_T i = 0; i < handles->table->part_count; ++i) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(handles->table, i);
            if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            ++number;
            const std::string where =
                format(tr("%s: partition %s (%s, sector %s)"),
                       {path, std::to_string(number), part->desc ? part->desc : "", std::to_string(part->start)});
            if (part->start + part->len > sectors)
                handles->partitionProblems.push_back(
                    format(tr("%s: reaches past the image's end (%s sectors)"), {where, std::to_string(sectors)}));
            TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
            if (fs)
                handles->fileSystems.push_back({Volume{number, describe(fs, part->start), part->start}, fs});
            else
                handles->partitionProblems.push_back(
                    format(tr("%s: no file system that can be read (%s)"), {where, tskError()}));
        }
        tsk_error_reset();
    } else {
        tsk_error_reset();
        TSK_FS_INFO* fs = tsk_fs_open_img(handles->image, 0, TSK_FS_TYPE_DETECT);
        if (fs) handles->fileSystems.push_back({Volume{0, describe(fs, 0), 0}, fs});
        // Decision: a table The Sleuth Kit refuses whole (an entry past the image's end, a GPT
        // header claiming more entries than there can be) is read entry by entry here.
        else
            openTableEntries(*handles, path, recognised);
    }
    if (handles->fileSystems.empty()) {
        const std::string reason =
            !handles->partitionProblems.empty() ? handles->partitionProblems.front() : tskError();
        if (error)
            *error = *recognised
                         ? (handles->partitionProblems.empty()
                                ? format(tr("%s: no file system in it can be read (%s)"), {path, reason})
                                : format(tr("%s: no file system in it can be read; %s"), {path, reason}))
                         : format(tr("%s: neither a disk image with a known file system nor an archive"), {path});
        return nullptr;
    }
    checkImage(*handles, path);
    *recognised = true;
    if (handles->image->itype == TSK_IMG_TYPE_RAW && handles->image->num_img == 1) {
        // Decision: a raw image that is a regular file is opened once more, read-only, for the
        // files whose blocks can be read from it directly; a device or one in pieces is read
        // through The Sleuth Kit alone.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
            handles->raw = cfb::makeFileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size));
    }
    return std::make_unique<DiskImage>(path, std::move(handles));
}

}  // namespace varnel::source
