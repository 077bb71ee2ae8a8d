// The export of the messenger databases: the two passes over them and the copying in pieces.
#include "export/ExportRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
#include "common/TargetFolder.h"
#include "common/Text.h"
#include "export/ExportNaming.h"
#include "storage/E_StgStr.h"
#include "storage/TreeWalk.h"

namespace varnel {

namespace {

bool sameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The first pass: the streams of a database that the run has opened (or tried to open), and the
// bytes the export will write, counted into progress; into *diskBytes the same with each file
// rounded up to whole blocks of blockSize (0: not known). Sectors are claimed as the export
// claims them, so a stream that shares sectors counts only what will be written of it.
void countStreams(const TStructuredStorage& level, bool opened, ExportProgress& progress, std::uint64_t blockSize,
                  std::uint64_t* diskBytes) {
    if (!opened) return;
    const std::shared_ptr<const cfb::CompoundFile>& file = level.Storage->file;
    cfb::SectorClaims claims(file);
    cfb::walkTree(*file, [&](const cfb::WalkStep& step) {
        if (step.entry.type == cfb::kTypeStream) {
            ++progress.streamsTotal;
            std::uint64_t bytes = 0;
            if (std::unique_ptr<cfb::StreamReader> reader = file->openStream(step.entry.id)) {
                claims.claim(step.entry.id, *reader);
                bytes = reader->readableSize();
            }
            progress.bytesTotal += bytes;
            if (blockSize > 0) *diskBytes += (bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0)) * blockSize;
        }
        return true;
    });
}

}  // namespace

// The second pass: each stream of the databases exported into the target directory.
class ExportRun::Walker {
public:
    Walker(ExportRun& run, ExportReport& report, TargetFolder& folder) : run_(run), report_(report), folder_(folder) {}

    ExportProgress progress;

