// SPDX-License-Identifier: GPL-3.0-or-later
// The export's second pass: each stream of the databases written under its planned name.
// Used by ExportRun.cpp only.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/Catalogue.h"
#include "common/Paths.h"
#include "common/TargetFolder.h"
#include "common/Text.h"
#include "export/CopyQueue.h"
#include "export/ExportNaming.h"
#include "export/ExportPlan.h"
#include "export/ExportRun.h"
#include "export/ExportWalk.h"
#include "export/StreamCopy.h"
#include "storage/E_StgStr.h"
#include "storage/Integrity.h"

namespace varnel {

// The second pass: each stream of the databases exported under its planned name.
class ExportRun::Walker {
public:
    Walker(ExportRun& run, ExportReport& report, TargetFolder& target,
           std::unordered_map<std::uint64_t, std::string> names,
           std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces)
        : run_(run),
          report_(report),
          target_(&target, [](TargetFolder*) {}),
          names_(std::move(names)),
          spaces_(std::move(spaces)) {
        fileSystems.note(target);
        // Decision: where no thread can be started (a limit on processes or address space), the
        // run copies each stream itself.
        if (run_.copyThreads > 0) try {
                copies_ = std::make_unique<CopyQueue>(run_.copyThreads, run_.hashFiles);
            } catch (const std::system_error&) {
                copies_.reset();
            }
        // Decision: a file handed over stays open until it is copied, so the files held (the
        // batches queued and the one being filled) are at most a quarter of the descriptors the
        // process may open, and 320 at most.
        struct rlimit limit {};
        std::size_t allowed = 320;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            allowed = std::min<std::size_t>(allowed, static_cast<std::size_t>(limit.rlim_cur / 4));
        batchJobs_ = std::max<std::size_t>(1, allowed / (CopyQueue::kMaxBatches + 1));
    }
    // A run that ends by an exception leaves no file it had not finished.
    ~Walker() {
        if (!copies_) return;
        for (auto& job : pending_) abandon(*job);
        copies_->stopAll();
        for (CopyBatch batch; !(batch = copies_->takeOldest(kForever)).empty();)
            for (auto& job : batch) abandon(*job);
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    ExportProgress progress;
    // The folder that holds the target (recoverOrphans), opened when the target was.
    TargetFolder* targetParent = nullptr;
    // Where files were written: a folder of the tree layout or of the orphans may be the mount
    // point of another file system.
    WrittenFileSystems fileSystems;

    // Walks a database that the run has opened (or tried to open) once for both passes.
    void exportDatabase(TStructuredStorage& level, bool opened, const std::string& path, int database) {
        if (!opened) {
            problem(format(tr("cannot open the database %s"), {level.LastError}));
            return;
        }
        // Damage to the allocation tables or the directory may hide streams that no listing
        // can report, so it is reported itself.
        for (const std::string& damage : level.Storage->file->problems())
            problem(format(tr("the database is damaged and some data may not be read: %s: %s"), {path, damage}));
        database_ = database;
        databaseName_ = database == 0 ? "user.db" : "msg.db";
        claims_ = std::make_unique<cfb::SectorClaims>(level.Storage->file);
        Place place;
        if (run_.layout == Layout::Tree) {
            std::string error;
            auto databaseFolder = std::make_shared<TargetFolder>();
            if (target_->makeFolder(databaseName_, databaseFolder.get(), &error) != TargetFolder::Created::Ok)
                return writeFailed(error.empty()
                                       ? format(tr("%s: cannot be made"), {target_->path() + PathDelim + databaseName_})
                                       : error);
            fileSystems.note(*databaseFolder);
            place.folder = databaseFolder;
            place.relative.push_back(databaseName_);
            place.names = namesOf(elementKey(database, 0), *databaseFolder);
        } else {
            place.folder = target_;
            if (!flatNames_) flatNames_ = namesOf(0, *target_);
            place.names = flatNames_;
        }
        walkStorage(level, *this, place);
        settle();
        if (run_.layout == Layout::Tree && !stopped())
            setFolderTime(*place.folder, level.Storage->file->entry(0)->modifiedTime);
        if (run_.recoverOrphans && !stopped()) recoverOrphans(*level.Storage->file);
        if (!run_.recoverOrphans && !stopped()) countOrphans(*level.Storage->file, path);
        claims_.reset();
    }

    bool stopped() const { return report_.cancelled || !report_.writeError.empty(); }

    // Notes that there is more to do after a cancel request, and stops.
    bool cancelRequested() {
        if (!run_.cancel_) return false;
        report_.cancelled = true;
        return true;
    }

private:
    // Where one storage level's files go.
    struct Place {
        std::shared_ptr<TargetFolder> folder;  // the directory its files are written in
        std::shared_ptr<ExportNames> names;    // that directory's names
        std::vector<std::string> relative;     // that directory relative to the target, by component
        std::vector<std::string> path;         // the storage's names from the root
    };

    // Notes a problem after those of the streams handed over before it.
    void problem(std::string text) {
        settle();
        report_.problems.push_back(std::move(text));
    }

    void notify() {
        if (run_.onProgress) run_.onProgress(progress);
    }

    // The names of one name space, every planned name of it reserved.
    std::shared_ptr<ExportNames> namesOf(std::uint64_t space, const TargetFolder& folder) const {
        auto names = std::make_shared<ExportNames>();
        if (folder.caseInsensitive()) names->foldCase();
        auto it = spaces_.find(space);
        if (it != spaces_.end()) names->reserve(it->second);
        return names;
    }

    // The planned name; an element the first pass did not meet (it cannot happen: both passes
    // list the same opened file) falls back to its escaped name.
    std::string plannedName(const TStatStg& element) const {
        auto it = names_.find(elementKey(database_, element.id));
        return it != names_.end() ? it->second : exportFileName(element.name);
    }

    // The walk's visitor (walkStorage): the second pass over one opened storage level.
    template <class Visitor, class At>
    friend bool walkStorage(TStructuredStorage& level, Visitor& visitor, At& place);

    void listingFailed(TStructuredStorage& level) {
        problem(format(tr("not every element of a storage can be listed: %s"), {level.LastError}));
    }

    WalkOn element(TStructuredStorage& level, const TStatStg& element, const Place& place, TStructuredStorage& child,
                   Place& inner) {
        if (element.type != STGTY_STREAM && element.type != STGTY_STORAGE) {
            // It hides what it holds from the export: a problem (--recover saves its bytes).
            const cfb::CompoundFile& file = *level.Storage->file;
            problem(format(tr("the element %s: %s is left out: %s"),
                           {file.label(), file.pathOf(element.id), cfb::unknownTypeProblem(*file.entry(element.id))}));
            return WalkOn::Next;
        }
        if (cancelRequested()) return WalkOn::Stop;
        if (element.type == STGTY_STREAM) {
            IStream stream;
            exportStream(level, element, stream, place);
            return WalkOn::Next;
        }
        if (!child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) {
            problem(format(tr("cannot open the storage %s"), {child.LastError}));
            return WalkOn::Next;
        }
        inner = place;
        inner.path.push_back(element.name);
        if (run_.layout == Layout::Tree) {
            std::string name;
            auto folder = std::make_shared<TargetFolder>();
            if (!createFolder(element, place, folder.get(), &name)) return WalkOn::Stop;
            fileSystems.note(*folder);
            inner.folder = folder;
            inner.relative.push_back(name);
            inner.names = namesOf(elementKey(database_, element.id), *folder);
        }
        return WalkOn::Descend;
    }

    void leave(const TStatStg& element, TStructuredStorage& child, const Place& inner) {
        // The directory's own time is set last: making files in it changes it. Writing into
        // them does not, so the copies still under way need not end first.
        if (run_.layout == Layout::Tree && !stopped())
            setFolderTime(*inner.folder, child.Storage->file->entry(element.id)->modifiedTime);
    }

    // Opens the stream and claims its sectors: a chain that reaches sectors an earlier stream of
    // this database used reads only up to them. False when the stream cannot be opened.
    bool openAndClaim(TStructuredStorage& level, const TStatStg& element, IStream& stream) {
        if (!level.OpenStream(level.Storage, element, kModeOpenChild, stream) || !stream->reader) return false;
        claims_->claim(element.id, *stream->reader);
        return true;
    }

    // The name an element goes under in `place`, and the target's answer to it
    // (placeOnTarget). Counts the renames; false (after writeFailed) when the run must end.
    bool nameOnTarget(const TStatStg& element, const Place& place, std::string* fileName, const MakeOnTarget& make) {
        // The closing message counts streams; a folder of the tree layout is named the same way.
        const bool counted = element.type == STGTY_STREAM;
        const std::string planned = plannedName(element);
        if (counted && planned != exportFileName(element.name)) ++report_.renamed;
        TargetName placed;
        std::string error;
        if (!placeOnTarget(*place.folder, *place.names, planned, make, &placed, &error)) {
            // A run that ended while the copies before this file were waited for has its reason.
            if (!stopped()) writeFailed(error);
            return false;
        }
        *fileName = std::move(placed.name);  // cannot fail: the file or folder is made
        if (counted && placed.renamed) ++report_.renamedOnTarget;
        if (counted && placed.escaped) ++report_.escapedNames;
        if (counted && (planned != exportFileName(element.name) || placed.renamed || placed.escaped) &&
            report_.renamedStreams++ < ExportReport::kListedRenames) {
            ExportReport::Renamed renamed{databaseName_, place.path, place.relative};
            renamed.path.push_back(element.name);
            renamed.file.push_back(*fileName);
            report_.renamedFiles.push_back(std::move(renamed));
        }
        return true;
    }

    // Creates the element's file in `place`. *existing tells whether a file that was there was
    // emptied for it; before that is done, every copy handed over is waited for, so a run that a
    // copy ends does not empty a file it would never write.
    bool createFile(const TStatStg& element, const Place& place, OutputFile* file, std::string* fileName,
                    bool* existing) {
        UniqueFd fd;
        TargetFolder& folder = *place.folder;
        *existing = false;
        auto beforeExisting = [&] {
            *existing = true;
            settle();
            return !stopped();
        };
        if (!nameOnTarget(element, place, fileName, [&](const std::string& name, std::string* error) {
                return folder.create(name, &fd, error, beforeExisting);
            }))
            return false;
        try {
            file->adopt(std::move(fd), folder.path() + PathDelim + *fileName);
        } catch (...) {
            // Out of memory: the file made is no file of the run (see exportStream).
            fd = UniqueFd();
            ::unlinkat(folder.fd(), fileName->c_str(), 0);
            throw;
        }
        return true;
    }

    bool createFolder(const TStatStg& element, const Place& place, TargetFolder* child, std::string* name) {
        TargetFolder& folder = *place.folder;
        return nameOnTarget(element, place, name, [&](const std::string& candidate, std::string* error) {
            return folder.makeFolder(candidate, child, error);
        });
    }

    void exportStream(TStructuredStorage& level, const TStatStg& element, IStream& stream, const Place& place) {
        auto job = std::make_unique<CopyJob>();
        const bool opened = openAndClaim(level, element, stream);
        if (!opened) job->openError = level.LastError;
        // The file is written even when the stream cannot be opened: an empty file shows
        // that the stream was there.
        bool existing = false;
        job->folder = place.folder;
        if (!createFile(element, place, &job->file, &job->fileName, &existing)) return;
        // Decision: a file the report cannot take (out of memory on the way) is removed again:
        // what is on the disk is what the report counts.
        try {
            job->record.file = place.relative;
            job->record.file.push_back(job->fileName);
            job->record.database = databaseName_;
            job->record.path = place.path;
            job->record.path.push_back(element.name);
            if (opened) {
                job->readable = stream->reader->readableSize();
                job->stream = std::move(stream);
            }
            stream.reset();
            // Decision: a file that was there and has been emptied is written at once, with every
            // copy before it ended: a run that ends early never leaves such a file emptied but unwritten.
            if (!copies_ || existing) {
                const std::uint64_t base = progress.bytesDone;
                copyJob(
                    *job, run_.hashFiles, buffer_, inlineCopied_,
                    [&] {
                        progress.bytesDone = base + job->record.size;
                        notify();
                    },
                    noStop_);
                finishStream(*job);
                return;
            }
            pending_.push_back(std::move(job));
        } catch (...) {
            if (job && !job->done) abandon(*job);
            throw;
        }
        pendingBytes_ += pending_.back()->readable;
        if (pending_.size() >= batchJobs_ || pendingBytes_ >= kBatchBytes) handOver();
    }

    // Hands the files prepared since the last time over to the copies, once there is room.
    void handOver() {
        while (copies_->full() && !stopped()) takeBack(kWaitForProgress);
        if (stopped()) {
            for (auto& job : pending_) abandon(*job);
        } else {
            for (auto& job : pending_) job->queued = true;
            copies_->push(pending_);
        }
        pending_.clear();
        pendingBytes_ = 0;
        while (!stopped() && takeBack(std::chrono::milliseconds(0))) {
        }
    }

    // Takes back the oldest job handed over once its copy has ended (waiting up to `wait`, and
    // telling the progress meanwhile) and finishes it, or removes its file when the run has ended.
    // False when no job ended in time.
    bool takeBack(std::chrono::milliseconds wait) {
        CopyBatch batch = copies_->takeOldest(wait);
        if (batch.empty()) {
            if (wait.count() > 0 && !copies_->empty()) {
                progress.bytesDone = finishedBytes_ + copies_->copied;
                notify();
            }
            return false;
        }
        // A failure while the batch is taken back (a copy's, or the report that cannot grow)
        // removes the files of the batch that are not in the report yet, then ends the run.
        std::size_t i = 0;
        try {
            for (; i < batch.size(); ++i) {
                CopyJob& job = *batch[i];
                if (job.failure) std::rethrow_exception(job.failure);
                // A cancel asked for meanwhile ends the run before this stream counts as written.
                if (stopped() || job.stopped || cancelRequested()) {
                    abandon(job);
                } else {
                    finishStream(job);
                }
            }
        } catch (...) {
            for (; i < batch.size(); ++i)
                if (!batch[i]->done) abandon(*batch[i]);
            throw;
        }
        if (stopped()) copies_->stopAll();
        return true;
    }

    // Hands over what is prepared, waits for every copy and takes it back.
    void settle() {
        if (!copies_) return;
        if (!pending_.empty()) handOver();
        while (!copies_->empty()) takeBack(kWaitForProgress);
    }

    // Removes the file of a job that the run ended before: one this run made new, never written
    // in full, which the report does not list.
    void abandon(CopyJob& job) {
        if (job.queued) copies_->copied -= job.record.size;
        job.queued = false;
        job.file = OutputFile();
        ::unlinkat(job.folder->fd(), job.fileName.c_str(), 0);
    }

    // Reports a copied stream, in the order the streams were met. What may fail (out of memory)
    // comes before anything is counted: when it fails, the job is not done and the report is
    // as it was.
    void finishStream(CopyJob& job) {
        ExportedFile& record = job.record;
        if (job.writeErrno != 0) return recordFailedWrite(job, errnoMessage(job.file.path(), job.writeErrno));
        std::string readProblem;
        if (!job.stream) {
            readProblem = format(tr("cannot open the stream %s (saved as the empty file %s)"),
                                 {job.openError, escapeElementName(job.fileName)});
            record.damage = job.openError;
        } else if (record.size < job.stream->reader->size()) {
            const cfb::StreamReader& reader = *job.stream->reader;
            std::string why = reader.problem().empty() ? tr("the database could not be read") : reader.problem();
            readProblem = format(tr("the stream %s: %s cannot be read whole (saved as %s, %s of %s bytes read): %s"),
                                 {job.stream->file->label(), job.stream->path, escapeElementName(job.fileName),
                                  std::to_string(record.size), std::to_string(reader.size()), why});
            record.damage = why;
        }
        if (!job.commitError.empty()) return recordFailedWrite(job, job.commitError);
        if (run_.listFiles) roomForOne(report_.files);
        if (!readProblem.empty()) roomForOne(report_.problems);
        // Nothing below fails.
        const std::uint64_t written = record.size;
        if (job.queued) copies_->copied -= written;
        job.queued = false;
        report_.bytesWritten += written;
        if (run_.listFiles) report_.files.push_back(std::move(record));
        ++report_.streamsWritten;
        if (!readProblem.empty()) report_.problems.push_back(std::move(readProblem));
        job.done = true;
        job.stream.reset();
        ++progress.streamsDone;
        finishedBytes_ += std::max<std::uint64_t>(job.readable, written);
        progress.bytesDone = finishedBytes_ + (copies_ ? copies_->copied.load() : 0);
        notify();
    }

    // Lists the file whose write ended the run (its size and hash are of the bytes it holds) and
    // ends the run with the reason; as finishStream, all or nothing.
    void recordFailedWrite(CopyJob& job, const std::string& reason) {
        ExportedFile& record = job.record;
        record.damage = reason;
        record.writeFailed = true;
        std::string message = format(tr("cannot write the file %s"), {reason});
        if (run_.listFiles) roomForOne(report_.files);
        if (job.queued) copies_->copied -= record.size;
        job.queued = false;
        report_.bytesWritten += record.size;
        if (run_.listFiles) report_.files.push_back(std::move(record));
        report_.writeError = std::move(message);
        job.done = true;
    }

    // Writes every orphan stream, and every element of unknown type, whose chain gives any byte
    // (or that is empty) into
    // orphanDirectory()/DATABASE/ENTRY-NAME. The orphans' names cannot collide: the entry's
    // index is unique in its database, and each database has its own directory. The folders
    // are made relative to the folder that holds the target, opened when the run began, and
    // each is opened by descriptor: a link or swap in their place sends nothing elsewhere.
    void recoverOrphans(const cfb::CompoundFile& db) {
        settle();
        const std::string back = LastDirName(report_.orphanDirectory);
        TargetFolder folder;
        bool made = false;
        forEachSavedOrphan(
            db, *claims_, [this] { return stopped(); },
            [&](std::uint32_t id, std::unique_ptr<cfb::StreamReader> reader) {
                const cfb::DirEntry& e = *db.entry(id);
                std::string error;
                if (!made && !openOrphanFolder(back, &folder, &error)) return writeFailed(error);
                if (!made) fileSystems.note(folder);
                made = true;
                // The entry's index keeps the name unique in its folder, escaped or not; a name the
                // target refuses is written with %XX, as a stream's is.
                std::string fileName = std::to_string(id) + "-" + exportFileName(e.name);
                if (folder.windowsNames()) fileName = escapeRefusedName(fileName);
                UniqueFd fd;
                TargetFolder::Created created = folder.create(fileName, &fd, &error);
                if (created == TargetFolder::Created::Refused) {
                    fileName = escapeRefusedName(fileName);
                    created = folder.create(fileName, &fd, &error);
                }
                if (created != TargetFolder::Created::Ok) {
                    if (error.empty())
                        error = format(tr("%s: the target disk accepts no name for this stream"),
                                       {folder.path() + PathDelim + escapeElementName(fileName)});
                    return writeFailed(error);
                }
                CopyJob job;
                try {
                    ExportedFile& record = job.record;
                    job.file.adopt(std::move(fd), folder.path() + PathDelim + fileName);
                    record.file = {"..", back, databaseName_, fileName};
                    record.database = databaseName_;
                    record.orphanEntry = id;
                    job.stream = std::make_shared<StreamNode>();
                    job.stream->reader = std::move(reader);
                    copyJob(job, run_.hashFiles, buffer_, inlineCopied_, nullptr, noStop_);
                    if (job.writeErrno != 0)
                        return recordFailedWrite(job, errnoMessage(job.file.path(), job.writeErrno));
                    const cfb::StreamReader& copied = *job.stream->reader;
                    if (record.size < copied.size())
                        record.damage =
                            copied.problem().empty() ? tr("the database could not be read") : copied.problem();
                    if (!job.commitError.empty()) return recordFailedWrite(job, job.commitError);
                    if (run_.listFiles) roomForOne(report_.files);
                    // Nothing below fails.
                    report_.bytesWritten += record.size;
                    if (run_.listFiles) report_.files.push_back(std::move(record));
                    ++report_.orphansWritten;
                    job.done = true;
                } catch (...) {
                    // As for a stream: a file the report cannot take is removed again.
                    job.file = OutputFile();
                    ::unlinkat(folder.fd(), fileName.c_str(), 0);
                    throw;
                }
            });
    }

    // Counts what recoverOrphans would write of the database, for a run that does not recover.
    void countOrphans(const cfb::CompoundFile& db, const std::string& path) {
        ExportReport::OrphansLeft left;
        forEachSavedOrphan(
            db, *claims_, [this] { return stopped(); },
            [&](std::uint32_t, std::unique_ptr<cfb::StreamReader> reader) {
                ++left.streams;
                left.bytes += reader->readableSize();
            });
        if (left.streams == 0) return;
        left.database = path;
        report_.orphansLeft.push_back(std::move(left));
    }

    // TARGET.orphans (made next to the target, in the folder opened with it) and its DATABASE folder.
    bool openOrphanFolder(const std::string& name, TargetFolder* folder, std::string* error) {
        if (!orphansOpen_) {
            if (!targetParent || targetParent->makeFolder(name, &orphans_, error) != TargetFolder::Created::Ok) {
                if (error->empty()) *error = format(tr("%s: cannot be made"), {report_.orphanDirectory});
                return false;
            }
            orphansOpen_ = true;
        }
        if (orphans_.makeFolder(databaseName_, folder, error) != TargetFolder::Created::Ok) {
            if (error->empty())
                *error = format(tr("%s: cannot be made"), {report_.orphanDirectory + PathDelim + databaseName_});
            return false;
        }
        return true;
    }

    void writeFailed(const std::string& reason) {
        report_.writeError = format(tr("cannot write the file %s"), {reason});
    }

    ExportRun& run_;
    ExportReport& report_;
    std::shared_ptr<TargetFolder> target_;  // the run's, not owned
    std::unordered_map<std::uint64_t, std::string> names_;
    std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces_;
    std::shared_ptr<ExportNames> flatNames_;  // the flat layout's one name space, for both databases
    std::unique_ptr<cfb::SectorClaims> claims_;
    int database_ = 0;
    std::string databaseName_;
    PieceBuffer buffer_;  // the hashed copies' made by this thread, on first use
    // The copies on worker threads (none when the run copies each stream itself).
    std::unique_ptr<CopyQueue> copies_;
    CopyBatch pending_;  // prepared, not yet handed over
    std::uint64_t pendingBytes_ = 0;
    // A batch is handed over at this many files or bytes (a large stream goes alone).
    std::size_t batchJobs_ = 1;
    static constexpr std::uint64_t kBatchBytes = 1 << 20;
    std::uint64_t finishedBytes_ = 0;  // the progress of the streams finished
    std::atomic<std::uint64_t> inlineCopied_{0};
    const std::atomic<bool> noStop_{false};
    // How long a wait for a copy goes before the progress is told again.
    static constexpr std::chrono::milliseconds kWaitForProgress{50};
    static constexpr std::chrono::milliseconds kForever{std::chrono::hours(24)};
    TargetFolder orphans_;  // TARGET.orphans, once made
    bool orphansOpen_ = false;
};

}  // namespace varnel
