// SPDX-License-Identifier: GPL-3.0-or-later
// The byte sources of the compound-file reader: a file (pread, copy_file_range, splice) and memory.
#include "storage/ByteSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Catalogue.h"
#include "common/Sha256.h"

namespace varnel::cfb {
namespace {

class FileSource : public ByteSource {
public:
    FileSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const override {
        std::size_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < n) {
            ssize_t r = ::pread(fd_.get(), out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                if (error) *error = errorText(errno);
                break;
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    std::size_t copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                       int* writeErrno) const override {
        // Decision: the bytes stay in the kernel. Where the source and destination offsets are
        // congruent modulo the page size, copy_file_range moves whole pages (and may share the
        // blocks on a file system that can); elsewhere it costs far more, and a splice through a
        // pipe costs no more than it does when aligned (bench/README.md). A version 4 file's
        // streams are always congruent; a version 3 stretch is when its first sector's index is
        // 7 modulo 8 (for a file written from its start). Whatever is left, at the end of the
        // file, after a failed read or where the file systems refuse both calls, goes through a
        // buffer, which tells a read error from the end of the file.
        std::size_t done = 0;
        const off_t to = ::lseek(fd, 0, SEEK_CUR);
        const bool congruent = to >= 0 && (offset - static_cast<std::uint64_t>(to)) % pageSize() == 0;
        while (congruent && done < n) {
            loff_t from = static_cast<loff_t>(offset + done);
            ssize_t r = ::copy_file_range(fd_.get(), &from, fd, nullptr, n - done, 0);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // The end of the file, or an error that does not say which side failed (or a file
            // system without the call).
            break;
        }
        if (done < n && !congruent && spliceWorks_) {
            int spliceErrno = 0;
            done += splicedCopy(offset, n, fd, &spliceErrno);
            if (spliceErrno != 0) {
                if (writeErrno) *writeErrno = spliceErrno;
                return done;
            }
        }
        if (done < n) done += bufferedCopy(offset + done, n - done, fd, readError, writeErrno);
        return done;
    }

private:
    static std::uint64_t pageSize() {
        static const std::uint64_t size = [] {
            long page = ::sysconf(_SC_PAGESIZE);
            return page > 0 ? static_cast<std::uint64_t>(page) : std::uint64_t{4096};
        }();
        return size;
    }

    // Moves up to n bytes at offset through the thread's pipe: from the database
    // into the pipe, then from the pipe to the descriptor's position. Returns the bytes written.
    // Stops early at the end of the file or at a failed read, leaving the rest to the caller; a
    // failed write sets *writeErrno. A file system that refuses splice on either side turns it off
    // for this source; bytes already in the pipe are then written from a buffer.
    std::size_t splicedCopy(std::uint64_t offset, std::size_t n, int fd, int* writeErrno) const {
        if (!scratch().pipeOut && !openPipe()) {
            spliceWorks_ = false;
            return 0;
        }
        std::size_t done = 0;
        while (done < n) {
            loff_t from = static_cast<loff_t>(offset + done);
            ssize_t in = ::splice(fd_.get(), &from, scratch().pipeIn.get(), nullptr,
                                  std::min(n - done, scratch().pipeSize), SPLICE_F_MOVE);
            if (in < 0 && errno == EINTR) continue;
            if (in <= 0) {
                if (in < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) spliceWorks_ = false;
                break;
            }
            std::size_t inPipe = static_cast<std::size_t>(in);
            while (inPipe > 0) {
                ssize_t out = ::splice(scratch().pipeOut.get(), nullptr, fd, nullptr, inPipe, SPLICE_F_MOVE);
                if (out > 0) {
                    inPipe -= static_cast<std::size_t>(out);
                    done += static_cast<std::size_t>(out);
                    continue;
                }
                if (out < 0 && errno == EINTR) continue;
                const int e = out < 0 ? errno : EIO;
                if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
                    // The destination takes no splice (a file opened for appending, some file
                    // systems): what the pipe holds is written from a buffer.
                    spliceWorks_ = false;
                    const std::size_t drained = drainPipe(inPipe, fd, writeErrno);
                    done += drained;
                    if (drained < inPipe) closePipe(inPipe - drained);
                    return done;
                }
                *writeErrno = e;
                closePipe(inPipe);
                return done;
            }
        }
        return done;
    }

