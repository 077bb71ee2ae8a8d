// The export of the messenger databases: the two passes over them and the copying in pieces.
#include "export/ExportRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <unordered_map>

#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
#include "common/Sha256.h"
#include "export/ExportNaming.h"
#include "storage/E_StgStr.h"
#include "storage/Integrity.h"
#include "storage/TreeWalk.h"

namespace varnel {

namespace {

bool sameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An element of one database, as the key of its planned file name.
std::uint64_t elementKey(int database, std::uint32_t entry) {
    return (static_cast<std::uint64_t>(database) << 32) | entry;
}

// The first pass: counts the streams and their bytes, and gives every element its file name.
// The flat layout names the streams of both databases in one name space; the tree layout names
// the storages and streams of each directory among themselves.
class NamePlanner {
public:
    explicit NamePlanner(ExportRun::Layout layout) : layout_(layout) {}

    void add(const TStructuredStorage& level, bool opened, int database, ExportProgress& progress) {
        if (!opened) return;
        cfb::walkTree(*level.Storage->file, [&](const cfb::WalkStep& step) {
            const cfb::DirEntry& e = step.entry;
            if (e.type == cfb::kTypeStream) {
                ++progress.streamsTotal;
                progress.bytesTotal += e.size;
            }
            const bool named =
                e.type == cfb::kTypeStream || (e.type == cfb::kTypeStorage && layout_ == ExportRun::Layout::Tree);
            if (!named) return true;
            const std::uint64_t space = layout_ == ExportRun::Layout::Flat ? 0 : elementKey(database, step.parent);
            Space& s = spaces_[space];
            s.keys.push_back(elementKey(database, e.id));
            s.names.push_back(exportFileName(e.name));
            return true;
        });
    }

    // Applies the same-name rule in each name space.
    void plan(std::unordered_map<std::uint64_t, std::string>& names) {
        for (auto& [space, s] : spaces_) {
            std::vector<std::string> planned = planFileNames(s.names);
            for (std::size_t i = 0; i < planned.size(); ++i) names[s.keys[i]] = std::move(planned[i]);
        }
    }

private:
    struct Space {
        std::vector<std::uint64_t> keys;
        std::vector<std::string> names;
    };
    ExportRun::Layout layout_;
    // Insertion order does not matter: each space is planned on its own.
    std::unordered_map<std::uint64_t, Space> spaces_;
};

// Creates one directory; an existing directory will do, a symbolic link in its place will not.
bool makeDirectory(const std::string& path, std::string* error) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int e = errno;
    struct stat st {};
    if (e == EEXIST && ::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = S_ISLNK(st.st_mode) ? path + ": a symbolic link stands in its place" : path + ": not a directory";
        return false;
    }
    *error = errnoMessage(path, e);
    return false;
}

// Gives a directory the modification time a storage records (FILETIME; 0 when none).
void setModifiedTime(const std::string& path, std::uint64_t filetime) {
    if (filetime == 0) return;
    // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
    constexpr std::int64_t kEpochOffset = 116444736000000000;
    const std::int64_t units = static_cast<std::int64_t>(filetime > INT64_MAX ? INT64_MAX : filetime) - kEpochOffset;
    std::int64_t seconds = units / 10000000, rest = units % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    // Decision: a time the file system will not take leaves the directory's own; it is not data.
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes all of n bytes; returns how many were written (fewer only when a write failed, errno set).
std::size_t writeSome(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

}  // namespace

// The second pass: each stream of the databases exported under its planned name.
class ExportRun::Walker {
public:
    Walker(ExportRun& run, ExportReport& report, std::unordered_map<std::uint64_t, std::string> names)
        : run_(run), report_(report), names_(std::move(names)) {}

    ExportProgress progress;

    // Walks a database that the run has opened (or tried to open) once for both passes.
    void exportDatabase(TStructuredStorage& level, bool opened, const std::string& path, int database) {
        if (!opened) {
            problem("无法打开数据库 " + level.LastError);
            return;
        }
        // Damage to the allocation tables or the directory may hide streams that no listing
        // can report, so it is reported itself.
        for (const std::string& damage : level.Storage->file->problems())
            problem("数据库已损坏，可能有数据未能读出 " + path + ": " + damage);
        database_ = database;
        databaseName_ = database == 0 ? "user.db" : "msg.db";
        Place place;
        place.directory = report_.targetDirectory;
        if (run_.layout == Layout::Tree) {
            place.directory += PathDelim + databaseName_;
            place.relative.push_back(databaseName_);
            std::string error;
            if (!makeDirectory(place.directory, &error)) return writeFailed(error);
        }
        ExportStorage(level, place);
        if (run_.layout == Layout::Tree && !stopped())
            setModifiedTime(place.directory, level.Storage->file->entry(0)->modified);
        if (run_.recoverOrphans && !stopped()) recoverOrphans(*level.Storage->file);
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
        std::string directory;              // the directory its files are written in
        std::vector<std::string> relative;  // that directory relative to the target, by component
        std::vector<std::string> path;      // the storage's names from the root
    };

    void problem(std::string text) { report_.problems.push_back(std::move(text)); }

    void notify() {
        if (run_.onProgress) run_.onProgress(progress);
    }

    // The planned name; an element the first pass did not meet (it cannot happen: both passes
    // list the same opened file) falls back to its escaped name.
    std::string plannedName(const TStatStg& element) const {
        auto it = names_.find(elementKey(database_, element.id));
        return it != names_.end() ? it->second : exportFileName(element.name);
    }

    // Lists one opened storage level and handles each element, depth first.
    void ExportStorage(TStructuredStorage& level, const Place& place) {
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
                exportStream(level, element, stream, place);
            } else {
                TStructuredStorage child;
                if (!child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) {
                    problem("无法打开存储 " + child.LastError);
                    continue;
                }
                Place inner = place;
                inner.path.push_back(element.name);
                if (run_.layout == Layout::Tree) {
                    const std::string name = plannedName(element);
                    inner.directory += PathDelim + name;
                    inner.relative.push_back(name);
                    std::string error;
                    if (!makeDirectory(inner.directory, &error)) return writeFailed(error);
                }
                ExportStorage(child, inner);
                // The directory's own time is set last: writing into it changes it.
                if (run_.layout == Layout::Tree && !stopped())
                    setModifiedTime(inner.directory, child.Storage->file->entry(element.id)->modified);
            }
        }
    }

