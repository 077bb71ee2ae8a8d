// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file whole and safely, and making the directories it goes in.
#include "common/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/Paths.h"
#include "common/ProtectedInputs.h"

namespace varnel {
namespace {

// Opened for writing only. No O_TRUNC: only a regular file is emptied, and only once it is open.
// O_NOFOLLOW: a symbolic link planted in the file's place is refused rather than followed.
// O_NONBLOCK: a FIFO of the same name fails at once instead of waiting for a reader.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
    return path;
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const std::string& path, std::string* error, mode_t mode) {
    *this = OutputFile();
    path_ = path;
    // Nothing is made, opened or emptied where it would change what the run reads.
    std::string refusal = inputReachedBy(path);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    int fd = ::open(path.c_str(), kOpenFlags, mode);
    if (fd < 0) {
        int e = errno;
        struct stat st {};
        // A FIFO without a reader (ENXIO) or a socket is refused for what it is, not with the errno.
        if (e != ELOOP && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            *error = format(tr("%s: not a regular file"), {path});
        else
            *error = e == ELOOP ? format(tr("%s: a symbolic link stands in its place"), {path}) : errnoMessage(path, e);
        return false;
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errnoMessage(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = format(tr("%s: not a regular file"), {path});
        return false;
    }
    // What was opened is checked again before it is emptied: it may have been put there since.
    refusal = inputReachedByEntry(st.st_dev, st.st_ino, path);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    // O_NONBLOCK changes nothing for a regular file; it is cleared all the same.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        *error = errnoMessage(path, errno);
        return false;
    }
    fd_ = file.release();
    return true;
}

void OutputFile::adopt(UniqueFd file, std::string path) {
    *this = OutputFile();
    path_ = std::move(path);
    fd_ = file.release();
}

bool OutputFile::write(std::string_view data, std::string* error) {
    if (!writeAll(fd_, data.data(), data.size())) {
        *error = errnoMessage(path_, errno);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string* error, Sync sync) {
    UniqueFd file(std::exchange(fd_, -1));
    // A full disk or a lost connection may show only when the data reaches the disk: success is
    // reported only once it has.
    if (sync == Sync::Now && ::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) {
        *error = errnoMessage(path_, errno);
        return false;
    }
    // close() is where a network file system reports a write it could not complete.
    if (::close(file.release()) != 0 && errno != EINTR) {
        *error = errnoMessage(path_, errno);
        return false;
    }
    return true;
}

bool writeFileBytes(const std::string& path, std::string_view data, std::string* error, WriteStep* failedStep,
                    OutputFile::Sync sync, mode_t mode) {
    OutputFile file;
    if (!file.open(path, error, mode)) {
        if (failedStep) *failedStep = WriteStep::Create;
        return false;
    }
    if (!file.write(data, error) || !file.commit(error, sync)) {
        if (failedStep) *failedStep = WriteStep::Write;
        return false;
    }
    return true;
}

UniqueFd makeScratchFile(const std::string& folder, bool unnamed, std::string* reason) {
    const auto failed = [&](int err) {
        *reason = errorText(err);
        errno = err;
        return UniqueFd();
    };
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return failed(errno);
    std::string refusal = inputReachedByFolder(dir.get(), folder);
    if (!refusal.empty()) {
        *reason = std::move(refusal);
        return UniqueFd();
    }
    if (unnamed) {
        UniqueFd fd(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd) return fd;
        // A file system without unnamed files says EOPNOTSUPP (older kernels EISDIR or EINVAL).
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
    }
    std::string name = folder + "/varnel-spool-XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return failed(errno);
    if (::unlink(name.c_str()) != 0) return failed(errno);
    return fd;
}

bool MakeDirPath(const std::string& path, std::string* error) {
    std::string refusal = inputReachedBy(path);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    std::string s = AddBackslash(path);
    if (DirectoryExists(s)) return true;
    std::string prefix;
    while (!s.empty()) {
        std::size_t slash = s.find(PathDelim);
        prefix += s.substr(0, slash + 1);
        s.erase(0, slash + 1);
        if (DirectoryExists(prefix)) continue;
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            int e = errno;
            // Someone else may have made it in the meantime; only a directory will do.
            if (e == EEXIST && DirectoryExists(prefix)) continue;
            *error = errnoMessage(withoutTrailingSeparators(prefix), e);
            return false;
        }
    }
    return true;
}

}  // namespace varnel
