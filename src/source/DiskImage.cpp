// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images and evidence files through The Sleuth Kit: partitions, file systems, files by path or inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "source/Container.h"

namespace varnel::source {
namespace {

// The Sleuth Kit's last error on this thread, without its trailing newline.
std::string tskError() {
    const char* text = tsk_error_get();
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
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
                std::vector<Extent> extents)
        : handles_(std::move(handles)),
          file_(file),
          size_(size),
          label_(std::move(label)),
          extents_(std::move(extents)) {}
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
            if (r == 0) break;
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
        }
        return std::make_unique<FileInImage>(handles_, file, size, label,
                                             extentsOf(*handles_, fs, file, size, allocated));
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

}  // namespace

std::unique_ptr<Container> openDiskImage(const std::string& path, bool* recognised, std::string* error) {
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
    handles->table = tsk_vs_open(handles->image, 0, TSK_VS_TYPE_DETECT);
    if (handles->table) {
        *recognised = true;
        int number = 0;
        for (TSK_PNUM_T i = 0; i < handles->table->part_count; ++i) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(handles->table, i);
            if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            ++number;
            TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
            if (fs) handles->fileSystems.push_back({Volume{number, describe(fs, part->start), part->start}, fs});
        }
        tsk_error_reset();
    } else {
        tsk_error_reset();
        TSK_FS_INFO* fs = tsk_fs_open_img(handles->image, 0, TSK_FS_TYPE_DETECT);
        if (fs) handles->fileSystems.push_back({Volume{0, describe(fs, 0), 0}, fs});
    }
    if (handles->fileSystems.empty()) {
        const std::string reason = tskError();
        if (error)
            *error = *recognised
                         ? format(tr("%s: no file system in it can be read (%s)"), {path, reason})
                         : format(tr("%s: neither a disk image with a known file system nor an archive"), {path});
        return nullptr;
    }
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
