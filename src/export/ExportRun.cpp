// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: the two passes over them and the copying in pieces.
#include "export/ExportRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
#include "common/ProtectedInputs.h"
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

// Calls save(id, reader) for each orphaned stream and each element of unknown type of db that
// recoverOrphans writes, in entry order, until stop() says the run has ended: one whose chain
// gives any byte, or that is empty.
// Each is claimed in `claims` after the reached streams': bytes that a reached stream holds were
// written with it, and an orphan ends where they begin.
void forEachSavedOrphan(const cfb::CompoundFile& db, cfb::SectorClaims& claims, const std::function<bool()>& stop,
                        const std::function<void(std::uint32_t, std::unique_ptr<cfb::StreamReader>)>& save) {
    for (std::uint32_t id : cfb::entriesToRecover(db)) {
        if (stop && stop()) return;
        std::unique_ptr<cfb::StreamReader> reader = db.openEntryBytes(id);
        if (!reader) continue;
        claims.claim(id, *reader);
        // Decision: an orphan from which not one byte can be read is not written; an empty
        // orphan is (its name may be all that is left).
        if (reader->size() > 0 && reader->readableSize() == 0) continue;
        save(id, std::move(reader));
    }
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
        forEachSavedOrphan(*file, claims, nullptr, [&](std::uint32_t, std::unique_ptr<cfb::StreamReader> reader) {
            if (!folder) *diskBytes_ += onDisk(1, blockSize_) * 2;  // TARGET.orphans and its DB folder
            folder = true;
            *diskBytes_ += onDisk(reader->readableSize(), blockSize_);
        });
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

// Room for one more element, so that the push_back that follows cannot fail.
template <class T>
void roomForOne(std::vector<T>& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(16, list.capacity() * 2));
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

struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
};
using PieceBuffer = std::unique_ptr<char, FreeBuffer>;

// A page-aligned buffer of one piece: the kernel copies into and out of it fastest.
PieceBuffer pieceBuffer() {
    PieceBuffer buffer(static_cast<char*>(std::aligned_alloc(4096, ExportRun::kPieceSize)));
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

// One stream on its way into its file. The walk prepares it (opens and claims the stream, names
// and creates the file), the copy fills in what it wrote, and the walk finishes it (the report,
// the progress) in the order it was prepared.
struct CopyJob {
    IStream stream;  // null: the stream could not be opened (the file stays empty)
    OutputFile file;
    std::shared_ptr<TargetFolder> folder;  // where the file is, to remove it when the run ends first
    std::string fileName;                  // its name there
    ExportedFile record;                   // the copy counts into record.size and sets record.sha256
    std::string openError;                 // why the stream could not be opened
    std::uint64_t readable = 0;            // what its chain can deliver
    // What the copy found: the errno of a failed write, or the reason a commit failed.
    int writeErrno = 0;
    std::string commitError;
    bool stopped = false;  // the run ended before the copy did
    std::exception_ptr failure;
    bool queued = false;  // handed over: the bytes it copies count in CopyQueue::copied until taken back
    bool done = false;    // in the report: its file is the run's
};

// The one copy loop: copies the job's stream from its position into its file in pieces, counting
// into record.size and hashing (when `hash`, through `buffer`) exactly the bytes written, then
// commits the file (closed now, synced with its file system later). It touches nothing but the
// job, so any thread may run it. The reader has been claimed, so it ends at the first sector an
// earlier stream used, both ways. `copied` counts the bytes as they go, `afterPiece` (may be
// null) is called after each piece, and `stop` ends the copy between pieces.
void copyJob(CopyJob& job, bool hash, PieceBuffer& buffer, std::atomic<std::uint64_t>& copied,
             const std::function<void()>& afterPiece, const std::atomic<bool>& stop) {
    if (job.stream) {
        cfb::StreamReader& reader = *job.stream->reader;
        std::unique_ptr<Sha256> sha;
        if (hash) {
            sha = std::make_unique<Sha256>();
            if (!buffer) buffer = pieceBuffer();
        }
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) {
                job.stopped = true;
                return;
            }
            std::size_t got = 0;
            int writeErrno = 0;
            if (sha) {
                // Hashed on the way: the bytes go through memory, read once from the database.
                got = reader.read(buffer.get(), ExportRun::kPieceSize);
                const std::size_t written = writeSome(job.file.fd(), buffer.get(), got);
                if (written < got) writeErrno = errno;
                sha->update(buffer.get(), written);
                got = written;
            } else {
                got = reader.copyTo(job.file.fd(), ExportRun::kPieceSize, &writeErrno);
            }
            job.record.size += got;
            copied += got;
            if (writeErrno != 0) {
                job.writeErrno = writeErrno;
                if (sha) job.record.sha256 = sha->hexDigest();
                return;
            }
            if (got == 0) break;
            if (afterPiece && job.record.size < reader.size()) afterPiece();
        }
        if (sha) job.record.sha256 = sha->hexDigest();
    } else if (hash) {
        job.record.sha256 = Sha256().hexDigest();
    }
    job.file.commit(&job.commitError, OutputFile::Sync::Later);
}

// Copies prepared streams into their files on worker threads while the walk prepares the next
// ones. The walk alone names and creates files, so names never race; it hands the jobs over in
// batches (one hand-over for many small files) and takes them back in the order it handed them
// over. At most kMaxBatches are held.
using CopyBatch = std::vector<std::unique_ptr<CopyJob>>;
class CopyQueue {
public:
    static constexpr std::size_t kMaxBatches = 4;

