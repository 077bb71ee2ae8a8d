// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: the two passes over them and the copying in pieces.
#include "export/ExportRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
#include "common/Sha256.h"
#include "common/TargetFolder.h"
#include "common/Text.h"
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

// Bytes rounded up to whole blocks of blockSize (0: not known, nothing counted).
std::uint64_t onDisk(std::uint64_t bytes, std::uint64_t blockSize) {
    return blockSize == 0 ? 0 : (bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0)) * blockSize;
}

// The first pass: counts the streams and the bytes the export will really write, and gives
// every element its file name. Sectors are claimed as the export claims them (the same walk
// order), so a stream that shares sectors counts only what will be written of it; into
// *diskBytes the same with each file (and each directory of the tree layout) rounded up to
// whole blocks, recovered orphans included. The flat layout names the streams of both databases
// in one name space; the tree layout names the storages and streams of each directory among
// themselves.
class NamePlanner {
public:
    NamePlanner(ExportRun::Layout layout, bool orphans, std::uint64_t blockSize, std::uint64_t* diskBytes)
        : layout_(layout), orphans_(orphans), blockSize_(blockSize), diskBytes_(diskBytes) {}

    void add(const TStructuredStorage& level, bool opened, int database, ExportProgress& progress) {
        if (!opened) return;
        const std::shared_ptr<const cfb::CompoundFile>& file = level.Storage->file;
        (*files_)[database] = file;
        cfb::SectorClaims claims(file);
        if (layout_ == ExportRun::Layout::Tree) *diskBytes_ += onDisk(1, blockSize_);  // TARGET/DB
        // Each plan's room is reserved before its elements come: the flat layout's one plan for
        // every entry of the file, a storage's plan for its children.
        auto planOf = [&](std::uint64_t space, std::size_t room) -> NamePlan& {
            std::shared_ptr<NamePlan>& plan = spaces_[space];
            if (!plan) {
                plan = std::make_shared<NamePlan>(nameOf());
                plan->reserve(room);
            }
            return *plan;
        };
        if (layout_ == ExportRun::Layout::Flat) planOf(0, 0).reserve(file->entryCount());
        cfb::walkTree(*file, [&](const cfb::WalkStep& step) {
            const cfb::DirEntry& e = step.entry;
            if (e.type == cfb::kTypeStream) {
                ++progress.streamsTotal;
                const std::uint64_t bytes = claimedBytes(*file, claims, e.id);
                progress.bytesTotal += bytes;
                *diskBytes_ += onDisk(bytes, blockSize_);
            } else if (e.type == cfb::kTypeStorage && layout_ == ExportRun::Layout::Tree) {
                *diskBytes_ += onDisk(1, blockSize_);
            }
            const bool named =
                e.type == cfb::kTypeStream || (e.type == cfb::kTypeStorage && layout_ == ExportRun::Layout::Tree);
            if (!named) return true;
            NamePlan& plan = layout_ == ExportRun::Layout::Flat
                                 ? planOf(0, 0)
                                 : planOf(elementKey(database, step.parent), file->children(step.parent).size());
            plan.add(planKey(database, e.id), exportFileName(e.name));
            return true;
        });
        if (!orphans_) return;
        bool folder = false;
        for (std::uint32_t id : cfb::orphanEntries(*file)) {
            const cfb::DirEntry& e = *file->entry(id);
            if (e.type != cfb::kTypeStream) continue;
            std::unique_ptr<cfb::StreamReader> reader = file->openStream(id);
            if (!reader) continue;
            claims.claim(id, *reader);
            if (reader->size() > 0 && reader->readableSize() == 0) continue;
            if (!folder) *diskBytes_ += onDisk(1, blockSize_) * 2;  // TARGET.orphans and its DB folder
            folder = true;
            *diskBytes_ += onDisk(reader->readableSize(), blockSize_);
        }
    }

    // Applies the same-name rule in each name space; *names gets the elements that do not keep
    // their file name, *spaces each space's plan (the names a runtime rename must not take).
    void plan(std::unordered_map<std::uint64_t, std::string>& names,
              std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>>* spaces) {
        for (auto& [space, plan] : spaces_) {
            plan->plan();
            for (const auto& [key, name] : plan->renamed()) names[elementKey(key >> 31, key & kPlanEntry)] = name;
        }
        *spaces = std::move(spaces_);
    }

private:
    // What the export will write of a stream: its readable bytes up to the first sector an
    // earlier stream of the database claimed.
    static std::uint64_t claimedBytes(const cfb::CompoundFile& file, cfb::SectorClaims& claims, std::uint32_t id) {
        std::unique_ptr<cfb::StreamReader> reader = file.openStream(id);
        if (!reader) return 0;
        claims.claim(id, *reader);
        return reader->readableSize();
    }

