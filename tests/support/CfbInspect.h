// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers over compound files: a whole walk through the reader, and the offsets of on-disk
// fields (FAT and mini FAT entries, directory fields) for patching damaged fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"

namespace varnel::test {

// One element met by walkCompoundFile.
struct WalkedElement {
    std::string path;  // names joined with "/", unescaped
    std::uint8_t type = 0;
    std::uint64_t size = 0;
    std::string data;     // a stream's bytes as the reader delivers them, read in pieces
    std::string problem;  // the stream's problem() after reading
    std::uint64_t readableSize = 0;
};

// Every storage and stream below the root, depth first in listing order; every stream read to
// its end in pieces of `piece` bytes. Also collects every listing problem met.
std::vector<WalkedElement> walkCompoundFile(const cfb::CompoundFile& file, std::vector<std::string>* listingProblems,
                                            std::size_t piece = 1000);

// The paths of a walk, in order.
std::vector<std::string> pathsOf(const std::vector<WalkedElement>& walk);

// On-disk layout of version 3 fixtures (512-byte sectors) and version 4 ones (sectorSize 4096).
struct CfbLayout {
    explicit CfbLayout(const std::string& bytes);
    std::uint32_t sectorSize;
    const std::string& bytes;
    std::size_t sectorOffset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sectorSize; }
    // Offset of the FAT entry of `sector` (the FAT sectors listed in the header only).
    std::size_t fatEntry(std::uint32_t sector) const;
    // Offset of the mini FAT entry of `miniSector` (follows the mini FAT's chain).
    std::size_t miniFatEntry(std::uint32_t miniSector) const;
    // The n-th sector of the chain that starts at `start` (n = 0 is start).
    std::uint32_t chainSector(std::uint32_t start, std::uint32_t n) const;
    // Offset of the directory entry named `name`; throws when there is none.
    std::size_t entry(const std::string& name) const;
    // Offset of directory entry number `id` (follows the directory's chain).
    std::size_t entryById(std::uint32_t id) const;
    // The id of the directory entry named `name`; throws when there is none.
    std::uint32_t idOf(const std::string& name) const;
};

// Directory entry field offsets.
constexpr std::size_t kEntryType = 66, kEntryLeft = 68, kEntryRight = 72, kEntryChild = 76, kEntryStart = 116,
                      kEntrySize = 120;

}  // namespace varnel::test