    // Walks a database that the run has opened (or tried to open) once for both passes.
    void exportDatabase(TStructuredStorage& level, bool opened, const std::string& path) {
        if (!opened) {
            problem(format(tr("cannot open the database %s"), {level.LastError}));
            return;
        }
        // Damage to the allocation tables or the directory may hide streams that no listing
        // can report, so it is reported itself.
        for (const std::string& damage : level.Storage->file->problems())
            problem(format(tr("the database is damaged and some data may not be read: %s: %s"), {path, damage}));
        claims_ = std::make_unique<cfb::SectorClaims>(level.Storage->file);
        ExportStorage(level);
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
    void problem(std::string text) { report_.problems.push_back(std::move(text)); }

    void notify() {
        if (run_.onProgress) run_.onProgress(progress);
    }

    // Lists one opened storage level and handles each element, depth first.
    void ExportStorage(TStructuredStorage& level) {
        IEnumStatStg elements = level.EnumElements();
        TStatStg element;
        IStream stream;
        while (!stopped()) {
            HResult code = level.Next(elements, element);
            if (code != cfb::kOk) {
                if (cfb::failed(code))
                    problem(format(tr("not every element of a storage can be listed: %s"), {level.LastError}));
                return;
            }
            if (element.type != STGTY_STREAM && element.type != STGTY_STORAGE) continue;
            if (cancelRequested()) return;
            if (element.type == STGTY_STREAM) {
                exportStream(level, element, stream);
            } else {
                TStructuredStorage child;
                if (!child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) {
                    problem(format(tr("cannot open the storage %s"), {child.LastError}));
                    continue;
                }
                ExportStorage(child);
            }
        }
    }

    // Opens the stream and claims its sectors: a chain that reaches sectors an earlier stream of
    // this database used reads only up to them. False when the stream cannot be opened.
    bool openAndClaim(TStructuredStorage& level, const TStatStg& element, IStream& stream) {
        if (!level.OpenStream(level.Storage, element, kModeOpenChild, stream) || !stream->reader) return false;
        claims_->claim(element.id, *stream->reader);
        return true;
    }

    // Creates the stream's file in the target folder under the run's name for it. A name that
    // the target refuses is written with %XX; a name that reaches a file this run wrote already
    // (a case-insensitive target) takes NAME~N as a same name does. False when the run must end.
    bool createFile(const TStatStg& element, OutputFile* file, std::string* fileName) {
        bool renamed = false, escaped = false;
        std::string base = element.name;
        *fileName = names_.claim(base, &renamed);
        if (folder_.windowsNames() && escapeRefusedName(*fileName) != *fileName) {
            base = escapeRefusedName(*fileName);
            *fileName = names_.claim(base);
            escaped = true;
        }
        std::string error;
        UniqueFd fd;
        // Each try gives out a new name; a target that folded every name into a few would
        // otherwise never end.
        for (int tries = 0;; ++tries) {
            TargetFolder::Created created = folder_.create(*fileName, &fd, &error);
            if (created == TargetFolder::Created::Ok) break;
            if (created == TargetFolder::Created::Failed) {
                writeFailed(error);
                return false;
            }
            if (tries >= kMaxNameTries) {
                writeFailed(format(tr("%s: the target disk accepts no name for this stream"),
                                   {folder_.path() + PathDelim + escapeElementName(*fileName)}));
                return false;
            }
            if (created == TargetFolder::Created::Refused) {
                base = escapeRefusedName(*fileName);
                escaped = true;
            } else {
                renamed = true;
            }
            *fileName = names_.claim(base);
        }
        if (renamed) ++report_.renamed;
        if (escaped) ++report_.escapedNames;
        file->adopt(std::move(fd), folder_.path() + PathDelim + *fileName);
        return true;
    }

    void exportStream(TStructuredStorage& level, const TStatStg& element, IStream& stream) {
        std::string fileName;
        OutputFile file;
        const bool opened = openAndClaim(level, element, stream);
        // The file is written even when the stream cannot be opened: an empty file shows
        // that the stream was there.
        if (!createFile(element, &file, &fileName)) return;
        const std::string filePath = file.path();

        const std::uint64_t base = progress.bytesDone;
        const std::uint64_t readable = opened ? stream->reader->readableSize() : 0;
        std::uint64_t copied = 0;
        std::string readProblem;
        if (!opened)
            readProblem = format(tr("cannot open the stream %s (saved as the empty file %s)"),
                                 {level.LastError, escapeElementName(fileName)});
        std::string error;
        if (readProblem.empty()) {
            cfb::StreamReader& reader = *stream->reader;
            for (;;) {
                int writeErrno = 0;
                std::size_t got = reader.copyTo(file.fd(), kPieceSize, &writeErrno);
                if (writeErrno != 0) return writeFailed(errnoMessage(filePath, writeErrno));
                if (got == 0) break;
                copied += got;
                report_.bytesWritten += got;
                progress.bytesDone = base + copied;
                if (copied < reader.size()) notify();
            }
            if (copied < reader.size()) {
                std::string why = reader.problem().empty() ? tr("the database could not be read") : reader.problem();
                readProblem =
                    format(tr("the stream %s: %s cannot be read whole (saved as %s, %s of %s bytes read): %s"),
                           {stream->file->label(), stream->path, escapeElementName(fileName), std::to_string(copied),
                            std::to_string(reader.size()), why});
            }
        }
        if (!file.commit(&error)) return writeFailed(error);
        ++report_.streamsWritten;
        if (!readProblem.empty()) problem(std::move(readProblem));
        stream.reset();
        ++progress.streamsDone;
        progress.bytesDone = base + std::max<std::uint64_t>(readable, copied);
        notify();
    }

    void writeFailed(const std::string& reason) {
        report_.writeError = format(tr("cannot write the file %s"), {reason});
    }

    static constexpr int kMaxNameTries = 1000;

    ExportRun& run_;
    ExportReport& report_;
    TargetFolder& folder_;
    ExportNames names_;
    std::unique_ptr<cfb::SectorClaims> claims_;
};

ExportRun::ExportRun(std::string oicqDirectory, std::string exportDirectory)
    : oicqDirectory_(std::move(oicqDirectory)), exportDirectory_(std::move(exportDirectory)) {
    userDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "user.db";
    msgDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "msg.db";
    target_ = exportTargetDirectory(oicqDirectory_, exportDirectory_);
}

bool ExportRun::hasUserDb() const { return FileExists(userDb_); }

ExportReport ExportRun::run() {
    ExportReport report;
    report.targetDirectory = target_;
    if (!hasUserDb()) return report;
    report.started = true;
    const std::string* walking = &userDb_;
    // Decision: running out of memory ends the run like a failed write: the files written so far
    // stay, and the report says what was done. Unwinding has freed what the walk held, so the
    // message can be made.
    try {
        runInto(report, walking);
    } catch (const std::bad_alloc&) {
        report.writeError = format(tr("out of memory: the export stopped while reading %s"), {*walking});
    }
    return report;
}

void ExportRun::runInto(ExportReport& report, const std::string*& walking) {
    // The client's own folder is never written to: every stream named like one of its files
    // would replace that file.
    const std::string oicqFolder = oicqDirectory_.empty() ? std::string(".") : oicqDirectory_;
    if (sameDirectory(target_, oicqFolder)) {
        report.writeError = format(tr("the export directory %s is the OICQ directory: the exported files would replace "
                                      "OICQ's own files; choose another export directory"),
                                   {target_});
        return;
    }

    // Each database is opened once: its allocation table and directory serve both passes.
    TStructuredStorage userLevel, msgLevel;
    const bool userOpened = userLevel.OpenFile(userDb_, kModeOpenDatabase);
    const bool hasMsgDb = FileExists(msgDb_);
    walking = &msgDb_;
    const bool msgOpened = hasMsgDb && msgLevel.OpenFile(msgDb_, kModeOpenDatabase);
    walking = &userDb_;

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
    std::uint64_t freeBytes = 0, blockSize = 0;
    const bool knowsSpace = folder.freeSpace(&freeBytes, &blockSize);
    if (!knowsSpace) blockSize = 0;

    ExportProgress counted;
    std::uint64_t diskBytes = 0;
    countStreams(userLevel, userOpened, counted, blockSize, &diskBytes);
    walking = &msgDb_;
    if (hasMsgDb) countStreams(msgLevel, msgOpened, counted, blockSize, &diskBytes);
    walking = &userDb_;
    report.streamsTotal = counted.streamsTotal;

    // Decision: an export that cannot fit writes nothing, rather than stopping at a full disk
    // half way. Files of an earlier run that would be replaced are not counted as free.
    if (knowsSpace && diskBytes > freeBytes) {
        report.writeError = format(tr("the disk of the export directory %s has too little space: the export needs %s "
                                      "bytes, only %s are free; no file was written"),
                                   {target_, std::to_string(diskBytes), std::to_string(freeBytes)});
        return;
    }

    Walker walker(*this, report, folder);
    walker.progress.streamsTotal = counted.streamsTotal;
    walker.progress.bytesTotal = counted.bytesTotal;
    if (onProgress) onProgress(walker.progress);
    walker.exportDatabase(userLevel, userOpened, userDb_);
    if (!walker.stopped() && hasMsgDb && !walker.cancelRequested()) {
        walking = &msgDb_;
        walker.exportDatabase(msgLevel, msgOpened, msgDb_);
    }
}

}  // namespace varnel
