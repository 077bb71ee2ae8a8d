// SPDX-License-Identifier: GPL-3.0-or-later
// Spooling bytes read once (pipes, archive members) into an anonymous memory file the reader can seek.
#include "source/Spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/Catalogue.h"
#include "common/FileIo.h"

namespace varnel::source {

std::unique_ptr<cfb::ByteSource> spool(
    const std::string& label,
    const std::function<bool(const std::function<bool(const char*, std::size_t)>& write, std::string* error)>& fill,
    std::string* error) {
    // Decision: the bytes go to a memfd rather than a file in /tmp: nothing is left behind when the
    // program is killed, and the kernel may page it out to swap like any other memory.
    UniqueFd fd(::memfd_create("varnel-spool", MFD_CLOEXEC));
    if (!fd) {
        if (error)
            *error = format(tr("%s: cannot make a file in memory to hold it: %s"), {label, std::strerror(errno)});
        return nullptr;
    }
    std::uint64_t size = 0;
    int writeErrno = 0;
    std::string readError;
    const bool read = fill(
        [&](const char* data, std::size_t n) {
            if (!writeAll(fd.get(), data, n)) {
                writeErrno = errno;
                return false;
            }
            size += n;
            return true;
        },
        &readError);
    if (writeErrno != 0) {
        if (error) *error = format(tr("%s: cannot hold it in memory: %s"), {label, std::strerror(writeErrno)});
        return nullptr;
    }
    if (!read) {
        if (error) *error = label + ": " + readError;
        return nullptr;
    }
    return cfb::makeFileSource(std::move(fd), size);
}

std::unique_ptr<cfb::ByteSource> openDescriptor(int fd, const std::string& label, std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = errnoMessage(label, errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = errnoMessage(label, EISDIR);
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
        // A file redirected to the descriptor is read in place; pread leaves its position alone.
        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!copy) {
            if (error) *error = errnoMessage(label, errno);
            return nullptr;
        }
        return cfb::makeFileSource(std::move(copy), static_cast<std::uint64_t>(st.st_size));
    }
    return spool(
        label,
        [fd](const std::function<bool(const char*, std::size_t)>& write, std::string* readError) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t r = ::read(fd, buffer.data(), buffer.size());
                if (r < 0) {
                    if (errno == EINTR) continue;
                    *readError = std::strerror(errno);
                    return false;
                }
                if (r == 0) return true;
                if (!write(buffer.data(), static_cast<std::size_t>(r))) return false;
            }
        },
        error);
}

std::unique_ptr<cfb::ByteSource> openStandardInput(std::string* error) {
    return openDescriptor(STDIN_FILENO, tr("standard input"), error);
}

}  // namespace varnel::source