    // An element's file name made again from its entry: a plan keeps 16 bytes an element, not
    // its name.
    NamePlan::NameOf nameOf() const {
        return [files = files_](std::uint32_t key) {
            const cfb::DirEntry* e = (*files)[key >> 31]->entry(key & kPlanEntry);
            return exportFileName(e->name);
        };
    }

    // An element as a plan knows it: the database in the top bit, the entry below. A directory of
    // 2^31 entries would fill 256 GB, so no real entry reaches that bit.
    static constexpr std::uint32_t kPlanEntry = 0x7FFFFFFF;
    static std::uint32_t planKey(int database, std::uint32_t entry) {
        return (static_cast<std::uint32_t>(database) << 31) | (entry & kPlanEntry);
    }

    ExportRun::Layout layout_;
    bool orphans_;
    std::uint64_t blockSize_;
    std::uint64_t* diskBytes_;
    // user.db and msg.db, as keys count them; shared with the plans, which outlive the planner.
    std::shared_ptr<std::array<std::shared_ptr<const cfb::CompoundFile>, 2>> files_ =
        std::make_shared<std::array<std::shared_ptr<const cfb::CompoundFile>, 2>>();
    // Insertion order does not matter: each space is planned on its own.
    std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces_;
};

// The file systems that one run writes on, each held by a descriptor of a folder there. The files
// are committed without a sync of their own; each file system is synced once when the run ends,
// which costs one call instead of one for each of thousands of small files.
class WrittenFileSystems {
public:
    // Notes the folder's file system, the first time it is met.
    void note(const TargetFolder& folder) {
        struct stat st {};
        const bool known = ::fstat(folder.fd(), &st) == 0;
        if (known)
            for (const Held& held : held_)
                if (held.known && held.device == st.st_dev) return;
        Held held;
        held.known = known;
        held.device = st.st_dev;
        held.path = folder.path();
        const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) held.dupErrno = errno;
        held.fd = UniqueFd(fd);
        held_.push_back(std::move(held));
    }

    // Syncs each file system with `sync` (syncfs when null). False at the first that fails, with
    // *error "PATH: reason" (PATH: the folder that stood for it).
    bool sync(const std::function<int(int)>& sync, std::string* error) const {
        for (const Held& held : held_) {
            int e = held.dupErrno;
            if (e == 0 && (sync ? sync(held.fd.get()) : ::syncfs(held.fd.get())) != 0) e = errno;
            if (e != 0) {
                *error = errnoMessage(held.path, e);
                return false;
            }
        }
        return true;
    }

