// SPDX-License-Identifier: GPL-3.0-or-later
// Where a compound file's bytes come from: a file read with pread (copied in the kernel), or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/FileDigest.h"
#include "common/FileIo.h"

namespace varnel::cfb {

// Where the bytes come from: a file read with pread, or bytes in memory (tests, fuzzing).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at offset; returns how many came. A failure returns what came before
    // it and sets *error to the system's reason.
    virtual std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const = 0;
    // Copies up to n bytes at offset to the descriptor's position; returns how many were written.
    // A failing read sets *readError to the system's reason; a failing write sets *writeErrno.
    // The default reads into a buffer and writes it.
    virtual std::size_t copyTo(std::uint64_t offset, std::size_t n, int fd, std::string* readError,
                               int* writeErrno) const;
};

// A regular file read with pread; copyTo moves the bytes in the kernel (copy_file_range or a
// splice through a pipe) where the file systems allow, and finishes with the plain copy where
// they do not. Several threads may copy from one source at once.
std::unique_ptr<ByteSource> makeFileSource(UniqueFd fd, std::uint64_t size);
// Bytes held in memory.
std::unique_ptr<ByteSource> makeMemorySource(std::string data);

// Reads the source once, from start to end, as digestFile reads a file: its size and SHA-256 with
// path `label` (no time), what was read counted; a read that fails or ends early leaves sha256
// empty and error "LABEL: reason".
FileDigest digestSource(const ByteSource& source, const std::string& label);

}  // namespace varnel::cfb
