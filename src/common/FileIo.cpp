// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only opening of the client's files and errno messages.
#include "common/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Catalogue.h"

namespace varnel {

std::string errnoMessage(const std::string& path, int err) { return path + ": " + errorText(err); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd openRegularFile(const std::string& path, std::string* error, int* err) {
    auto fail = [&](int code, const std::string& text) {
        if (err) *err = code;
        if (error) *error = text;
        return UniqueFd();
    };
    // Sockets cannot be opened at all, and a device's open may have effects: refuse what is not a
    // regular file before opening it. The check after the open catches a swap in between.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
        return fail(EINVAL, format(tr("%s: not a regular file"), {path}));
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever; it is cleared
    // again once the descriptor is known to be a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        return fail(e, errnoMessage(path, e));
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        return fail(e, errnoMessage(path, e));
    }
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, errnoMessage(path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(EINVAL, format(tr("%s: not a regular file"), {path}));
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (err) *err = 0;
    return file;
}

bool readWholeFile(const std::string& path, std::string* data, std::string* error) {
    UniqueFd fd = openRegularFile(path, error);
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *error = errnoMessage(path, errno);
        return false;
    }
    std::string buffer;
    try {
        buffer.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        *error = errnoMessage(path, ENOMEM);
        return false;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::read(fd.get(), &buffer[done], buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errnoMessage(path, errno);
            return false;
        }
        if (n == 0) {
            *error = format(tr("%s: the file ended after %s of %s bytes"),
                            {path, std::to_string(done), std::to_string(buffer.size())});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    *data = std::move(buffer);
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace varnel
