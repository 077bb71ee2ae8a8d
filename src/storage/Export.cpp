// The export of the messenger databases: the walk, the naming of files, the copying in pieces.
#include "storage/Export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>

#include "common/FileIo.h"
#include "common/Paths.h"
#include "storage/E_StgStr.h"

namespace varnel {

const char* const kExportNoDirectoryMessage = "请输入导出目录！";
const char* const kExportDoneMessage = "Oicq 数据导出完成！";

namespace {

// The export file is created for writing only. O_NOFOLLOW: a symbolic link planted in the
// target directory is refused rather than followed out of it. O_NONBLOCK: a FIFO of the same
// name fails at once instead of waiting for a reader.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
    return path;
}

bool isDotName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The target's name when the OICQ directory's own last component cannot name a subdirectory.
std::string fallbackTargetName(const std::string& oicqDirectory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(oicqDirectory.empty() ? std::string(".") : oicqDirectory, ec);
    if (!ec) {
        std::string name = LastDirName(withoutTrailingSeparators(absolute.lexically_normal().string()));
        if (!isDotName(name)) return name;
    }
    return "OICQ";
}

// Opens a stream file for writing and checks that what was opened is a regular file.
UniqueFd createExportFile(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), kCreateFlags, 0644);
    if (fd < 0) {
        int e = errno;
        *error = e == ELOOP ? path + ": a symbolic link stands in its place" : errnoMessage(path, e);
        return UniqueFd();
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errnoMessage(path, errno);
        return UniqueFd();
    }
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return UniqueFd();
    }
    return file;
}

bool closeExportFile(UniqueFd& file, const std::string& path, std::string* error) {
    // close() is where a network file system reports a write it could not complete.
    if (::close(file.release()) != 0 && errno != EINTR) {
        *error = errnoMessage(path, errno);
        return false;
    }
    return true;
}

bool sameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string LastDirName(const std::string& path) {
    std::string trimmed = AddBackslash(path);
    trimmed.pop_back();
    std::size_t slash = trimmed.rfind(PathDelim);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool MakeDirPath(const std::string& path, std::string* error) {
    std::string s = AddBackslash(path);
    if (DirectoryExists(s)) return true;
    std::string prefix;
    while (!s.empty()) {
        std::size_t slash = s.find(PathDelim);
        prefix += s.substr(0, slash + 1);
        s.erase(0, slash + 1);
        if (DirectoryExists(prefix)) continue;
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            int e = errno;
            // Someone else may have made it in the meantime; only a directory will do.
            if (e == EEXIST && DirectoryExists(prefix)) continue;
            *error = errnoMessage(withoutTrailingSeparators(prefix), e);
            return false;
        }
    }
    return true;
}

bool SaveBytesToFile(const std::string& filePath, std::string_view data, std::string* error) {
    UniqueFd file = createExportFile(filePath, error);
    if (!file) return false;
    if (!writeAll(file.get(), data.data(), data.size())) {
        *error = errnoMessage(filePath, errno);
        return false;
    }
    return closeExportFile(file, filePath, error);
}

std::string exportFileName(std::string_view elementName) {
    if (elementName.empty()) return "%00";
    if (elementName == ".") return "%2E";
    if (elementName == "..") return "%2E%2E";
    std::string out;
    out.reserve(elementName.size());
    for (char c : elementName) {
        if (c == PathDelim)
            out += "%2F";
        else
            out += c;
    }
    return out;
}

std::string ExportNames::claim(std::string_view elementName, bool* renamed) {
    std::string name = exportFileName(elementName);
    if (used_.insert(name).second) {
        if (renamed) *renamed = false;
        return name;
    }
    // Every NAME~k below the remembered N is given out already, so the search starts there; a
    // run with many streams of one name stays linear.
    std::uint64_t& n = nextSuffix_.try_emplace(name, 2).first->second;
    for (;; ++n) {
        std::string candidate = name + "~" + std::to_string(n);
        if (used_.insert(candidate).second) {
            ++n;
            if (renamed) *renamed = true;
            return candidate;
        }
    }
}

