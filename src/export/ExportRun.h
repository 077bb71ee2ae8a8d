// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: every stream of user.db and msg.db as a file of its own.
//
// Contract of a run: the streams of "user.db", then of "msg.db", depth first in listing order,
// each copied whole and in pieces into the target directory: all in that one directory (the flat
// layout), or in directories that mirror the storages (the tree layout). Damage is reported and
// the run goes on with what can be read; a write that fails ends the run; files written so far
// stay. Same names follow planFileNames (export/ExportNaming.h) within each directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel {

namespace cfb {
class CompoundFile;
}
class ProtectedInputs;
class TStructuredStorage;

// Where a run reads the databases of one OICQ directory, "user.db" and "msg.db": files in a
// folder (FolderDatabases), or files that a front end finds elsewhere (inside a disk image).
class ExportDatabases {
public:
    virtual ~ExportDatabases() = default;
    // How messages, reports and records name the database `name`.
    virtual std::string label(const std::string& name) const = 0;
    // Whether there is a file for the database `name` (that it can be read is not asked).
    virtual bool exists(const std::string& name) = 0;
    // Opens the database `name` read-only; null with *error ("LABEL: reason"). *deleted: it is a
    // deleted file that its file system still describes.
    virtual std::shared_ptr<cfb::CompoundFile> open(const std::string& name, bool* deleted, std::string* error) = 0;
    // Puts in force (common/ProtectedInputs) every file and folder the databases are read from.
    virtual void protect(ProtectedInputs& inputs) const = 0;
    // The folder that holds the databases, which the run never exports into; empty when they lie
    // in no folder of the file system.
    virtual std::string folder() const { return {}; }
};

// The databases of an OICQ directory of the file system, as typed.
class FolderDatabases : public ExportDatabases {
public:
    explicit FolderDatabases(std::string oicqDirectory);
    std::string label(const std::string& name) const override;
    bool exists(const std::string& name) override;
    std::shared_ptr<cfb::CompoundFile> open(const std::string& name, bool* deleted, std::string* error) override;
    void protect(ProtectedInputs& inputs) const override;
    std::string folder() const override;

private:
    std::string oicqDirectory_;
};

struct ExportProgress {
    std::uint64_t streamsDone = 0;
    std::uint64_t streamsTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

// One file that the run wrote (or began to write), for the manifest.
struct ExportedFile {
    // The file's path relative to the target directory, one component a name (one in the flat
    // layout; a recovered orphan's starts with "..").
    std::vector<std::string> file;
    std::string database;                    // "user.db" or "msg.db"
    std::vector<std::string> path;           // the element's names from the root; empty for an orphan
    std::uint32_t orphanEntry = 0xFFFFFFFF;  // a recovered orphan's directory entry
    std::uint64_t size = 0;                  // bytes written
    std::string sha256;                      // of exactly the bytes written, when the run hashes
    // Why the file does not hold the whole stream: the reason the closing message gives for a
    // stream that could not be read whole, or the write failure that ended the run while this
    // file was written (writeFailed). Empty when the whole stream was written.
    std::string damage;
    bool writeFailed = false;
};

// A database that a run read (or tried to).
struct ExportedDatabase {
    std::string name;      // "user.db" or "msg.db"
    std::string label;     // as ExportDatabases::label names it
    bool deleted = false;  // a deleted file that its file system still describes
};

// Orphaned streams of a database: how many, and their bytes.
struct OrphanTally {
    std::uint64_t streams = 0;
    std::uint64_t bytes = 0;
};

struct ExportReport {
    bool started = false;              // false: there is no user.db, nothing was done
    std::string targetDirectory;       // where the files go
    std::uint64_t streamsTotal = 0;    // streams listed by the first pass
    std::uint64_t streamsWritten = 0;  // files written, complete or holding what could be read
    std::uint64_t bytesWritten = 0;
    std::uint64_t renamed = 0;  // streams saved as NAME~N: another stream has the same name
    // Streams saved as NAME~N because the target took their planned name for one written before
    // (a case-insensitive target: "Data" and "data").
    std::uint64_t renamedOnTarget = 0;
    std::uint64_t escapedNames = 0;  // streams whose names the target refused, saved with %XX
    // (SelectionExport counts its folders in both too, and leaves renamed, renamedFiles and files
    // empty.)
    // A stream saved under another name than its own (same names, a name the target refused or
    // folded): its database, its path and the file it went into.
    struct Renamed {
        std::string database;           // "user.db" or "msg.db"
        std::vector<std::string> path;  // the element's names from the root
        std::vector<std::string> file;  // relative to the target directory, one component a name
    };
    // The first kListedRenames of them, in the order written; renamedStreams counts them all.
    std::vector<Renamed> renamedFiles;
    std::uint64_t renamedStreams = 0;
    static constexpr std::size_t kListedRenames = 10;
    std::uint64_t orphansWritten = 0;  // recovered orphan streams (recoverOrphans)
    std::string orphanDirectory;       // where they went
    // A database whose orphaned streams a run without recoverOrphans left behind: how many it
    // would have written, and their bytes.
    struct OrphansLeft : OrphanTally {
        std::string database;  // its path
    };
    std::vector<OrphansLeft> orphansLeft;
    std::vector<ExportedFile> files;          // every file written, in the order written
    std::vector<ExportedDatabase> databases;  // the databases there were, user.db first
    std::vector<std::string> problems;        // what could not be read, one sentence each
    std::uint64_t foldersMade = 0;            // the folders of chosen storages (SelectionExport)
    bool cancelled = false;
    // The unfinished file a cancel removed ("PATH"; SelectionExport); empty when none.
    std::string removedFile;
    // The files written could not be brought to the disk at the end (writeError says why).
    bool notOnDisk = false;
    // The sentence of the failure that ended the run (a directory or file that could not be
    // written, or a target that would overwrite the client's own files); empty when none.
    std::string writeError;
    // writeError says that the run would have written over what it reads; nothing was written.
    bool inputRefused = false;

