// SPDX-License-Identifier: GPL-3.0-or-later
// A file as a record of provenance gives it: its size, modification time and SHA-256, read whole.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

struct FileDigest {
    std::string path;                       // as given
    std::uint64_t size = 0;                 // the bytes read, all of them when error is empty
    std::int64_t modifiedSeconds = 0;       // modification time: Unix seconds
    std::uint32_t modifiedNanoseconds = 0;  // and nanoseconds
    std::string sha256;                     // lowercase hex of the whole file; empty when it could not be read whole
    std::string error;                      // why not ("PATH: reason"); empty when it was
};

// Reads the regular file at path once, from start to end, through the descriptor whose status
// gives the time. A FIFO, device or directory is refused without blocking.
FileDigest digestFile(const std::string& path);

}  // namespace varnel