// One pass over the databases: the first counts, the second exports.
class ExportRun::Walker {
public:
    Walker(ExportRun& run, ExportReport& report, bool counting) : run_(run), report_(report), counting_(counting) {}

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
        if (counting_ || !run_.cancel_) return false;
        report_.cancelled = true;
        return true;
    }

private:
    void problem(std::string text) {
        if (!counting_) report_.problems.push_back(std::move(text));
    }

    void notify() {
        if (!counting_ && run_.onProgress) run_.onProgress(progress);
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
        if (counting_) {
            ++progress.streamsTotal;
            progress.bytesTotal += element.cbSize;
            return;
        }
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
        UniqueFd file = createExportFile(filePath, &error);
        if (!file) return writeFailed(error);
        if (readProblem.empty()) {
            cfb::StreamReader& reader = *stream->reader;
            for (;;) {
                int writeErrno = 0;
                std::size_t got = reader.copyTo(file.get(), kPieceSize, &writeErrno);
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
        if (!closeExportFile(file, filePath, &error)) return writeFailed(error);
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
    bool counting_;
    ExportNames names_;
};

ExportRun::ExportRun(std::string oicqDirectory, std::string exportDirectory)
    : oicqDirectory_(std::move(oicqDirectory)), exportDirectory_(std::move(exportDirectory)) {
    userDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "user.db";
    msgDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "msg.db";
    std::string name = LastDirName(oicqDirectory_);
    if (isDotName(name)) name = fallbackTargetName(oicqDirectory_);
    target_ = AddBackslash(exportDirectory_) + name;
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

    Walker counter(*this, report, true);
    counter.exportDatabase(userLevel, userOpened, userDb_);
    if (hasMsgDb) counter.exportDatabase(msgLevel, msgOpened, msgDb_);
    report.streamsTotal = counter.progress.streamsTotal;

    std::string error;
    if (!MakeDirPath(target_, &error)) {
        report.writeError = "无法创建目录 " + error;
        return report;
    }

    Walker walker(*this, report, false);
    walker.progress.streamsTotal = counter.progress.streamsTotal;
    walker.progress.bytesTotal = counter.progress.bytesTotal;
    if (onProgress) onProgress(walker.progress);
    walker.exportDatabase(userLevel, userOpened, userDb_);
    if (!walker.stopped() && hasMsgDb && !walker.cancelRequested()) walker.exportDatabase(msgLevel, msgOpened, msgDb_);
    return report;
}

std::string exportSummary(const ExportReport& report, std::size_t maxListed) {
    if (report.complete() && report.renamed == 0) return kExportDoneMessage;
    std::string text;
    const std::size_t problems = report.problems.size();
    if (report.cancelled) {
        text = "Oicq 数据导出已取消：已导出 " + std::to_string(report.streamsWritten) + " 个数据流（共 " +
               std::to_string(report.streamsTotal) + " 个），已写出的文件保留在 " + report.targetDirectory + "。";
        if (problems > 0) text += "\n\n以下 " + std::to_string(problems) + " 处数据无法完整读出：";
    } else if (problems > 0) {
        text = "Oicq 数据导出完成，但有 " + std::to_string(problems) + " 处数据无法完整读出：";
    } else {
        text = kExportDoneMessage;
    }
    std::size_t listed = maxListed == 0 ? problems : std::min(problems, maxListed);
    for (std::size_t i = 0; i < listed; ++i) text += "\n" + report.problems[i];
    if (listed < problems) text += "\n……另有 " + std::to_string(problems - listed) + " 处未列出。";
    if (report.renamed > 0)
        text += "\n\n有 " + std::to_string(report.renamed) + " 个数据流与先前写出的文件同名，已另存为“名称~N”。";
    return text;
}

std::string exportErrorText(const ExportReport& report) {
    std::string text = report.writeError;
    if (!report.problems.empty())
        text += "\n此前已有 " + std::to_string(report.problems.size()) + " 处数据无法完整读出。";
    if (report.streamsWritten > 0)
        text +=
            "\n已写出的 " + std::to_string(report.streamsWritten) + " 个文件保留在 " + report.targetDirectory + "。";
    return text;
}

}  // namespace varnel
