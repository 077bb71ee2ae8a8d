// SPDX-License-Identifier: GPL-3.0-or-later
// The export of chosen elements: the export's walk and copy, into folders made through its naming.
#include "export/SelectionExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/TargetFolder.h"
#include "export/ExportNaming.h"
#include "export/ExportWalk.h"
#include "export/StreamCopy.h"
#include "storage/E_StgStr.h"

namespace varnel {
namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

class SelectionExport::Run {
public:
    explicit Run(SelectionExport& owner) : owner_(owner) { report.started = true; }

    ExportReport report;
    ExportProgress progress;

    // Where the elements of one storage (or the chosen ones) go.
    struct Place {
        TargetFolder folder;
        std::shared_ptr<ExportNames> names;  // made when the folder is
        std::vector<std::string> planned;    // each listed element's planned name, in listing order
        std::size_t next = 0;                // the next listed element's
        TargetFolder* parent = nullptr;      // the folder that holds `folder`, and its name there
        std::string name;
    };

    void countBytes(const cfb::CompoundFile& file, std::uint32_t id) {
        const cfb::DirEntry* e = file.entry(id);
        if (!e) return;
        if (e->type == cfb::kTypeStream) {
            ++progress.streamsTotal;
            progress.bytesTotal += e->size;
            return;
        }
        for (std::uint32_t child : file.children(id)) countBytes(file, child);
    }

    // The names of one folder: each element's escaped name (exportFileName), same names resolved
    // as the database export's tree layout does (planFileNames), every planned name reserved.
    static void planNames(const std::vector<std::string>& wanted, Place& place) {
        std::vector<std::string> escaped;
        escaped.reserve(wanted.size());
        for (const std::string& name : wanted) escaped.push_back(exportFileName(name));
        place.planned = planFileNames(escaped);
        place.names = std::make_shared<ExportNames>();
        if (place.folder.caseInsensitive()) place.names->foldCase();
        for (const std::string& name : place.planned) place.names->reserve(name);
    }

    // Exports one element into place.folder under its planned name or the nearest free one: a
    // stream is written at once; a storage's folder is made and `child`, `inner` readied for its
    // walk. Stop when the run must end (a write failed, or cancelled).
    WalkOn exportElement(const std::shared_ptr<const cfb::CompoundFile>& file, std::uint32_t id, Place& place,
                         const std::string& planned, TStructuredStorage& child, Place& inner) {
        const cfb::DirEntry* e = file->entry(id);
        if (!e) return WalkOn::Next;
        if (owner_.cancel_) {
            report.cancelled = true;
            return WalkOn::Stop;
        }
        const bool root = id == cfb::CompoundFile::kRootId;
        if (e->type == cfb::kTypeStream) return exportStream(*file, id, place, planned) ? WalkOn::Next : WalkOn::Stop;
        if (e->type != cfb::kTypeStorage && !root) {
            report.problems.push_back(format(tr("%s: %s: an element of unknown type %s is left out"),
                                             {file->label(), file->pathOf(id), std::to_string(e->type)}));
            return WalkOn::Next;
        }
        if (!placeName(
                place, planned,
                [&](const std::string& n, std::string* error) {
                    return place.folder.makeFolder(n, &inner.folder, error);
                },
                &inner.name))
            return WalkOn::Stop;
        ++report.foldersMade;
        inner.parent = &place.folder;
        const std::string& problem = file->listingProblem(id);
        if (!problem.empty())
            report.problems.push_back(file->label() + (root ? "" : ": " + file->pathOf(id)) + ": " + problem);
        std::vector<std::string> wanted;
        for (std::uint32_t c : file->children(id)) wanted.emplace_back(file->entry(c)->name);
        planNames(wanted, inner);
        child.Storage = std::make_shared<StorageNode>(StorageNode{file, id, {}});
        return WalkOn::Descend;
    }

