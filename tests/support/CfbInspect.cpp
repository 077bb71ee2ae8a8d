// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers over compound files: the whole walk and the on-disk offsets used to damage fixtures.
#include "support/CfbInspect.h"

#include <stdexcept>

#include "storage/TreeWalk.h"
#include "support/Fixtures.h"

namespace varnel::test {

// Walks every element that walkTree lists and records its path, type and declared size. For a
// stream it also records the readable size, all its data read in chunks of `piece` bytes, and the
// reader's problem. The result is in walk order. Listing problems are added only when a vector is
// passed.
std::vector<WalkedElement> walkCompoundFile(const cfb::CompoundFile& file, std::vector<std::string>* listingProblems,
                                            std::size_t piece) {
    std::vector<WalkedElement> out;
    std::string buffer(piece, '\0');
    const auto problems = cfb::walkTree(file, [&](const cfb::WalkStep& step) {
        const cfb::DirEntry& e = step.entry;
        WalkedElement w;
        w.path = step.path;
        w.type = e.type;
        w.size = e.size;
        if (e.type == cfb::kTypeStream) {
            auto reader = file.openStream(e.id);
            // A stream that the walk lists but that cannot be opened is treated as a broken helper
            // assumption, not as damage in the file.
            if (!reader) throw std::logic_error("a listed stream cannot be opened: " + w.path);
            w.readableSize = reader->readableSize();
            for (;;) {
                std::size_t got = reader->read(buffer.data(), buffer.size());
                if (got == 0) break;
                w.data.append(buffer, 0, got);
            }
            w.problem = reader->problem();
        }
        out.push_back(std::move(w));
        // The callback returns true on every step.
        return true;
    });
    if (listingProblems)
        for (const cfb::ListingProblem& p : problems) listingProblems->push_back(p.problem);
    return out;
}

std::vector<std::string> pathsOf(const std::vector<WalkedElement>& walk) {
    std::vector<std::string> paths;
    for (const WalkedElement& w : walk) paths.push_back(w.path);
    return paths;
}

// Header byte 30 is the sector shift: 12 gives 4096-byte sectors. Any other value, or a buffer
// shorter than 32 bytes, gives 512-byte sectors.
CfbLayout::CfbLayout(const std::string& b) : sectorSize(b.size() >= 32 && b[30] == 12 ? 4096u : 512u), bytes(b) {}

// The FAT sector numbers are read from the header's list at offset 76. Example with 512-byte
// sectors: 128 entries per sector, so sector 300 uses list slot 2 at offset 84 and entry 44, which
// is 176 bytes into that FAT sector.
std::size_t CfbLayout::fatEntry(std::uint32_t sector) const {
    const std::uint32_t perSector = sectorSize / 4;
    std::uint32_t fatSector = getLe32(bytes, 76 + 4 * (sector / perSector));
    return sectorOffset(fatSector) + 4 * (sector % perSector);
}

// Follows n links of the FAT chain from start, so n = 0 returns start itself.
std::uint32_t CfbLayout::chainSector(std::uint32_t start, std::uint32_t n) const {
    std::uint32_t s = start;
    for (std::uint32_t i = 0; i < n; ++i) s = getLe32(bytes, fatEntry(s));
    return s;
}

// The mini FAT chain starts at the sector stored at header offset 60. Its sector is found through
// the FAT, then the entry's place within it.
std::size_t CfbLayout::miniFatEntry(std::uint32_t miniSector) const {
    const std::uint32_t perSector = sectorSize / 4;
    std::uint32_t sector = chainSector(getLe32(bytes, 60), miniSector / perSector);
    return sectorOffset(sector) + 4 * (miniSector % perSector);
}

std::size_t CfbLayout::entry(const std::string& name) const {
    std::size_t off = findDirEntry(bytes, name, sectorSize);
    if (off == std::string::npos) throw std::runtime_error("no directory entry " + name);
    return off;
}

// The directory chain starts at header offset 48 and holds 128-byte entries. Example with 512-byte
// sectors: id 9 is in chain sector 2, at offset 128.
std::size_t CfbLayout::entryById(std::uint32_t id) const {
    const std::uint32_t perSector = sectorSize / 128;
    std::uint32_t sector = chainSector(getLe32(bytes, 48), id / perSector);
    return sectorOffset(sector) + 128 * (id % perSector);
}

// Tries every id that could fit in the file's size until one maps to the same offset as the named
// entry. It throws if none does.
std::uint32_t CfbLayout::idOf(const std::string& name) const {
    const std::size_t wanted = entry(name);
    for (std::uint32_t id = 0; id < bytes.size() / 128; ++id)
        if (entryById(id) == wanted) return id;
    throw std::runtime_error("no directory entry id for " + name);
}

}  // namespace varnel::test