private:
    struct Held {
        bool known = false;
        dev_t device = 0;
        std::string path;
        UniqueFd fd;
        int dupErrno = 0;
    };
    std::vector<Held> held_;
};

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
    Walker(ExportRun& run, ExportReport& report, TargetFolder& target,
           std::unordered_map<std::uint64_t, std::string> names,
           std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces)
        : run_(run), report_(report), target_(target), names_(std::move(names)), spaces_(std::move(spaces)) {
        fileSystems.note(target_);
    }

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
        TargetFolder databaseFolder;
        if (run_.layout == Layout::Tree) {
            std::string error;
            if (target_.makeFolder(databaseName_, &databaseFolder, &error) != TargetFolder::Created::Ok)
                return writeFailed(error.empty() ? target_.path() + PathDelim + databaseName_ + ": cannot be made"
                                                 : error);
            fileSystems.note(databaseFolder);
            place.folder = &databaseFolder;
            place.relative.push_back(databaseName_);
            place.names = namesOf(elementKey(database, 0), databaseFolder);
        } else {
            place.folder = &target_;
            if (!flatNames_) flatNames_ = namesOf(0, target_);
            place.names = flatNames_;
        }
        ExportStorage(level, place);
        if (run_.layout == Layout::Tree && !stopped())
            setFolderTime(databaseFolder, level.Storage->file->entry(0)->modifiedTime);
        if (run_.recoverOrphans && !stopped()) recoverOrphans(*level.Storage->file);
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
        TargetFolder* folder = nullptr;      // the directory its files are written in
        std::shared_ptr<ExportNames> names;  // that directory's names
        std::vector<std::string> relative;   // that directory relative to the target, by component
        std::vector<std::string> path;       // the storage's names from the root
    };

    void problem(std::string text) { report_.problems.push_back(std::move(text)); }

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

    // Lists one opened storage level and handles each element, depth first.
    void ExportStorage(TStructuredStorage& level, const Place& place) {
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
                exportStream(level, element, stream, place);
            } else {
                TStructuredStorage child;
                if (!child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) {
                    problem(format(tr("cannot open the storage %s"), {child.LastError}));
                    continue;
                }
                Place inner = place;
                inner.path.push_back(element.name);
                TargetFolder folder;
                if (run_.layout == Layout::Tree) {
                    std::string name;
                    if (!createFolder(element, place, &folder, &name)) return;
                    fileSystems.note(folder);
                    inner.folder = &folder;
                    inner.relative.push_back(name);
                    inner.names = namesOf(elementKey(database_, element.id), folder);
                }
                ExportStorage(child, inner);
                // The directory's own time is set last: writing into it changes it.
                if (run_.layout == Layout::Tree && !stopped())
                    setFolderTime(folder, child.Storage->file->entry(element.id)->modifiedTime);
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
            writeFailed(error);
            return false;
        }
        *fileName = placed.name;
        if (counted && placed.renamed) ++report_.renamedOnTarget;
        if (counted && placed.escaped) ++report_.escapedNames;
        return true;
    }

    bool createFile(const TStatStg& element, const Place& place, OutputFile* file, std::string* fileName) {
        UniqueFd fd;
        TargetFolder& folder = *place.folder;
        if (!nameOnTarget(element, place, fileName,
                          [&](const std::string& name, std::string* error) { return folder.create(name, &fd, error); }))
            return false;
        file->adopt(std::move(fd), folder.path() + PathDelim + *fileName);
        return true;
    }

    bool createFolder(const TStatStg& element, const Place& place, TargetFolder* child, std::string* name) {
        TargetFolder& folder = *place.folder;
        return nameOnTarget(element, place, name, [&](const std::string& candidate, std::string* error) {
            return folder.makeFolder(candidate, child, error);
        });
    }

    void exportStream(TStructuredStorage& level, const TStatStg& element, IStream& stream, const Place& place) {
        const bool opened = openAndClaim(level, element, stream);
        std::string readProblem, openError;
        if (!opened) openError = level.LastError;
        // The file is written even when the stream cannot be opened: an empty file shows
        // that the stream was there.
        std::string fileName;
        OutputFile file;
        if (!createFile(element, place, &file, &fileName)) return;
        const std::string filePath = file.path();
        ExportedFile record;
        record.file = place.relative;
        record.file.push_back(fileName);
        record.database = databaseName_;
        record.path = place.path;
        record.path.push_back(element.name);

        const std::uint64_t base = progress.bytesDone;
        const std::uint64_t readable = opened ? stream->reader->readableSize() : 0;
        if (!opened) {
            readProblem = format(tr("cannot open the stream %s (saved as the empty file %s)"),
                                 {openError, escapeElementName(fileName)});
            record.damage = openError;
        }
        if (opened) {
            cfb::StreamReader& reader = *stream->reader;
            if (!copyStream(reader, file, filePath, record, true)) return;
            if (record.size < reader.size()) {
                std::string why = reader.problem().empty() ? tr("the database could not be read") : reader.problem();
                readProblem =
                    format(tr("the stream %s: %s cannot be read whole (saved as %s, %s of %s bytes read): %s"),
                           {stream->file->label(), stream->path, escapeElementName(fileName),
                            std::to_string(record.size), std::to_string(reader.size()), why});
                record.damage = why;
            }
        } else if (run_.hashFiles) {
            record.sha256 = Sha256().hexDigest();
        }
        const std::uint64_t written = record.size;
        if (!commitFile(file, std::move(record))) return;
        ++report_.streamsWritten;
        if (!readProblem.empty()) problem(std::move(readProblem));
        stream.reset();
        ++progress.streamsDone;
        progress.bytesDone = base + std::max<std::uint64_t>(readable, written);
        notify();
    }

    // Lists the file whose write ended the run (its size and hash are of the bytes it holds) and
    // ends the run with the reason.
    void recordFailedWrite(ExportedFile record, const std::string& reason) {
        record.damage = reason;
        record.writeFailed = true;
        if (run_.listFiles) report_.files.push_back(std::move(record));
        writeFailed(reason);
    }

    // Commits a written file and lists it; a commit that fails ends the run. False then.
    bool commitFile(OutputFile& file, ExportedFile record) {
        std::string error;
        if (!file.commit(&error, OutputFile::Sync::Later)) {
            recordFailedWrite(std::move(record), error);
            return false;
        }
        if (run_.listFiles) report_.files.push_back(std::move(record));
        return true;
    }

    // The one copy loop: copies the stream from its position into the file in pieces, counting
    // into record.size and hashing (hashFiles) exactly the bytes written. The reader has been
    // claimed, so it ends at the first sector an earlier stream used, both ways. The progress
    // follows when `counted` (the first pass counted the stream). A failed write records the
    // file, ends the run and returns false.
    bool copyStream(cfb::StreamReader& reader, OutputFile& file, const std::string& filePath, ExportedFile& record,
                    bool counted) {
        const std::uint64_t base = progress.bytesDone;
        std::unique_ptr<Sha256> hash;
        if (run_.hashFiles) {
            hash = std::make_unique<Sha256>();
            if (!buffer_) {
                // Page-aligned: the kernel copies into and out of it fastest.
                buffer_.reset(static_cast<char*>(std::aligned_alloc(kBufferAlignment, kPieceSize)));
                if (!buffer_) throw std::bad_alloc();
            }
        }
        for (;;) {
            std::size_t got = 0;
            int writeErrno = 0;
            if (hash) {
                // Hashed on the way: the bytes go through memory, read once from the database.
                got = reader.read(buffer_.get(), kPieceSize);
                const std::size_t written = writeSome(file.fd(), buffer_.get(), got);
                if (written < got) writeErrno = errno;
                hash->update(buffer_.get(), written);
                got = written;
            } else {
                got = reader.copyTo(file.fd(), kPieceSize, &writeErrno);
            }
            record.size += got;
            report_.bytesWritten += got;
            if (counted) progress.bytesDone = base + record.size;
            if (writeErrno != 0) {
                if (hash) record.sha256 = hash->hexDigest();
                recordFailedWrite(record, errnoMessage(filePath, writeErrno));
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
    // index is unique in its database, and each database has its own directory. The folders
    // are made relative to the folder that holds the target, opened when the run began, and
    // each is opened by descriptor: a link or swap in their place sends nothing elsewhere.
    // The orphans' sectors are claimed after the tree's: bytes that a reached stream holds
    // were written with it, and an orphan ends where they begin.
    void recoverOrphans(const cfb::CompoundFile& db) {
        const std::string back = LastDirName(report_.orphanDirectory);
        TargetFolder folder;
        bool made = false;
        for (std::uint32_t id : cfb::orphanEntries(db)) {
            if (stopped()) return;
            const cfb::DirEntry& e = *db.entry(id);
            if (e.type != cfb::kTypeStream) continue;
            std::unique_ptr<cfb::StreamReader> reader = db.openStream(id);
            if (!reader) continue;
            claims_->claim(id, *reader);
            // Decision: an orphan from which not one byte can be read is not written; an empty
            // orphan is (its name may be all that is left).
            if (reader->size() > 0 && reader->readableSize() == 0) continue;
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
            ExportedFile record;
            record.file = {"..", back, databaseName_, fileName};
            record.database = databaseName_;
            record.orphanEntry = id;
            OutputFile file;
            file.adopt(std::move(fd), folder.path() + PathDelim + fileName);
            if (!copyStream(*reader, file, file.path(), record, false)) return;
            if (record.size < reader->size())
                record.damage = reader->problem().empty() ? tr("the database could not be read") : reader->problem();
            if (!commitFile(file, std::move(record))) return;
            ++report_.orphansWritten;
        }
    }

    // TARGET.orphans (made next to the target, in the folder opened with it) and its DATABASE folder.
    bool openOrphanFolder(const std::string& name, TargetFolder* folder, std::string* error) {
        if (!orphansOpen_) {
            if (!targetParent || targetParent->makeFolder(name, &orphans_, error) != TargetFolder::Created::Ok) {
                if (error->empty()) *error = report_.orphanDirectory + ": cannot be made";
                return false;
            }
            orphansOpen_ = true;
        }
        if (orphans_.makeFolder(databaseName_, folder, error) != TargetFolder::Created::Ok) {
            if (error->empty()) *error = report_.orphanDirectory + PathDelim + databaseName_ + ": cannot be made";
            return false;
        }
        return true;
    }

    void writeFailed(const std::string& reason) {
        report_.writeError = format(tr("cannot write the file %s"), {reason});
    }

    ExportRun& run_;
    ExportReport& report_;
    TargetFolder& target_;
    std::unordered_map<std::uint64_t, std::string> names_;
    std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces_;
    std::shared_ptr<ExportNames> flatNames_;  // the flat layout's one name space, for both databases
    std::unique_ptr<cfb::SectorClaims> claims_;
    int database_ = 0;
    std::string databaseName_;
    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };
    static constexpr std::size_t kBufferAlignment = 4096;
    std::unique_ptr<char, FreeBuffer> buffer_;  // the hashed copy's, made on first use
    TargetFolder orphans_;                      // TARGET.orphans, once made
    bool orphansOpen_ = false;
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