    // The walk's visitor (walkStorage) over a chosen storage.
    bool stopped() const { return report.cancelled || !report.writeError.empty(); }
    // The listing's problem is reported when the storage's folder is made.
    void listingFailed(TStructuredStorage&) {}
    WalkOn element(TStructuredStorage& level, const TStatStg& element, Place& place, TStructuredStorage& child,
                   Place& inner) {
        const std::string& planned = place.planned[place.next++];
        return exportElement(level.Storage->file, element.id, place, planned, child, inner);
    }
    void leave(const TStatStg& element, TStructuredStorage& child, Place& inner) {
        if (stopped()) {
            // Decision: a folder this run made and a cancel left empty goes; one that holds
            // finished files stays.
            if (report.cancelled) ::unlinkat(inner.parent->fd(), inner.name.c_str(), AT_REMOVEDIR);
            return;
        }
        // As the tree layout does: the folder gets the storage's time once it is written.
        setFolderTime(inner.folder, child.Storage->file->entry(element.id)->modifiedTime);
        notify();
    }

    // Writes a stream into place.folder. False when the run must end.
    bool exportStream(const cfb::CompoundFile& file, std::uint32_t id, Place& place, const std::string& planned) {
        UniqueFd fd;
        std::string name;
        if (!placeName(
                place, planned,
                [&](const std::string& n, std::string* error) { return place.folder.create(n, &fd, error); }, &name))
            return false;
        const std::string path = place.folder.path() + "/" + name;
        CopyJob job;
        job.file.adopt(std::move(fd), path);
        if (!copy(file, id, job, path)) {
            job.file = OutputFile();
            // Decision: the file of a stream cancelled midway is removed; finished files stay.
            if (report.cancelled) removeUnfinished(place.folder.fd(), name, path);
            return false;
        }
        return written(job);
    }

    // The name an element's export goes under in place.folder; false when the run must end.
    bool placeName(Place& place, const std::string& planned, const MakeOnTarget& make, std::string* name) {
        TargetName placed;
        std::string error;
        if (!placeOnTarget(place.folder, *place.names, planned, make, &placed, &error)) return fail(error);
        if (placed.renamed) ++report.renamedOnTarget;
        if (placed.escaped) ++report.escapedNames;
        *name = placed.name;
        return true;
    }

    // Copies a stream into the job's file with the export's copy, committed and synced. False
    // when a write failed (writeError) or the run was cancelled (cancelled); the caller then
    // drops the unfinished file.
    bool copy(const cfb::CompoundFile& file, std::uint32_t id, CopyJob& job, const std::string& target) {
        job.stream = std::make_shared<StreamNode>();
        job.stream->reader = file.openStream(id);
        cfb::StreamReader& reader = *job.stream->reader;
        // Decision: a chain that reaches sectors an earlier stream of this run used is cut there,
        // as in the database export, so that a crafted file cannot write far more than it holds.
        if (claims_) claims_->claim(id, reader);
        const std::uint64_t size = reader.size();
        const std::uint64_t base = progress.bytesDone;
        job.sync = OutputFile::Sync::Now;
        copyJob(
            job, false, buffer_, copied_,
            [&] {
                progress.bytesDone = base + job.record.size;
                notify();
            },
            owner_.cancel_);
        const std::uint64_t done = job.record.size;
        progress.bytesDone = base + done;
        report.bytesWritten += done;
        if (job.stopped) {
            report.cancelled = true;
            return false;
        }
        if (job.writeErrno != 0) return fail(errnoMessage(target, job.writeErrno));
        if (done < size) {
            // Decision: a damaged stream keeps the bytes before the damage, like the database export.
            const std::string why = reader.problem().empty() ? format(tr("the file could not be read beyond byte %s"),
                                                                      {std::to_string(done)})
                                                             : reader.problem();
            report.problems.push_back(file.label() + ": " + file.pathOf(id) + ": " + why);
            progress.bytesDone += size - done;
        }
        if (!job.commitError.empty()) return fail(job.commitError);
        return true;
    }

