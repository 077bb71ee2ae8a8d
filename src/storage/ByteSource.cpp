// SPDX-License-Identifier: GPL-3.0-or-later
// The byte sources of the compound-file reader: a file (pread, copy_file_range) and memory.
#include "storage/ByteSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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
                if (error) *error = std::strerror(errno);
                break;
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    std::size_t copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                       int* writeErrno) const override {
        // Decision: the kernel's copy (copy_file_range) only where the source and destination
        // offsets are congruent modulo the page size; there it moves whole pages and costs the
        // least. Elsewhere it costs more than a read into an aligned buffer and a write
        // (bench/README.md), so the buffer does it. A version 4 file's streams are always
        // congruent; a version 3 stretch is when its first sector's index is 7 modulo 8 (for a
        // file written from its start).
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
            // system without the call): the buffered copy finishes the piece and tells them apart.
            break;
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

    // Reads into one page-aligned buffer of kBuffer bytes, kept for the source's life (memory
    // stays flat whatever the stream's size), and writes from it. Contract as copyTo's.
    std::size_t bufferedCopy(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                             int* writeErrno) const {
        static constexpr std::size_t kBuffer = 1 << 20;
        if (!buffer_) {
            void* memory = nullptr;
            if (::posix_memalign(&memory, static_cast<std::size_t>(pageSize()), kBuffer) != 0)
                return ByteSource::copyTo(offset, n, fd, readError, writeErrno);
            buffer_.reset(static_cast<char*>(memory));
        }
        std::size_t done = 0;
        while (done < n) {
            std::size_t take = std::min(kBuffer, n - done);
            std::size_t got = readAt(offset + done, buffer_.get(), take, readError);
            if (got > 0 && !writeAll(fd, buffer_.get(), got)) {
                if (writeErrno) *writeErrno = errno;
                return done;
            }
            done += got;
            if (got < take) break;
        }
        return done;
    }

    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };
    UniqueFd fd_;
    std::uint64_t size_;
    mutable std::unique_ptr<char, FreeBuffer> buffer_;  // made on the first buffered copy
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

}  // namespace varnel::cfb
