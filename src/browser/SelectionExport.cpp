// SPDX-License-Identifier: GPL-3.0-or-later
// The selection's export: files and folders made through the export's target folders and naming.
#include "browser/SelectionExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/TargetFolder.h"
#include "export/ExportNaming.h"

namespace varnel::browser {
namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

    // The names of one folder: each element's escaped name (exportFileName), same names resolved
    // as the database export's tree layout does (planFileNames), every planned name reserved.
    static std::vector<std::string> planNames(const std::vector<std::string>& wanted, const TargetFolder& folder,
                                              ExportNames& names) {
        std::vector<std::string> escaped;
        escaped.reserve(wanted.size());
        for (const std::string& name : wanted) escaped.push_back(exportFileName(name));
        std::vector<std::string> planned = planFileNames(escaped);
        if (folder.caseInsensitive()) names.foldCase();
        for (const std::string& name : planned) names.reserve(name);
        return planned;
    }

    // The name an element's export goes under in `folder`; false when the run must end.
    bool place(TargetFolder& folder, ExportNames& names, const std::string& planned, const MakeOnTarget& make,
               std::string* name) {
        TargetName placed;
        std::string error;
        if (!placeOnTarget(folder, names, planned, make, &placed, &error)) return fail(error);
        if (placed.renamed) ++tally.renamed;
        if (placed.escaped) ++tally.escapedNames;
        *name = placed.name;
        return true;
    }

    // Exports one element into `folder` under its planned name or the nearest free one. False
    // when the run must end (a write failed, or cancelled).
    bool element(const cfb::CompoundFile& file, std::uint32_t id, TargetFolder& folder, ExportNames& names,
                 const std::string& planned) {
        const cfb::DirEntry* e = file.entry(id);
        if (!e) return true;
        if (owner_.cancel_) {
            tally.cancelled = true;
            return false;
        }
        const bool root = id == cfb::CompoundFile::kRootId;
        if (e->type == cfb::kTypeStream) {
            UniqueFd fd;
            std::string name;
            if (!place(
                    folder, names, planned,
                    [&](const std::string& n, std::string* error) { return folder.create(n, &fd, error); }, &name))
                return false;
            OutputFile out;
            out.adopt(std::move(fd), folder.path() + "/" + name);
            if (!copy(file, id, out.fd(), out.path())) {
                out = OutputFile();
                // Decision: the file of a stream cancelled midway is removed; finished files stay.
                if (tally.cancelled) removeUnfinished(folder.fd(), name, folder.path() + "/" + name);
                return false;
            }
            std::string error;
            if (!out.commit(&error)) return fail(error);
            return written();
        }
        if (e->type != cfb::kTypeStorage && !root) {
            tally.problems.push_back(file.label() + ": " + file.pathOf(id) + ": an element of unknown type " +
                                     std::to_string(e->type) + " is left out");
            return true;
        }
        TargetFolder sub;
        std::string name;
        if (!place(
                folder, names, planned,
                [&](const std::string& n, std::string* error) { return folder.makeFolder(n, &sub, error); }, &name))
            return false;
        ++tally.foldersMade;
        const std::string& problem = file.listingProblem(id);
        if (!problem.empty())
            tally.problems.push_back(file.label() + (root ? "" : ": " + file.pathOf(id)) + ": " + problem);
        std::vector<std::uint32_t> children;
        std::vector<std::string> wanted;
        for (std::uint32_t child : file.children(id)) {
            children.push_back(child);
            wanted.emplace_back(file.entry(child)->name);
        }
        ExportNames inner;
        const std::vector<std::string> plannedNames = planNames(wanted, sub, inner);
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (element(file, children[i], sub, inner, plannedNames[i])) continue;
            // Decision: a folder this run made and a cancel left empty goes; one that holds
            // finished files stays.
            if (tally.cancelled) ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR);
            return false;
        }
        // As the tree layout does: the folder gets the storage's time once it is written.
        setFolderTime(sub, e->modifiedTime);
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

    // Counts a finished file. A cancel asked for during its last piece keeps it; the run ends
    // before the next element.
    bool written() {
        ++tally.filesWritten;
        report();
        return true;
    }

    // Removes the file of a stream cancelled midway (`at` relative to dirFd) and says so; a file
    // that cannot be removed is reported instead.
    void removeUnfinished(int dirFd, const std::string& at, const std::string& path) {
        if (::unlinkat(dirFd, at.c_str(), 0) == 0)
            tally.removedFile = path;
        else
            tally.problems.push_back(errnoMessage(path, errno) + " (the unfinished file could not be removed)");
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
    SelectionExport& owner_;
    std::optional<cfb::SectorClaims> claims_;
};

ExportTally SelectionExport::toFolder(const std::vector<ExportItem>& items, const std::string& folder) {
    Run run(*this);
    // The folder the user chose, as chosen (a link there is the user's own); nothing in it that
    // was there before is written into or taken.
    TargetFolder top;
    std::string error;
    if (!top.openFollowing(folder, &error)) {
        run.fail(error);
        return run.tally;
    }
    top.keepExisting();
    std::vector<const ExportItem*> exported;
    std::vector<std::string> wanted;
    for (const ExportItem& item : items) {
        const cfb::DirEntry* e = item.file->entry(item.id);
        if (!e) continue;
        exported.push_back(&item);
        wanted.push_back(item.id == cfb::CompoundFile::kRootId ? baseName(item.file->label()) : std::string(e->name));
        run.countBytes(*item.file, item.id);
    }
    run.report();
    ExportNames names;
    const std::vector<std::string> planned = Run::planNames(wanted, top, names);
    for (std::size_t i = 0; i < exported.size(); ++i) {
        run.startItem(exported[i]->file);
        if (!run.element(*exported[i]->file, exported[i]->id, top, names, planned[i])) break;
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
        if (run.tally.cancelled) run.removeUnfinished(AT_FDCWD, path, path);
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
