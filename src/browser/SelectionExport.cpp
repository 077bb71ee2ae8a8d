// SPDX-License-Identifier: GPL-3.0-or-later
// The selection's export: files and folders made relative to their parent folder's descriptor.
#include "browser/SelectionExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "export/ExportNaming.h"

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

// As OutputFile::commit: success only once the data is on the disk and the file closed.
bool syncAndClose(UniqueFd& file, const std::string& path, std::string* error) {
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) {
        *error = errnoMessage(path, errno);
        return false;
    }
    if (::close(file.release()) != 0 && errno != EINTR) {
        *error = errnoMessage(path, errno);
        return false;
    }
    return true;
}

}  // namespace

class SelectionExport::Run {
public:
    explicit Run(SelectionExport& owner) : owner_(owner) {}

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
    bool element(const cfb::CompoundFile& file, std::uint32_t id, int folder, const std::string& folderPath,
                 ExportNames& names) {
        const cfb::DirEntry* e = file.entry(id);
        if (!e) return true;
        const bool root = id == cfb::CompoundFile::kRootId;
        const std::string wanted = root ? baseName(file.label()) : std::string(e->name);
        if (e->type == cfb::kTypeStream) {
            std::string name;
            int fd = -1;
            do {
                name = freeName(folder, names, wanted);
                fd = ::openat(folder, name.c_str(), kNewFileFlags, 0644);
            } while (fd < 0 && errno == EEXIST);  // made by someone else meanwhile: the next name
            const std::string target = folderPath + "/" + name;
            if (fd < 0) return fail(errnoMessage(target, errno));
            UniqueFd out(fd);
            if (!copy(file, id, out.get(), target)) {
                out = UniqueFd();
                if (tally.cancelled) ::unlinkat(folder, name.c_str(), 0);
                return false;
            }
            std::string error;
            if (!syncAndClose(out, target, &error)) return fail(error);
            return written();
        }
        if (e->type != cfb::kTypeStorage && !root) {
            tally.problems.push_back(file.label() + ": " + file.pathOf(id) + ": an element of unknown type " +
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
            tally.problems.push_back(file.label() + (root ? "" : ": " + file.pathOf(id)) + ": " + problem);
        ExportNames inner;
        for (std::uint32_t child : file.children(id))
            if (!element(file, child, sub.get(), path, inner)) return false;
        report();
        return true;
    }

    // Copies a stream into fd in pieces. False when a write failed (writeError) or the run was
    // cancelled (cancelled); the caller then drops the unfinished file.
    bool copy(const cfb::CompoundFile& file, std::uint32_t id, int fd, const std::string& target) {
        auto reader = file.openStream(id);
        // Decision: a chain that reaches sectors an earlier stream of this run used is cut there,
        // as in the database export, so that a crafted file cannot write far more than it holds.
        if (claims_) claims_->claim(id, *reader);
        const std::uint64_t size = reader->size();
        std::uint64_t done = 0;
        while (done < size) {
            if (owner_.cancel_) {
                tally.cancelled = true;
                return false;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - done));
            int writeErrno = 0;
            const std::size_t got = reader->copyTo(fd, want, &writeErrno);
            done += got;
            tally.bytesDone += got;
            if (writeErrno != 0) return fail(errnoMessage(target, writeErrno));
            if (got < want) {
                // Decision: a damaged stream keeps the bytes before the damage, like the database export.
                const std::string why = reader->problem().empty()
                                            ? "the file could not be read beyond byte " + std::to_string(done)
                                            : reader->problem();
                tally.problems.push_back(file.label() + ": " + file.pathOf(id) + ": " + why);
                tally.bytesDone += size - done;
                break;
            }
            report();
        }
        return true;
    }

    // Counts a finished file. A cancel asked for during its last piece keeps it and ends the run.
    bool written() {
        ++tally.filesWritten;
        report();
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

    // A fresh record of used sectors for each selected element: two selected elements may hold
    // the same stream (a storage and the whole file), which is no damage.
    void startItem(const std::shared_ptr<const cfb::CompoundFile>& file) { claims_.emplace(file); }

private:
    // The element's name escaped ("/", ".", ".." and "" cannot be taken as a path), then the first
    // of it and its ~N forms that neither this run nor the folder has.
    std::string freeName(int folder, ExportNames& names, const std::string& wanted) {
        const std::string base = exportFileName(wanted);
        std::string name = names.claim(base);
        while (existsIn(folder, name)) name = names.claim(base);
        return name;
    }

    SelectionExport& owner_;
    std::optional<cfb::SectorClaims> claims_;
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
        run.startItem(item.file);
        if (!run.element(*item.file, item.id, top.get(), folder, names)) break;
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
    OutputFile out;
    std::string error;
    if (!out.open(path, &error, 0644)) {
        run.fail(error);
        return run.tally;
    }
    run.report();
    if (!run.copy(*item.file, item.id, out.fd(), path)) {
        out = OutputFile();
        if (run.tally.cancelled) ::unlink(path.c_str());
        return run.tally;
    }
    if (!out.commit(&error)) {
        run.fail(error);
        return run.tally;
    }
    run.written();
    return run.tally;
}

}  // namespace varnel::browser
