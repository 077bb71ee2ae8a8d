// The export of the messenger databases: the two passes over them and the copying in pieces.
#include "export/ExportRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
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

// The first pass: the streams of a database that the run has opened (or tried to open), and
// their bytes, counted into progress.
void countStreams(const TStructuredStorage& level, bool opened, ExportProgress& progress) {
    if (!opened) return;
    cfb::walkTree(*level.Storage->file, [&progress](const cfb::WalkStep& step) {
        if (step.entry.type == cfb::kTypeStream) {
            ++progress.streamsTotal;
            progress.bytesTotal += step.entry.size;
        }
        return true;
    });
}

}  // namespace

// The second pass: each stream of the databases exported into the target directory.
class ExportRun::Walker {
public:
    Walker(ExportRun& run, ExportReport& report) : run_(run), report_(report) {}

    ExportProgress progress;

    // Walks a database that the run has opened (or tried to open) once for both passes.
    void exportDatabase(TStructuredStorage& level, bool opened, const std::string& path) {
        if (!opened) {
            problem("无法打开数据库 " + level.LastError);
            return;
        }
        // Damage to the allocation tables or the directory may hide streams that no listing
        // can report, so it is reported itself.
        for (const std::string& damage : level.Storage->file->problems())
            problem("数据库已损坏，可能有数据未能读出 " + path + ": " + damage);
        ExportStorage(level);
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
                if (cfb::failed(code)) problem("存储中的元素未能全部列出 " + level.LastError);
                return;
            }
            if (element.type != STGTY_STREAM && element.type != STGTY_STORAGE) continue;
            if (cancelRequested()) return;
            if (element.type == STGTY_STREAM) {
                exportStream(level, element, stream);
            } else {
                TStructuredStorage child;
                if (!child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) {
                    problem("无法打开存储 " + child.LastError);
                    continue;
                }
                ExportStorage(child);
            }
        }
    }

    void exportStream(TStructuredStorage& level, const TStatStg& element, IStream& stream) {
        bool renamed = false;
        std::string fileName = names_.claim(element.name, &renamed);
        if (renamed) ++report_.renamed;
        std::string filePath = report_.targetDirectory + PathDelim + fileName;

        const std::uint64_t base = progress.bytesDone;
        std::uint64_t copied = 0;
        std::string readProblem;
        if (!level.OpenStream(level.Storage, element, kModeOpenChild, stream) || !stream->reader) {
            readProblem = "无法打开数据流 " + level.LastError + "（已存为空文件 " + fileName + "）";
        }
        // The file is written even when the stream cannot be opened: an empty file shows
        // that the stream was there.
        std::string error;
        OutputFile file;
        if (!file.open(filePath, &error, 0644)) return writeFailed(error);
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
                std::string why = reader.problem().empty() ? "the database could not be read" : reader.problem();
                readProblem = "数据流未能完整读出 " + stream->file->label() + ": " + stream->path + "（已存为 " +
                              fileName + "，只读出 " + std::to_string(copied) + " / " + std::to_string(reader.size()) +
                              " 字节）: " + why;
            }
        }
        if (!file.commit(&error)) return writeFailed(error);
        ++report_.streamsWritten;
        if (!readProblem.empty()) problem(std::move(readProblem));
        stream.reset();
        ++progress.streamsDone;
        progress.bytesDone = base + std::max<std::uint64_t>(element.cbSize, copied);
        notify();
    }

    void writeFailed(const std::string& reason) { report_.writeError = "无法写入文件 " + reason; }

    ExportRun& run_;
    ExportReport& report_;
    ExportNames names_;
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

    // The client's own folder is never written to: every stream named like one of its files
    // would replace that file.
    const std::string oicqFolder = oicqDirectory_.empty() ? std::string(".") : oicqDirectory_;
    if (sameDirectory(target_, oicqFolder)) {
        report.writeError =
            "导出目录 " + target_ + " 就是 OICQ 目录，导出的文件会覆盖 OICQ 自己的文件；请另选导出目录。";
        return report;
    }

    // Each database is opened once: its allocation table and directory serve both passes.
    TStructuredStorage userLevel, msgLevel;
    const bool userOpened = userLevel.OpenFile(userDb_, kModeOpenDatabase);
    const bool hasMsgDb = FileExists(msgDb_);
    const bool msgOpened = hasMsgDb && msgLevel.OpenFile(msgDb_, kModeOpenDatabase);

    ExportProgress counted;
    countStreams(userLevel, userOpened, counted);
    if (hasMsgDb) countStreams(msgLevel, msgOpened, counted);
    report.streamsTotal = counted.streamsTotal;

    std::string error;
    if (!MakeDirPath(target_, &error)) {
        report.writeError = "无法创建目录 " + error;
        return report;
    }

    Walker walker(*this, report);
    walker.progress.streamsTotal = counted.streamsTotal;
    walker.progress.bytesTotal = counted.bytesTotal;
    if (onProgress) onProgress(walker.progress);
    walker.exportDatabase(userLevel, userOpened, userDb_);
    if (!walker.stopped() && hasMsgDb && !walker.cancelRequested()) walker.exportDatabase(msgLevel, msgOpened, msgDb_);
    return report;
}

}  // namespace varnel
