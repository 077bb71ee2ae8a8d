// SPDX-License-Identifier: GPL-3.0-or-later
// Small databases for the export's and the browser's tests, and where to patch them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace varnel::test
