// SPDX-License-Identifier: GPL-3.0-or-later
// The allocation table (FAT) and the DIFAT that lists its sectors; reading regular sectors.
#include <algorithm>
#include <cstdio>

#include "common/Catalogue.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
namespace detail {

// Why fewer bytes than asked came from a sector: the end of the file, or the system's reason.
std::string shortSector(const std::string& readError, const std::string& what) {
    return readError.empty() ? format(tr("the file ends inside %s"), {what})
                             : format(tr("%s cannot be read: %s"), {what, readError});
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace detail

using namespace detail;

std::uint32_t CompoundFile::regularSectorCount() const {
    std::uint64_t size = source_->size();
    if (size <= sectorSize_) return 0;
    // A partial last sector counts: its bytes can still be read.
    std::uint64_t count = (size - sectorSize_ + sectorSize_ - 1) / sectorSize_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxRegSect + 1ull));
}

std::uint64_t CompoundFile::sectorOffset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) * sectorSize_;
}

std::size_t CompoundFile::readSectorBytes(std::uint32_t sector, std::uint32_t offset, void* buffer, std::size_t n,
                                          std::string* error) const {
    n = std::min<std::size_t>(n, sectorSize_ - offset);
    std::string readError;
    std::size_t got = source_->readAt(sectorOffset(sector) + offset, buffer, n, &readError);
    if (error && !readError.empty()) *error = readError;
    return got;
}

void CompoundFile::loadAllocationTable() {
    const std::uint32_t sectors = regularSectorCount();
    const std::uint32_t perSector = sectorSize_ / 4;
    // Only the FAT sectors that cover sectors of the file are needed, whatever the header claims.
    const std::uint64_t needed = (static_cast<std::uint64_t>(sectors) + perSector - 1) / perSector;
    const std::uint64_t wanted = std::min<std::uint64_t>(fatSectorCount_, needed);

    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(static_cast<std::size_t>(wanted));
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < wanted; ++i) {
        if (headerDifat_[i] == kFreeSect) break;
        fatSectors.push_back(headerDifat_[i]);
    }
    // The DIFAT chain: each sector holds perSector - 1 FAT sector ids and the next DIFAT sector.
    // It is at most as long as the file has sectors; a longer walk is a loop.
    // Decision: a damaged DIFAT is not fatal. The FAT sectors listed before the damage are used;
    // the sectors that the missing ones would describe read as free, so every chain through them
    // stops there and its stream reads short with its own problem.
    std::uint32_t difat = firstDifatSector_;
    std::vector<bool> seenDifat(sectors, false);
    std::vector<unsigned char> buffer(sectorSize_);
    while (fatSectors.size() < wanted) {
        if (difat == kEndOfChain || difat == kFreeSect) {
            tableProblems_.push_back(format(tr("the DIFAT lists %s of the %s allocation table sectors"),
                                            {std::to_string(fatSectors.size()), std::to_string(wanted)}));
            break;
        }
        if (difat >= sectors) {
            tableProblems_.push_back(format(tr("the DIFAT points to sector %s outside the file"), {hex32(difat)}));
            break;
        }
        if (seenDifat[difat]) {
            tableProblems_.push_back(format(tr("the DIFAT chain loops (sector %s is met twice)"), {hex32(difat)}));
            break;
        }
        seenDifat[difat] = true;
        structure_.difat.push_back(difat);
        std::string readError;
        std::size_t got = readSectorBytes(difat, 0, buffer.data(), sectorSize_, &readError);
        if (got < sectorSize_) {
            tableProblems_.push_back(shortSector(readError, format(tr("DIFAT sector %s"), {hex32(difat)})));
            break;
        }
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectors.size() < wanted; ++i)
            fatSectors.push_back(le32(buffer.data() + 4 * i));
        difat = le32(buffer.data() + 4 * (perSector - 1));
    }
    if (fatSectors.size() >= wanted) noteDifatTail(difat, seenDifat);

    structure_.allocationTable = fatSectors;
    fat_.assign(sectors, kFreeSect);
    // FAT sectors that lie next to each other in the file are read together, up to kRun at a time.
    constexpr std::size_t kRun = 256;
    std::vector<unsigned char> run;
    for (std::size_t i = 0; i < fatSectors.size();) {
        std::uint32_t s = fatSectors[i];
        if (s >= sectors) {
            tableProblems_.push_back(
                format(tr("allocation table sector %s (%s) lies outside the file"), {std::to_string(i), hex32(s)}));
            ++i;
            continue;
        }
        const std::size_t length = adjacentRun(fatSectors, i, kRun, sectors);
        run.resize(length * sectorSize_);
        std::string readError;
        std::size_t got = source_->readAt(sectorOffset(s), run.data(), run.size(), &readError);
        for (std::size_t j = 0; j < length; ++j) {
            const unsigned char* sector = run.data() + j * sectorSize_;
            std::size_t held = got > j * sectorSize_ ? std::min<std::size_t>(got - j * sectorSize_, sectorSize_) : 0;
            // Decision: the part of a FAT sector that the file still holds is used; the rest reads
            // as free sectors.
            if (held < sectorSize_)
                tableProblems_.push_back(
                    shortSector(readError, format(tr("allocation table sector %s"), {hex32(s + j)})));
            for (std::uint32_t k = 0; k < held / 4; ++k) {
                std::uint64_t index = static_cast<std::uint64_t>(i + j) * perSector + k;
                if (index >= sectors) break;
                fat_[static_cast<std::size_t>(index)] = le32(sector + 4 * k);
            }
        }
        i += length;
    }
}

void CompoundFile::noteDifatTail(std::uint32_t next, std::vector<bool>& seen) {
    // Decision: what the DIFAT chain holds beyond the FAT sectors the file needs is never read,
    // so a loop or a bad link there, or a header that counts more DIFAT sectors than the chain
    // has, hides nothing: a note. Only the links are followed (4 bytes a sector), each sector at
    // most once, and these sectors are not counted as the DIFAT's: nothing says they are.
    const std::uint32_t sectors = regularSectorCount();
    const std::uint64_t needed = structure_.difat.size();
    std::uint64_t held = needed;
    while (next != kEndOfChain && next != kFreeSect) {
        if (next >= sectors || seen[next]) {
            notes_.push_back(format(next >= sectors ? tr("the DIFAT chain goes on after the %s sectors it needs, to "
                                                         "sector %s outside the file; the header counts %s")
                                                    : tr("the DIFAT chain goes on after the %s sectors it needs and "
                                                         "loops (sector %s is met twice); the header counts %s"),
                                    {std::to_string(needed), hex32(next), std::to_string(difatSectorCount_)}));
            return;
        }
        seen[next] = true;
        ++held;
        unsigned char link[4];
        if (readSectorBytes(next, sectorSize_ - 4, link, 4) < 4) break;
        next = le32(link);
    }
    if (held != difatSectorCount_)
        notes_.push_back(format(tr("the header counts %s DIFAT sectors where the DIFAT chain holds %s"),
                                {std::to_string(difatSectorCount_), std::to_string(held)}));
}

}  // namespace varnel::cfb
