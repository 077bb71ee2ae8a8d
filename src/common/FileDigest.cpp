// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a file whole for a record of provenance: size, time and SHA-256 from one sequential read.
#include "common/FileDigest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/FileIo.h"
#include "common/Sha256.h"

namespace varnel {

// Returns early on any failure with error set and sha256 left empty, so size then counts only the
// bytes hashed before the failure.
FileDigest digestFile(const std::string& path) {
    FileDigest digest;
    digest.path = path;
    UniqueFd fd = openRegularFile(path, &digest.error);
    if (!fd) return digest;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        digest.error = errnoMessage(path, errno);
        return digest;
    }
    // The time comes from the descriptor being read, not from whatever the path names later.
    digest.modifiedSeconds = st.st_mtim.tv_sec;
    digest.modifiedNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    Sha256 hash;
    // One 1 MiB buffer is reused for every read.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            digest.error = errnoMessage(path, errno);
            return digest;
        }
        // Zero means end of file; an empty file gives size 0 and the hash of no bytes.
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        digest.size += static_cast<std::uint64_t>(n);
    }
    digest.sha256 = hash.hexDigest();
    return digest;
}

}  // namespace varnel
