// SPDX-License-Identifier: GPL-3.0-or-later
// Spooling bytes read once (pipes, archive members) into an anonymous file the reader can seek: in
// memory while they fit, in an unlinked temporary file beyond.
#include "source/Spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/FileWrite.h"

namespace varnel::source {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// Decision: while bytes go to a temporary file, the free space of its file system is looked at
// before every 16 MiB written, and writing stops once less than that much is free beyond the
// reserve, so the reserve itself is never touched.
constexpr std::uint64_t kRoomStep = 16 * kMiB;

// Bytes of memory the program may still take: the kernel's estimate of what can be had without
// swapping, within what the control group allows where it sets a limit.
std::uint64_t memoryAvailable() {
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string rest;
    while (meminfo >> key >> kib && std::getline(meminfo, rest))
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    if (available == 0) {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) available = static_cast<std::uint64_t>(pages) * pageSize;
    }
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream maxFile("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::ifstream currentFile("/sys/fs/cgroup" + line.substr(3) + "/memory.current");
        std::uint64_t max = 0;
        std::uint64_t current = 0;
        // "max" (no limit) is no number and leaves the estimate alone.
        if (maxFile >> max && currentFile >> current)
            available = std::min(available, max > current ? max - current : 0);
    }
    return available;
}

std::mutex overrideLock;
std::optional<SpoolLimits> overridden;

// Whether the file system of fd has `more` bytes free beyond the reserve; true where it cannot
// say (the writes then tell).
bool hasRoom(int fd, const SpoolLimits& limits, std::uint64_t more) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return true;
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return free >= limits.reserve && free - limits.reserve >= more;
}

}  // namespace

SpoolLimits defaultSpoolLimits() {
    SpoolLimits limits;
    // Decision: a spool holds up to a quarter of the memory available in memory, at least 16 MiB
    // and at most 1 GiB: the client's databases, a few megabytes as a rule, stay in memory, a
    // spool never takes the memory the rest of the machine needs, and several spools (a user.db
    // and a msg.db from one archive) fit side by side.
    limits.memory = std::clamp<std::uint64_t>(memoryAvailable() / 4, 16 * kMiB, 1024 * kMiB);
    // Decision: beyond that the bytes go to $TMPDIR, or /tmp, as other programs' temporary files
    // do; the file leaves a twentieth of its file system free, and at least 64 MiB, so that a
    // hostile archive member (a small file that expands without end) ends in a message instead of
    // a full disk.
    const char* tmpdir = std::getenv("TMPDIR");
    limits.folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    limits.reserve = 64 * kMiB;
    struct statvfs st {};
    if (::statvfs(limits.folder.c_str(), &st) == 0)
        limits.reserve = std::max(limits.reserve, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize / 20);
    return limits;
}

void overrideSpoolLimits(std::optional<SpoolLimits> limits) {
    std::lock_guard<std::mutex> hold(overrideLock);
    overridden = std::move(limits);
}

std::unique_ptr<cfb::ByteSource> spool(const std::string& label, const SpoolFill& fill, std::string* error) {
    std::optional<SpoolLimits> limits;
    {
        std::lock_guard<std::mutex> hold(overrideLock);
        limits = overridden;
    }
    return spool(label, fill, error, limits ? *limits : defaultSpoolLimits());
}

std::unique_ptr<cfb::ByteSource> spool(const std::string& label, const SpoolFill& fill, std::string* error,
                                       const SpoolLimits& limits) {
    // Decision: the bytes go to a memfd first rather than a file: nothing is left behind when the
    // program is killed, and the kernel may page it out to swap like any other memory. Where there
    // is no memfd, they go to the temporary file from the start.
    UniqueFd fd(::memfd_create("varnel-spool", MFD_CLOEXEC));
    bool inMemory = static_cast<bool>(fd);
    std::uint64_t size = 0;
    std::uint64_t sinceLook = 0;
    std::string failure;
    auto writeFailed = [&](int err) {
        failure = format(tr("%s: cannot write it to the temporary file in %s: %s"),
                         {label, limits.folder, errorText(err)});
        return false;
    };
    // Whether `more` bytes may go to the temporary file without touching the reserve.
    auto room = [&](std::uint64_t more) {
        if (hasRoom(fd.get(), limits, more)) return true;
        failure = format(tr("%s: too large to hold: it would leave less than %s MiB free in %s"),
                         {label, std::to_string((limits.reserve + kMiB - 1) / kMiB), limits.folder});
        return false;
    };
    // Moves what is held so far into a temporary file, where the rest goes too.
    auto moveToFile = [&]() {
        std::string reason;
        UniqueFd file = makeScratchFile(limits.folder, limits.unnamed, &reason);
        if (!file) {
            failure =
                format(tr("%s: cannot make a temporary file in %s to hold it: %s"), {label, limits.folder, reason});
            return false;
        }
        UniqueFd memory = std::exchange(fd, std::move(file));
        inMemory = false;
        sinceLook = 0;
        if (!room(size + kRoomStep)) return false;
        std::vector<char> buffer(1 << 16);
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
            const ssize_t r = ::pread(memory.get(), buffer.data(), n, static_cast<off_t>(done));
            if (r <= 0) return writeFailed(r == 0 ? EIO : errno);
            if (!writeAll(fd.get(), buffer.data(), static_cast<std::size_t>(r))) return writeFailed(errno);
            done += static_cast<std::uint64_t>(r);
        }
        return true;
    };

    if (!inMemory && !moveToFile()) {
        if (error) *error = failure;
        return nullptr;
    }
    std::string readError;
    const bool read = fill(
        [&](const char* data, std::size_t n) {
            if (inMemory && (n > limits.memory || size > limits.memory - n) && !moveToFile()) return false;
            if (!inMemory) {
                if (sinceLook + n > kRoomStep) {
                    if (!room(std::max<std::uint64_t>(kRoomStep, n))) return false;
                    sinceLook = 0;
                }
                sinceLook += n;
            }
            if (!writeAll(fd.get(), data, n)) {
                const int err = errno;
                if (!inMemory) return writeFailed(err);
                // Memory ran out before the limit (a control group's, say): what is held so far
                // moves to the temporary file, and this piece goes after it.
                if (!moveToFile()) return false;
                if (!writeAll(fd.get(), data, n)) return writeFailed(errno);
                sinceLook += n;
            }
            size += n;
            return true;
        },
        &readError);
    if (!failure.empty()) {
        if (error) *error = failure;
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
        [fd](const SpoolWriter& write, std::string* readError) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t r = ::read(fd, buffer.data(), buffer.size());
                if (r < 0) {
                    if (errno == EINTR) continue;
                    *readError = errorText(errno);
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