    bool complete() const { return started && problems.empty() && writeError.empty() && !cancelled; }
};

// What a run with recoverOrphans writes of the database's orphaned streams, which a run without it
// leaves behind (the reached streams' sectors claimed first, as the export claims them).
OrphanTally orphansToRecover(const std::shared_ptr<const cfb::CompoundFile>& file);

class ExportRun {
public:
    // The OICQ directory and the export directory exactly as typed.
    ExportRun(std::string oicqDirectory, std::string exportDirectory);
    // Reads the databases from `databases`, and writes into `targetDirectory` itself.
    ExportRun(std::shared_ptr<ExportDatabases> databases, std::string targetDirectory);

    // The databases as messages name them (ExportDatabases::label): their paths in a folder.
    const std::string& userDbPath() const { return userDb_; }
    const std::string& msgDbPath() const { return msgDb_; }
    ExportDatabases& databases() const { return *databases_; }
    // The export directory, the separator, and the last component of the OICQ directory. When
    // that component is empty, "." or "..", the last component of the OICQ directory's absolute
    // path stands in; "OICQ" when even that is empty (the root).
    const std::string& targetDirectory() const { return target_; }
    // Puts the files into `target` instead (a batch gives two directories of one name targets of
    // their own); before run().
    void setTargetDirectory(std::string target) { target_ = std::move(target); }
    // Whether there is anything to do: a user.db.
    bool hasUserDb() const;

    // Called on the thread that runs the export: before the first stream, after each stream, and
    // while streams are copied (after each piece of a stream the run copies itself, every 50 ms
    // while it waits for copies on other threads).
    std::function<void(const ExportProgress&)> onProgress;
    // Where the files go: all in the target directory (the window's layout), or TARGET/user.db/…
    // and TARGET/msg.db/… with a directory for each storage, as extractors lay compound files out.
    enum class Layout { Flat, Tree };
    Layout layout = Layout::Flat;
    // Whether each written file's SHA-256 goes into the report, computed from the bytes as they
    // are copied (the copy then runs through memory instead of in the kernel).
    bool hashFiles = false;
    // Whether the report lists every file written (ExportReport::files, what a manifest is made
    // of). A run of a million streams that needs no list keeps no memory for each file.
    bool listFiles = true;
    // Whether the streams of directory entries that the root does not reach are written too,
    // into orphanDirectory()/DATABASE/ENTRY-NAME (outside the target, so no name collides).
    bool recoverOrphans = false;
    // The target directory followed by ".orphans".
    std::string orphanDirectory() const { return target_ + ".orphans"; }

    // Brings the files written on one file system to the disk, given a folder there (a descriptor);
    // 0, or -1 with errno set. Null: syncfs. The run calls it once for each file system it wrote
    // on, after its last file and before it returns its report.
    std::function<int(int)> syncFileSystem;
    // Whether the run syncs at all. False: it returns once every file is written and closed (each
    // close still checked), without waiting for the data to reach the disk, as cp and tar do;
    // syncFileSystem is never called and notOnDisk stays false. For exports to scratch space.
    bool syncAtEnd = true;

    // Threads that copy streams into their files while the run names and creates the next ones;
    // 0: the run copies each stream itself. The files, their names, the report and what a failed
    // write or a cancel leaves behind are the same either way.
    unsigned copyThreads = 2;

    // Asks the run to stop once the current stream is written (callable from onProgress).
    void cancel() { cancel_ = true; }

    // Why the run would write over what it reads: its target (or, with recoverOrphans, the
    // orphans' folder) is an input in force (common/ProtectedInputs), lies in an input folder or
    // holds an input. "PATH: ..." naming both; empty when it would not. run() puts what its
    // databases are read from in force (ExportDatabases::protect) and makes this check before it writes anything; a
    // caller of several runs puts all their directories in force and asks each before any runs.
    std::string inputConflict() const;

    // Runs the export once. A run without user.db does nothing and reports started = false.
    ExportReport run();

    // Size of the pieces in which streams are copied.
    static constexpr std::size_t kPieceSize = 1 << 20;

private:
    class Walker;
    // Opens the database `name` into level and adds it to report.databases; false with the
    // reason in level.LastError.
    bool openDatabase(const std::string& name, TStructuredStorage& level, ExportReport& report);
    // The run itself; `walking` names the database being read, for an out-of-memory message.
    void runInto(ExportReport& report, const std::string*& walking);
    std::shared_ptr<ExportDatabases> databases_;
    std::string userDb_, msgDb_, target_;
    std::atomic<bool> cancel_{false};
};

}  // namespace varnel
