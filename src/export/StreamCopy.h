// SPDX-License-Identifier: GPL-3.0-or-later
// The one copy of a stream into its file, in pieces, and what a run keeps to bring its files to the disk.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/FileIo.h"
#include "common/FileWrite.h"
#include "common/TargetFolder.h"
#include "export/ExportRun.h"
#include "storage/E_StgStr.h"

namespace varnel {

// The file systems that one run writes on, each held by a descriptor of a folder there. The files
// are committed without a sync of their own; each file system is synced once when the run ends,
// which costs one call instead of one for each of thousands of small files.
class WrittenFileSystems {
public:
    // Notes the folder's file system, the first time it is met.
    void note(const TargetFolder& folder);
    // Syncs each file system with `sync` (syncfs when null). False at the first that fails, with
    // *error "PATH: reason" (PATH: the folder that stood for it).
    bool sync(const std::function<int(int)>& sync, std::string* error) const;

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
std::size_t writeSome(int fd, const char* data, std::size_t n);

struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
};
using PieceBuffer = std::unique_ptr<char, FreeBuffer>;
// A page-aligned buffer of one piece: the kernel copies into and out of it fastest.
PieceBuffer pieceBuffer();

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
    // When the commit brings the file to the disk: a run syncs its file systems once at its end.
    OutputFile::Sync sync = OutputFile::Sync::Later;
    bool stopped = false;  // the run ended before the copy did
    std::exception_ptr failure;
    bool queued = false;  // handed over: the bytes it copies count in CopyQueue::copied until taken back
    bool done = false;    // in the report: its file is the run's
};

// The one copy loop: copies the job's stream from its position into its file in pieces, counting
// into record.size and hashing (when `hash`, through `buffer`) exactly the bytes written, then
// commits the file (closed now; synced now or with its file system later, as job.sync says). It touches nothing but the
// job, so any thread may run it. The reader has been claimed, so it ends at the first sector an
// earlier stream used, both ways. `copied` counts the bytes as they go, `afterPiece` (may be
// null) is called after each piece, and `stop` ends the copy between pieces.
void copyJob(CopyJob& job, bool hash, PieceBuffer& buffer, std::atomic<std::uint64_t>& copied,
             const std::function<void()>& afterPiece, const std::atomic<bool>& stop);

}  // namespace varnel