    // Writes the n bytes the pipe holds to fd through the buffer; returns those written.
    std::size_t drainPipe(std::size_t n, int fd, int* writeErrno) const {
        std::size_t done = 0;
        while (done < n) {
            if (!ensureBuffer()) {
                *writeErrno = ENOMEM;
                return done;
            }
            ssize_t r = ::read(scratch().pipeOut.get(), scratch().buffer.get(), std::min(kBuffer, n - done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                *writeErrno = r < 0 ? errno : EIO;
                return done;
            }
            if (!writeAll(fd, scratch().buffer.get(), static_cast<std::size_t>(r))) {
                *writeErrno = errno;
                return done;
            }
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    bool openPipe() const {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        scratch().pipeOut = UniqueFd(ends[0]);
        scratch().pipeIn = UniqueFd(ends[1]);
        // A larger pipe moves more per call; where the system refuses, its own size serves.
        ::fcntl(scratch().pipeIn.get(), F_SETPIPE_SZ, static_cast<int>(kBuffer));
        const int size = ::fcntl(scratch().pipeIn.get(), F_GETPIPE_SZ);
        scratch().pipeSize = size > 0 ? static_cast<std::size_t>(size) : 65536;
        return true;
    }

    // Closes the pipe, first reading out the `held` bytes a failed copy left in it: a process
    // made by fork shares the pipe, and must not find them there.
    void closePipe(std::size_t held) const {
        Scratch& own = scratch();
        if (held > 0 && ensureBuffer() && ::fcntl(own.pipeOut.get(), F_SETFL, O_NONBLOCK) == 0)
            while (held > 0) {
                ssize_t r = ::read(own.pipeOut.get(), own.buffer.get(), std::min(kBuffer, held));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                held -= static_cast<std::size_t>(r);
            }
        own.pipeIn = UniqueFd();
        own.pipeOut = UniqueFd();
    }

    bool ensureBuffer() const {
        if (scratch().buffer) return true;
        void* memory = nullptr;
        if (::posix_memalign(&memory, static_cast<std::size_t>(pageSize()), kBuffer) != 0) return false;
        scratch().buffer.reset(static_cast<char*>(memory));
        return true;
    }

    // Reads into the thread's page-aligned buffer of kBuffer bytes (memory stays flat whatever
    // the stream's size), and writes from it. Contract as copyTo's.
    std::size_t bufferedCopy(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                             int* writeErrno) const {
        if (!ensureBuffer()) return ByteSource::copyTo(offset, n, fd, readError, writeErrno);
        std::size_t done = 0;
        while (done < n) {
            std::size_t take = std::min(kBuffer, n - done);
            std::size_t got = readAt(offset + done, scratch().buffer.get(), take, readError);
            if (got > 0 && !writeAll(fd, scratch().buffer.get(), got)) {
                if (writeErrno) *writeErrno = errno;
                return done;
            }
            done += got;
            if (got < take) break;
        }
        return done;
    }

    static constexpr std::size_t kBuffer = 1 << 20;
    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };
    // The buffer and pipe of the copies: one set for each thread that copies, since the export
    // copies from one file on several threads at once. Each copy leaves the pipe empty.
    struct Scratch {
        std::unique_ptr<char, FreeBuffer> buffer;  // made on the first buffered copy
        UniqueFd pipeIn, pipeOut;                  // made on the first splice
        std::size_t pipeSize = 0;
    };
    static Scratch& scratch() {
        thread_local Scratch held;
        return held;
    }
    UniqueFd fd_;
    std::uint64_t size_;
    mutable std::atomic<bool> spliceWorks_{true};  // false once a file system refused splice
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    std::uint64_t size() const override { return data_.size(); }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string*) const override {
        if (offset >= data_.size()) return 0;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size() - offset));
        std::memcpy(buffer, data_.data() + offset, take);
        return take;
    }

private:
    std::string data_;
};

}  // namespace

std::size_t ByteSource::copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                               int* writeErrno) const {
    char buffer[1 << 16];
    std::size_t done = 0;
    while (done < n) {
        std::size_t take = std::min(sizeof buffer, n - done);
        std::size_t got = readAt(offset + done, buffer, take, readError);
        if (got > 0 && !writeAll(fd, buffer, got)) {
            if (writeErrno) *writeErrno = errno;
            return done;
        }
        done += got;
        if (got < take) break;
    }
    return done;
}

std::unique_ptr<ByteSource> makeFileSource(UniqueFd fd, std::uint64_t size) {
    return std::make_unique<FileSource>(std::move(fd), size);
}

std::unique_ptr<ByteSource> makeMemorySource(std::string data) {
    return std::make_unique<MemorySource>(std::move(data));
}

FileDigest digestSource(const ByteSource& source, const std::string& label) {
    FileDigest digest;
    digest.path = label;
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    const std::uint64_t size = source.size();
    while (digest.size < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - digest.size));
        std::string readError;
        const std::size_t got = source.readAt(digest.size, buffer.data(), want, &readError);
        hash.update(buffer.data(), got);
        digest.size += got;
        if (got < want) {
            digest.error = readError.empty() ? format(tr("%s: the file ended after %s of %s bytes"),
                                                      {label, std::to_string(digest.size), std::to_string(size)})
                                             : label + ": " + readError;
            return digest;
        }
    }
    digest.sha256 = hash.hexDigest();
    return digest;
}

}  // namespace varnel::cfb