    void exportStream(TStructuredStorage& level, const TStatStg& element, IStream& stream, const Place& place) {
        const std::string fileName = plannedName(element);
        if (fileName != exportFileName(element.name)) ++report_.renamed;
        const std::string filePath = place.directory + PathDelim + fileName;
        ExportedFile record;
        record.file = place.relative;
        record.file.push_back(fileName);
        record.database = databaseName_;
        record.path = place.path;
        record.path.push_back(element.name);

        const std::uint64_t base = progress.bytesDone;
        std::string readProblem;
        if (!level.OpenStream(level.Storage, element, kModeOpenChild, stream) || !stream->reader) {
            readProblem = "无法打开数据流 " + level.LastError + "（已存为空文件 " + fileName + "）";
            record.damage = level.LastError;
        }
        // The file is written even when the stream cannot be opened: an empty file shows
        // that the stream was there.
        std::string error;
        OutputFile file;
        if (!file.open(filePath, &error, 0644)) return writeFailed(error);
        if (readProblem.empty()) {
            cfb::StreamReader& reader = *stream->reader;
            if (!copyStream(reader, file, filePath, record, true)) return;
            if (record.size < reader.size()) {
                std::string why = reader.problem().empty() ? "the database could not be read" : reader.problem();
                readProblem = "数据流未能完整读出 " + stream->file->label() + ": " + stream->path + "（已存为 " +
                              fileName + "，只读出 " + std::to_string(record.size) + " / " +
                              std::to_string(reader.size()) + " 字节）: " + why;
                record.damage = why;
            }
        } else if (run_.hashFiles) {
            record.sha256 = Sha256().hexDigest();
        }
        if (!file.commit(&error)) {
            record.damage = error;
            record.writeFailed = true;
            report_.files.push_back(std::move(record));
            return writeFailed(error);
        }
        report_.files.push_back(std::move(record));
        ++report_.streamsWritten;
        if (!readProblem.empty()) problem(std::move(readProblem));
        stream.reset();
        ++progress.streamsDone;
        progress.bytesDone = base + std::max<std::uint64_t>(element.cbSize, record.size);
        notify();
    }

