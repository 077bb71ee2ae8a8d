// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the reader only: the format's special sector ids and sizes, and the small readers its parts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::cfb::detail {

// Special sector ids.
inline constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;

inline constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kHeaderDifatEntries = 109;
inline constexpr std::size_t kDirEntrySize = 128;

// Little-endian reads from a buffer the caller has sized; every offset below is a constant
// inside that buffer.
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Units of `unit` bytes that hold `bytes` bytes, without the overflow of (bytes + unit - 1).
inline std::uint64_t unitsFor(std::uint64_t bytes, std::uint32_t unit) {
    return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

// How many ids from ids[first] on count up one by one from it (at least 1, at most maxCount):
// the length of the stretch of adjacent sectors that one read can cover. Only ids below `limit`
// join a stretch.
inline std::size_t adjacentRun(const std::vector<std::uint32_t>& ids, std::size_t first, std::uint64_t maxCount,
                               std::uint64_t limit = UINT64_MAX) {
    std::size_t run = 1;
    while (run < maxCount && first + run < ids.size() &&
           static_cast<std::uint64_t>(ids[first + run]) == static_cast<std::uint64_t>(ids[first]) + run &&
           ids[first + run] < limit)
        ++run;
    return run;
}

// The sectors of `unit` bytes that the bytes [offset, offset + wanted) of a run of sectors touch,
// without the overflow of offset + wanted.
inline std::uint64_t sectorsSpanned(std::uint32_t offset, std::uint64_t wanted, std::uint32_t unit) {
    return wanted / unit + (wanted % unit + offset + unit - 1) / unit;
}

// Why fewer bytes than asked came from a sector: the end of the file, or the system's reason.
std::string shortSector(const std::string& readError, const std::string& what);
// A sector id as messages show it: 0x0000001F.
std::string hex32(std::uint32_t v);

}  // namespace varnel::cfb::detail
