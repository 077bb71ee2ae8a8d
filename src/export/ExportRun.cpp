// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: the checks before anything is written, then the two passes.
#include "export/ExportRun.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/Paths.h"
#include "common/ProtectedInputs.h"
#include "common/TargetFolder.h"
#include "common/Text.h"
#include "export/ExportNaming.h"
#include "export/ExportPlan.h"
#include "export/ExportWalker.h"
#include "storage/E_StgStr.h"

namespace varnel {

namespace {

bool sameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

FolderDatabases::FolderDatabases(std::string oicqDirectory) : oicqDirectory_(std::move(oicqDirectory)) {}

std::string FolderDatabases::label(const std::string& name) const {
    return AddBackslashKeepEmpty(oicqDirectory_) + name;
}

bool FolderDatabases::exists(const std::string& name) { return FileExists(label(name)); }

std::shared_ptr<cfb::CompoundFile> FolderDatabases::open(const std::string& name, bool* deleted, std::string* error) {
    *deleted = false;
    cfb::HResult hr = cfb::kOk;
    return cfb::CompoundFile::openFile(label(name), &hr, error);
}

void FolderDatabases::protect(ProtectedInputs& inputs) const {
    inputs.add(folder());
    inputs.add(label("user.db"));
    inputs.add(label("msg.db"));
}

std::string FolderDatabases::folder() const { return oicqDirectory_.empty() ? std::string(".") : oicqDirectory_; }

ExportRun::ExportRun(std::string oicqDirectory, std::string exportDirectory)
    : ExportRun(std::make_shared<FolderDatabases>(oicqDirectory),
                exportTargetDirectory(oicqDirectory, exportDirectory)) {}

ExportRun::ExportRun(std::shared_ptr<ExportDatabases> databases, std::string targetDirectory)
    : databases_(std::move(databases)), target_(std::move(targetDirectory)) {
    userDb_ = databases_->label("user.db");
    msgDb_ = databases_->label("msg.db");
}

bool ExportRun::hasUserDb() const { return databases_->exists("user.db"); }

std::string ExportRun::inputConflict() const {
    std::string why = inputReachedBy(target_, true);
    if (why.empty() && recoverOrphans) why = inputReachedBy(orphanDirectory(), true);
    return why;
}

ExportReport ExportRun::run() {
    ExportReport report;
    const std::string* walking = &userDb_;
    // Decision: running out of memory ends the run like a failed write: the files written so far
    // stay, and the report says what was done. Unwinding has freed what the walk held, so the
    // message can be made.
    try {
        report.targetDirectory = target_;
        if (!hasUserDb()) return report;
        report.started = true;
        runInto(report, walking);
    } catch (const std::bad_alloc&) {
        report.writeError = format(tr("out of memory: the export stopped while reading %s"), {*walking});
    }
    return report;
}

bool ExportRun::openDatabase(const std::string& name, TStructuredStorage& level, ExportReport& report) {
    ExportedDatabase database{name, databases_->label(name), false};
    std::string error;
    std::shared_ptr<cfb::CompoundFile> file = databases_->open(name, &database.deleted, &error);
    report.databases.push_back(database);
    if (file) return level.OpenCompoundFile(std::move(file));
    level.LastResult = cfb::kReadFault;
    level.LastError = error;
    return false;
}

void ExportRun::runInto(ExportReport& report, const std::string*& walking) {
    // The client's own folder is never written to: every stream named like one of its files
    // would replace that file.
    const std::string oicqFolder = databases_->folder();
    if (!oicqFolder.empty() && sameDirectory(target_, oicqFolder)) {
        report.writeError = format(tr("the export directory %s is the OICQ directory: the exported files would replace "
                                      "OICQ's own files; choose another export directory"),
                                   {target_});
        report.inputRefused = true;
        return;
    }
    // Decision: nothing is written when any file or folder the run writes could reach what it
    // reads (its target holding the OICQ directory, the target in an OICQ directory of the
    // caller's, ...): the run refuses before its first write, naming both.
    ProtectedInputs inputs;
    databases_->protect(inputs);
    std::string conflict = inputConflict();
    if (!conflict.empty()) {
        report.writeError = std::move(conflict);
        report.inputRefused = true;
        return;
    }

    // Each database is opened once: its allocation table and directory serve both passes.
    TStructuredStorage userLevel, msgLevel;
    const bool userOpened = openDatabase("user.db", userLevel, report);
    const bool hasMsgDb = databases_->exists("msg.db");
    walking = &msgDb_;
    const bool msgOpened = hasMsgDb && openDatabase("msg.db", msgLevel, report);
    walking = &userDb_;
    if (recoverOrphans) report.orphanDirectory = orphanDirectory();

    std::string error;
    if (!MakeDirPath(target_, &error)) {
        report.writeError = format(tr("cannot create the directory %s"), {error});
        return;
    }
    // The folder is opened once and every file is created relative to it: a link planted in its
    // place is refused, and a swap while the run goes on cannot send files elsewhere.
    TargetFolder folder;
    if (!folder.open(target_, &error)) {
        report.writeError = format(tr("cannot open the export directory %s; no file was written"), {error});
        return;
    }
    // The orphans' folder lies next to the target: the folder holding both is opened now too
    // (as typed: a link there is the user's choice), and TARGET.orphans is made relative to it.
    TargetFolder parent;
    if (recoverOrphans) {
        const std::size_t slash = target_.find_last_of(PathDelim);
        const std::string parentPath = slash == std::string::npos ? std::string(".")
                                       : slash == 0               ? std::string(1, PathDelim)
                                                                  : target_.substr(0, slash);
        if (!parent.openFollowing(parentPath, &error)) {
            report.writeError = format(tr("cannot open the export directory %s; no file was written"), {error});
            return;
        }
    }
    std::uint64_t freeBytes = 0, blockSize = 0;
    const bool knowsSpace = folder.freeSpace(&freeBytes, &blockSize);
    if (!knowsSpace) blockSize = 0;

    ExportProgress counted;
    std::uint64_t diskBytes = 0;
    NamePlanner planner(layout, recoverOrphans, blockSize, &diskBytes);
    planner.add(userLevel, userOpened, 0, counted);
    walking = &msgDb_;
    if (hasMsgDb) planner.add(msgLevel, msgOpened, 1, counted);
    walking = &userDb_;
    std::unordered_map<std::uint64_t, std::string> names;
    std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces;
    planner.plan(names, &spaces);
    report.streamsTotal = counted.streamsTotal;

    // Decision: an export that cannot fit writes nothing, rather than stopping at a full disk
    // half way. Files of an earlier run that would be replaced are not counted as free.
    if (knowsSpace && diskBytes > freeBytes) {
        report.writeError = format(tr("the disk of the export directory %s has too little space: the export needs %s "
                                      "bytes, only %s are free; no file was written"),
                                   {target_, std::to_string(diskBytes), std::to_string(freeBytes)});
        return;
    }

    Walker walker(*this, report, folder, std::move(names), std::move(spaces));
    if (recoverOrphans) walker.targetParent = &parent;
    walker.progress.streamsTotal = counted.streamsTotal;
    walker.progress.bytesTotal = counted.bytesTotal;
    if (onProgress) onProgress(walker.progress);
    walker.exportDatabase(userLevel, userOpened, userDb_, 0);
    if (!walker.stopped() && hasMsgDb && !walker.cancelRequested()) {
        walking = &msgDb_;
        walker.exportDatabase(msgLevel, msgOpened, msgDb_, 1);
    }
    // Decision: the files were committed without a sync of their own; the run reports success
    // only once their file systems are synced, and a sync that fails ends it as a failed write
    // would, also after a cancel or an earlier failure (the files written so far stay). A run
    // told not to sync leaves that to the system.
    if (syncAtEnd && !walker.fileSystems.sync(syncFileSystem, &error)) {
        report.notOnDisk = true;
        if (report.writeError.empty())
            report.writeError = format(tr("the files written may not be on the disk: cannot sync %s"), {error});
    }
}

}  // namespace varnel