    CopyQueue(unsigned threads, bool hash) : hash_(hash) {
        try {
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            close();
            throw;
        }
    }
    ~CopyQueue() { close(); }
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.empty();
    }
    bool full() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size() >= kMaxBatches;
    }
    // Takes the jobs out of batch only once there is room for them: when that fails (out of
    // memory), batch still holds them, for the caller to remove their files.
    void push(CopyBatch& batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.emplace_back();
            jobs_.back().jobs = std::move(batch);
        }
        wake_.notify_one();
    }
    // The oldest batch once its copies have ended; empty when none is held, or when the oldest
    // has not ended within `wait`.
    CopyBatch takeOldest(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (jobs_.empty() || !ended_.wait_for(lock, wait, [this] { return jobs_.front().state == State::Ended; }))
            return {};
        CopyBatch batch = std::move(jobs_.front().jobs);
        jobs_.pop_front();
        return batch;
    }
    // Ends every copy: those not begun at once, those under way after their current piece.
    void stopAll() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            for (Entry& entry : jobs_)
                if (entry.state == State::Waiting) {
                    for (auto& job : entry.jobs) job->stopped = true;
                    entry.state = State::Ended;
                }
        }
        ended_.notify_all();
    }
    // Bytes copied by jobs not yet taken back... and by those taken back (the walk subtracts them).
    std::atomic<std::uint64_t> copied{0};

private:
    enum class State { Waiting, Copying, Ended };
    struct Entry {
        CopyBatch jobs;
        State state = State::Waiting;
    };

    void work() {
        PieceBuffer buffer;  // this thread's, for hashed copies
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Entry* next = nullptr;
            wake_.wait(lock, [&] {
                if (closing_) return true;
                for (Entry& entry : jobs_)
                    if (entry.state == State::Waiting) {
                        next = &entry;
                        return true;
                    }
                return false;
            });
            if (closing_) return;
            next->state = State::Copying;
            lock.unlock();
            for (auto& job : next->jobs) {
                try {
                    copyJob(*job, hash_, buffer, copied, nullptr, stop_);
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
            lock.lock();
            // The walk takes back only ended jobs, so the entry is still where it was.
            next->state = State::Ended;
            ended_.notify_all();
        }
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    const bool hash_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;   // a job to copy, or closing
    std::condition_variable ended_;  // a copy ended
    std::deque<Entry> jobs_;         // in the order handed over
    std::atomic<bool> stop_{false};
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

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
        ExportStorage(level, place);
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
            if (element.type != STGTY_STREAM && element.type != STGTY_STORAGE) {
                // It hides what it holds from the export: a problem (--recover saves its bytes).
                const cfb::CompoundFile& file = *level.Storage->file;
                problem(
                    format(tr("the element %s: %s is left out: %s"),
                           {file.label(), file.pathOf(element.id), cfb::unknownTypeProblem(*file.entry(element.id))}));
                continue;
            }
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
                if (run_.layout == Layout::Tree) {
                    std::string name;
                    auto folder = std::make_shared<TargetFolder>();
                    if (!createFolder(element, place, folder.get(), &name)) return;
                    fileSystems.note(*folder);
                    inner.folder = folder;
                    inner.relative.push_back(name);
                    inner.names = namesOf(elementKey(database_, element.id), *folder);
                }
                ExportStorage(child, inner);
                // The directory's own time is set last: making files in it changes it. Writing into
                // them does not, so the copies still under way need not end first.
                if (run_.layout == Layout::Tree && !stopped())
                    setFolderTime(*inner.folder, child.Storage->file->entry(element.id)->modifiedTime);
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

OrphanTally orphansToRecover(const std::shared_ptr<const cfb::CompoundFile>& file) {
    // The reached streams claim their sectors first, in the export's order.
    cfb::SectorClaims claims(file);
    cfb::walkTree(*file, [&](const cfb::WalkStep& step) {
        if (step.entry.type != cfb::kTypeStream) return true;
        std::unique_ptr<cfb::StreamReader> reader = file->openStream(step.entry.id);
        if (reader) claims.claim(step.entry.id, *reader);
        return true;
    });
    OrphanTally tally;
    forEachSavedOrphan(*file, claims, nullptr, [&](std::uint32_t, std::unique_ptr<cfb::StreamReader> reader) {
        ++tally.streams;
        tally.bytes += reader->readableSize();
    });
    return tally;
}

ExportRun::ExportRun(std::string oicqDirectory, std::string exportDirectory)
    : oicqDirectory_(std::move(oicqDirectory)), exportDirectory_(std::move(exportDirectory)) {
    userDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "user.db";
    msgDb_ = AddBackslashKeepEmpty(oicqDirectory_) + "msg.db";
    target_ = exportTargetDirectory(oicqDirectory_, exportDirectory_);
}

bool ExportRun::hasUserDb() const { return FileExists(userDb_); }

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

void ExportRun::runInto(ExportReport& report, const std::string*& walking) {
    // The client's own folder is never written to: every stream named like one of its files
    // would replace that file.
    const std::string oicqFolder = oicqDirectory_.empty() ? std::string(".") : oicqDirectory_;
    if (sameDirectory(target_, oicqFolder)) {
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
    inputs.add(oicqFolder);
    inputs.add(userDb_);
    inputs.add(msgDb_);
    std::string conflict = inputConflict();
    if (!conflict.empty()) {
        report.writeError = std::move(conflict);
        report.inputRefused = true;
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
