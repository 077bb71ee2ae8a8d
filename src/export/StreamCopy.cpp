// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop in pieces, hashed or in the kernel, and the sync of the file systems written on.
#include "export/StreamCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/Sha256.h"

namespace varnel {

// Copies a stream into its output file piece by piece, and keeps one duplicated folder descriptor
// for each file system so that a run can sync each one once at its end. copyJob either reads each
// piece into a page-aligned buffer, writes it with writeSome and hashes exactly the written bytes,
// or lets the reader copy in the kernel. Either way, each piece is added to record.size and to the
// shared counter before errors are checked. A stop is checked between pieces. The file is
// committed only when the loop ends without a stop or a write failure.
void WrittenFileSystems::note(const TargetFolder& folder) {
    struct stat st {};
    const bool known = ::fstat(folder.fd(), &st) == 0;
    // When fstat fails, the device is unknown, so the folder never matches an earlier entry and
    // always gets an entry of its own.
    if (known)
        for (const Held& held : held_)
            if (held.known && held.device == st.st_dev) return;
    Held held;
    held.known = known;
    held.device = st.st_dev;
    held.path = folder.path();
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    // A failed dup is stored rather than reported here, so sync later reports it as this folder's
    // failure.
    if (fd < 0) held.dupErrno = errno;
    held.fd = UniqueFd(fd);
    held_.push_back(std::move(held));
}

bool WrittenFileSystems::sync(const std::function<int(int)>& sync, std::string* error) const {
    for (const Held& held : held_) {
        int e = held.dupErrno;
        // A given sync function replaces syncfs and must leave errno set on a nonzero return,
        // because errno is read right after it.
        if (e == 0 && (sync ? sync(held.fd.get()) : ::syncfs(held.fd.get())) != 0) e = errno;
        if (e != 0) {
            *error = errnoMessage(held.path, e);
            return false;
        }
    }
    return true;
}

std::size_t writeSome(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0) {
            // Interrupted writes are retried; any other error stops the loop with errno left for
            // the caller.
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

PieceBuffer pieceBuffer() {
    PieceBuffer buffer(static_cast<char*>(std::aligned_alloc(4096, ExportRun::kPieceSize)));
    // A failed allocation throws instead of handing back an empty buffer.
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

void copyJob(CopyJob& job, bool hash, PieceBuffer& buffer, std::atomic<std::uint64_t>& copied,
             const std::function<void()>& afterPiece, const std::atomic<bool>& stop) {
    if (job.stream) {
        cfb::StreamReader& reader = *job.stream->reader;
        std::unique_ptr<Sha256> sha;
        if (hash) {
            sha = std::make_unique<Sha256>();
            // The buffer is allocated only when hashing first needs it, then reused by whoever
            // holds it.
            if (!buffer) buffer = pieceBuffer();
        }
        for (;;) {
            // A copy that has written the whole stream is finished: a stop that comes after its
            // last piece leaves it whole.
            if (stop.load(std::memory_order_relaxed) && job.record.size < reader.size()) {
                job.stopped = true;
                return;
            }
            std::size_t got = 0;
            int writeErrno = 0;
            if (sha) {
                // Hashed on the way: the bytes go through memory, read once from the database.
                got = reader.read(buffer.get(), ExportRun::kPieceSize);
                const std::size_t written = writeSome(job.file.fd(), buffer.get(), got);
                // errno is taken before the hash update runs. The hash then covers only the
                // written prefix, so record.size and record.sha256 describe the same bytes.
                if (written < got) writeErrno = errno;
                sha->update(buffer.get(), written);
                got = written;
            } else {
                got = reader.copyTo(job.file.fd(), ExportRun::kPieceSize, &writeErrno);
            }
            job.record.size += got;
            copied += got;
            // Bytes written before the failure are already counted, and the file is returned
            // uncommitted.
            if (writeErrno != 0) {
                job.writeErrno = writeErrno;
                if (sha) job.record.sha256 = sha->hexDigest();
                return;
            }
            if (got == 0) break;
            // This is skipped once the stream is complete, so a cancel asked for here can still
            // stop a file that is only partly written.
            if (afterPiece && job.record.size < reader.size()) afterPiece();
        }
        if (sha) job.record.sha256 = sha->hexDigest();
    } else if (hash) {
        // A stream that could not be opened still gets a hash: the hash of zero bytes, matching
        // its empty file.
        job.record.sha256 = Sha256().hexDigest();
    }
    job.file.commit(&job.commitError, job.sync);
}

}  // namespace varnel
