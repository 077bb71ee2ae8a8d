// SPDX-License-Identifier: GPL-3.0-or-later
// Small databases for the export's and the browser's tests, and where to patch them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/CompoundFile.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel::test {

// Bytes that differ with their position and the seed.
inline std::string patternBytes(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * (seed * 2 + 7) + seed + (i >> 9)) & 0xFF);
    return s;
}

// A small database: two contacts in a storage, a message stream of regular sectors, an empty
// storage. Root listing order: "empty", "msg.dat", "Contacts" (shorter names first).
inline std::string contactsDatabase() {
    return buildCompoundFile({{{"Contacts", "alice"}, false, patternBytes(100, 1)},
                              {{"Contacts", "bob"}, false, patternBytes(5000, 2)},
                              {{"msg.dat"}, false, patternBytes(6000, 3)},
                              {{"empty"}, true, {}}},
                             3);
}

// Offset of sector `id`'s bytes in a version 3 file.
inline std::size_t sectorOffset(std::uint32_t id) { return (static_cast<std::size_t>(id) + 1) * 512; }

// Offset of the allocation table's entry for sector `id` (the first FAT sector of a small file).
inline std::size_t fatEntryOffset(const std::string& bytes, std::uint32_t id) {
    return sectorOffset(getLe32(bytes, 76)) + 4 * static_cast<std::size_t>(id);
}

// The directory entry at `path` (names joined by "/"); kNoStream when there is none.
inline std::uint32_t idOf(const cfb::CompoundFile& file, const std::string& path) {
    std::uint32_t id = cfb::CompoundFile::kRootId;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        id = file.findChild(id, name).value_or(cfb::kNoStream);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return id;
}

}  // namespace varnel::test