    // Copies the stream from its position into the file in pieces, counting into record.size
    // and hashing (hashFiles) exactly the bytes written; the progress follows when `counted` (the
    // first pass counted the stream). A failed write records the file, ends the run and returns
    // false.
    bool copyStream(cfb::StreamReader& reader, OutputFile& file, const std::string& filePath, ExportedFile& record,
                    bool counted) {
        const std::uint64_t base = progress.bytesDone;
        std::unique_ptr<Sha256> hash;
        if (run_.hashFiles) {
            hash = std::make_unique<Sha256>();
            if (buffer_.empty()) buffer_.resize(kPieceSize);
        }
        for (;;) {
            std::size_t got = 0;
            int writeErrno = 0;
            if (hash) {
                // Hashed on the way: the bytes go through memory, read once from the database.
                got = reader.read(buffer_.data(), buffer_.size());
                const std::size_t written = writeSome(file.fd(), buffer_.data(), got);
                if (written < got) writeErrno = errno;
                hash->update(buffer_.data(), written);
                got = written;
            } else {
                got = reader.copyTo(file.fd(), kPieceSize, &writeErrno);
            }
            record.size += got;
            report_.bytesWritten += got;
            if (counted) progress.bytesDone = base + record.size;
            if (writeErrno != 0) {
                if (hash) record.sha256 = hash->hexDigest();
                record.damage = errnoMessage(filePath, writeErrno);
                record.writeFailed = true;
                report_.files.push_back(record);
                writeFailed(record.damage);
                return false;
            }
            if (got == 0) break;
            if (counted && record.size < reader.size()) notify();
        }
        if (hash) record.sha256 = hash->hexDigest();
        return true;
    }

    // Writes every orphan stream whose chain gives any byte (or that is empty) into
    // orphanDirectory()/DATABASE/ENTRY-NAME. The orphans' names cannot collide: the entry's
    // index is unique in its database, and each database has its own directory.
    void recoverOrphans(const cfb::CompoundFile& db) {
        const std::string directory = report_.orphanDirectory + PathDelim + databaseName_;
        const std::string back = LastDirName(report_.orphanDirectory);
        bool made = false;
        for (std::uint32_t id : cfb::orphanEntries(db)) {
            if (stopped()) return;
            const cfb::DirEntry& e = *db.entry(id);
            if (e.type != cfb::kTypeStream) continue;
            std::unique_ptr<cfb::StreamReader> reader = db.openStream(id);
            // Decision: an orphan from which not one byte can be read is not written; an empty
            // orphan is (its name may be all that is left).
            if (!reader || (reader->size() > 0 && reader->readableSize() == 0)) continue;
            std::string error;
            if (!made && !MakeDirPath(directory, &error)) return writeFailed(error);
            made = true;
            const std::string fileName = std::to_string(id) + "-" + exportFileName(e.name);
            const std::string filePath = directory + PathDelim + fileName;
            ExportedFile record;
            record.file = {"..", back, databaseName_, fileName};
            record.database = databaseName_;
            record.orphanEntry = id;
            OutputFile file;
            if (!file.open(filePath, &error, 0644)) return writeFailed(error);
            if (!copyStream(*reader, file, filePath, record, false)) return;
            if (record.size < reader->size())
                record.damage = reader->problem().empty() ? "the database could not be read" : reader->problem();
            if (!file.commit(&error)) {
                record.damage = error;
                record.writeFailed = true;
                report_.files.push_back(std::move(record));
                return writeFailed(error);
            }
            report_.files.push_back(std::move(record));
            ++report_.orphansWritten;
        }
    }

    void writeFailed(const std::string& reason) { report_.writeError = "无法写入文件 " + reason; }

    ExportRun& run_;
    ExportReport& report_;
    std::unordered_map<std::uint64_t, std::string> names_;
    int database_ = 0;
    std::string databaseName_;
    std::vector<char> buffer_;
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
    NamePlanner planner(layout);
    planner.add(userLevel, userOpened, 0, counted);
    if (hasMsgDb) planner.add(msgLevel, msgOpened, 1, counted);
    std::unordered_map<std::uint64_t, std::string> names;
    planner.plan(names);
    report.streamsTotal = counted.streamsTotal;
    if (recoverOrphans) report.orphanDirectory = orphanDirectory();

    std::string error;
    if (!MakeDirPath(target_, &error)) {
        report.writeError = "无法创建目录 " + error;
        return report;
    }

    Walker walker(*this, report, std::move(names));
    walker.progress.streamsTotal = counted.streamsTotal;
    walker.progress.bytesTotal = counted.bytesTotal;
    if (onProgress) onProgress(walker.progress);
    walker.exportDatabase(userLevel, userOpened, userDb_, 0);
    if (!walker.stopped() && hasMsgDb && !walker.cancelRequested())
        walker.exportDatabase(msgLevel, msgOpened, msgDb_, 1);
    return report;
}

}  // namespace varnel