    // Counts a finished file. A cancel asked for during its last piece keeps it; the run ends
    // before the next element.
    bool written(const CopyJob&) {
        ++report.streamsWritten;
        ++progress.streamsDone;
        notify();
        return true;
    }

    // Removes the file of a stream cancelled midway (`at` relative to dirFd) and says so; a file
    // that cannot be removed is reported instead.
    void removeUnfinished(int dirFd, const std::string& at, const std::string& path) {
        if (::unlinkat(dirFd, at.c_str(), 0) == 0)
            report.removedFile = path;
        else
            report.problems.push_back(
                format(tr("%s (the unfinished file could not be removed)"), {errnoMessage(path, errno)}));
    }

    bool fail(std::string message) {
        report.writeError = std::move(message);
        return false;
    }

    void notify() {
        if (owner_.onProgress) owner_.onProgress(progress);
    }

    // A fresh record of used sectors for each chosen element: two chosen elements may hold the
    // same stream (a storage and the whole file), which is no damage.
    void startItem(const std::shared_ptr<const cfb::CompoundFile>& file) { claims_.emplace(file); }

private:
    SelectionExport& owner_;
    std::optional<cfb::SectorClaims> claims_;
    PieceBuffer buffer_;                    // unused: the copy is not hashed
    std::atomic<std::uint64_t> copied_{0};  // the copy's count, kept in progress instead
};

std::string SelectionExport::outOfMemoryText(const std::string& target) {
    return format(tr("out of memory: the export stopped while writing to %s"), {target});
}

ExportReport SelectionExport::toFolder(const std::vector<ExportItem>& items, const std::string& folder) {
    Run run(*this);
    run.report.targetDirectory = folder;
    // The folder the user chose, as chosen (a link there is the user's own); nothing in it that
    // was there before is written into or taken.
    Run::Place top;
    std::string error;
    if (!top.folder.openFollowing(folder, &error)) {
        run.fail(error);
        return run.report;
    }
    top.folder.keepExisting();
    std::vector<const ExportItem*> exported;
    std::vector<std::string> wanted;
    for (const ExportItem& item : items) {
        const cfb::DirEntry* e = item.file->entry(item.id);
        if (!e) continue;
        exported.push_back(&item);
        wanted.push_back(item.id == cfb::CompoundFile::kRootId ? baseName(item.file->label()) : std::string(e->name));
        run.countBytes(*item.file, item.id);
    }
    run.report.streamsTotal = run.progress.streamsTotal;
    run.notify();
    Run::planNames(wanted, top);
    for (std::size_t i = 0; i < exported.size(); ++i) {
        const ExportItem& item = *exported[i];
        run.startItem(item.file);
        TStructuredStorage child;
        Run::Place inner;
        if (run.exportElement(item.file, item.id, top, top.planned[i], child, inner) == WalkOn::Descend) {
            walkStorage(child, run, inner);
            TStatStg element;
            element.id = item.id;
            run.leave(element, child, inner);
        }
        if (run.stopped()) break;
    }
    return run.report;
}

ExportReport SelectionExport::streamToFile(const ExportItem& item, const std::string& path) {
    Run run(*this);
    run.report.targetDirectory = path;
    const cfb::DirEntry* e = item.file->entry(item.id);
    if (!e || e->type != cfb::kTypeStream) {
        run.fail(format(tr("%s: directory entry %s is not a stream"), {item.file->label(), std::to_string(item.id)}));
        return run.report;
    }
    run.countBytes(*item.file, item.id);
    run.report.streamsTotal = run.progress.streamsTotal;
    CopyJob job;
    std::string error;
    if (!job.file.open(path, &error, 0644)) {
        run.fail(error);
        return run.report;
    }
    run.notify();
    if (!run.copy(*item.file, item.id, job, path)) {
        job.file = OutputFile();
        if (run.report.cancelled) run.removeUnfinished(AT_FDCWD, path, path);
        return run.report;
    }
    run.written(job);
    return run.report;
}

}  // namespace varnel
