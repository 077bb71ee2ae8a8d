// SPDX-License-Identifier: GPL-3.0-or-later
// The selection's export: files and folders made relative to their parent folder's descriptor.
#include "browser/SelectionExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/FileIo.h"
#include "storage/Export.h"

namespace varnel::browser {
namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool existsIn(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

class SelectionExport::Run {
public:
    Run(SelectionExport& owner) : owner_(owner) {}

    ExportTally tally;

    void countBytes(const cfb::CompoundFile& file, std::uint32_t id) {
        const cfb::DirEntry* e = file.entry(id);
        if (!e) return;
        if (e->type == cfb::kTypeStream) {
            tally.bytesTotal += e->size;
            return;
        }
        for (std::uint32_t child : file.children(id)) countBytes(file, child);
    }

    // Exports one element into `folder` (shown as folderPath) under a name not yet taken there.
    // False when the run must end (a write failed, or cancelled).
    bool element(const cfb::CompoundFile& file, std::uint32_t id, const std::string& elementPath, int folder,
                 const std::string& folderPath, ExportNames& names) {
        const cfb::DirEntry* e = file.entry(id);
        if (!e) return true;
        const bool root = id == cfb::CompoundFile::kRootId;
        const std::string wanted = root ? baseName(file.label()) : e->name;
        if (e->type == cfb::kTypeStream) {
            for (;;) {
                const std::string name = freeName(folder, names, wanted);
                const std::string target = folderPath + "/" + name;
                int fd = ::openat(folder, name.c_str(), kNewFileFlags, 0644);
                if (fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile
                if (fd < 0) return fail(errnoMessage(target, errno));
                UniqueFd out(fd);
                return stream(file, id, elementPath, out, target,
                              [folder, name] { ::unlinkat(folder, name.c_str(), 0); });
            }
        }
        if (e->type != cfb::kTypeStorage && !root) {
            tally.problems.push_back(file.label() + ": " + elementPath + ": an element of unknown type " +
                                     std::to_string(e->type) + " is left out");
            return true;
        }
        std::string name;
        for (;;) {
            name = freeName(folder, names, wanted);
            if (::mkdirat(folder, name.c_str(), 0755) == 0) break;
            if (errno != EEXIST) return fail(errnoMessage(folderPath + "/" + name, errno));
        }
        ++tally.foldersMade;
        const std::string path = folderPath + "/" + name;
        int fd = ::openat(folder, name.c_str(), kFolderFlags);
        if (fd < 0) return fail(errnoMessage(path, errno));
        UniqueFd sub(fd);
        const std::string& problem = file.listingProblem(id);
        if (!problem.empty())
            tally.problems.push_back(file.label() + (elementPath.empty() ? "" : ": " + elementPath) + ": " + problem);
        ExportNames inner;
        for (std::uint32_t child : file.children(id)) {
            const std::string childPath =
                elementPath.empty() ? file.entry(child)->name : elementPath + "/" + file.entry(child)->name;
            if (!element(file, child, childPath, sub.get(), path, inner)) return false;
        }
        report();
        return true;
    }

    // Copies a stream to an open file in pieces. `discard` removes the file of a cancelled stream.
    template <typename Discard>
    bool stream(const cfb::CompoundFile& file, std::uint32_t id, const std::string& elementPath, UniqueFd& out,
                const std::string& target, Discard discard) {
        auto reader = file.openStream(id);
        const std::uint64_t size = reader->size();
        std::uint64_t done = 0;
        while (done < size) {
            if (owner_.cancel_) {
                out = UniqueFd();
                discard();
                tally.cancelled = true;
                return false;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - done));
            int writeErrno = 0;
            const std::size_t got = reader->copyTo(out.get(), want, &writeErrno);
            done += got;
            tally.bytesDone += got;
            if (writeErrno != 0) return fail(errnoMessage(target, writeErrno));
            if (got < want) {
                // Decision: a damaged stream keeps the bytes before the damage, like the database export.
                const std::string why = reader->problem().empty()
                                            ? "the file could not be read beyond byte " + std::to_string(done)
                                            : reader->problem();
                tally.problems.push_back(file.label() + ": " + elementPath + ": " + why);
                tally.bytesDone += size - done;
                break;
            }
            report();
        }
        if (::close(out.release()) != 0 && errno != EINTR) return fail(errnoMessage(target, errno));
        ++tally.filesWritten;
        report();
        // A cancel asked for during the last piece keeps the complete file and ends the run.
        if (owner_.cancel_) tally.cancelled = true;
        return !tally.cancelled;
    }

    bool fail(std::string message) {
        tally.writeError = std::move(message);
        return false;
    }

    void report() {
        if (owner_.onProgress) owner_.onProgress(tally);
    }

private:
    std::string freeName(int folder, ExportNames& names, const std::string& wanted) {
        std::string name = names.claim(wanted);
        while (existsIn(folder, name)) name = names.claim(wanted);
        return name;
    }

    SelectionExport& owner_;
};

ExportTally SelectionExport::toFolder(const std::vector<ExportItem>& items, const std::string& folder) {
    Run run(*this);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        run.fail(errnoMessage(folder, errno));
        return run.tally;
    }
    UniqueFd top(fd);
    for (const ExportItem& item : items) run.countBytes(*item.file, item.id);
    run.report();
    ExportNames names;
    for (const ExportItem& item : items) {
        const cfb::DirEntry* e = item.file->entry(item.id);
        if (!e) continue;
        if (!run.element(*item.file, item.id, item.id == cfb::CompoundFile::kRootId ? "" : e->name, top.get(), folder,
                         names))
            break;
    }
    return run.tally;
}

ExportTally SelectionExport::streamToFile(const ExportItem& item, const std::string& path) {
    Run run(*this);
    const cfb::DirEntry* e = item.file->entry(item.id);
    if (!e || e->type != cfb::kTypeStream) {
        run.fail(item.file->label() + ": directory entry " + std::to_string(item.id) + " is not a stream");
        return run.tally;
    }
    run.countBytes(*item.file, item.id);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int err = errno;
        run.fail(err == ELOOP ? path + ": a symbolic link stands in its place" : errnoMessage(path, err));
        return run.tally;
    }
    UniqueFd out(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        run.fail(path + ": not a regular file");
        return run.tally;
    }
    run.report();
    run.stream(*item.file, item.id, e->name, out, path, [&path] { ::unlink(path.c_str()); });
    return run.tally;
}

}  // namespace varnel::browser
