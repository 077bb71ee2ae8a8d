// SPDX-License-Identifier: GPL-3.0-or-later
// The integrity analysis of a compound file: every element, every chain, and every sector's use.
//
// What it finds: streams whose chain does not deliver their size, storages whose listing is
// incomplete, damage to the file's own structures, sectors that two chains share, directory
// entries that hold a storage or stream but cannot be reached from the root ("orphans": where a
// damaged or edited file keeps lost data), and allocated sectors that no chain uses (deleted
// data may remain there; sound files have them too). Every stream, orphans included, is read
// to its end, so a read failure of the medium shows as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"
#include "storage/TreeWalk.h"

namespace varnel::cfb {

// Who uses a sector: one of the file's own structures, or the chain of a directory entry.
struct SectorUser {
    enum Kind : std::uint8_t {
        None,
        AllocationTable,
        Difat,
        Directory,
        MiniAllocationTable,
        MiniStream,
        Stream,  // a stream (or an element of unknown type) reached from the root
        Orphan,  // a stream that cannot be reached from the root
    };
    Kind kind = None;
    std::uint32_t entry = kNoStream;  // Stream, Orphan: the directory entry

    bool operator==(const SectorUser& other) const { return kind == other.kind && entry == other.entry; }
    bool operator!=(const SectorUser& other) const { return !(*this == other); }
};

// One storage or stream, reached from the root or orphaned.
struct ElementCheck {
    std::uint32_t entry = kNoStream;
    std::uint8_t type = kTypeUnknown;  // kTypeStorage, kTypeStream, or (damage) another type of a listed element
    std::string name;                  // the entry's name, through the caller's pathName
    std::string path;                  // reached: the names from the root joined with "/"; orphan: empty
    std::uint64_t size = 0;            // streams: the size the entry gives
    std::uint64_t readable = 0;        // streams: the bytes that could be read from the start
    // Why the element is not sound: a stream that cannot be read whole, a storage whose listing
    // is incomplete. Empty when it is sound.
    std::string problem;
};

// A run of consecutive sector ids that two users share.
struct SharedSectors {
    bool mini = false;  // mini sectors (inside the mini stream) or regular sectors
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    SectorUser firstUser, laterUser;  // the one that claimed them first, the one that came later
};

// A run of consecutive sector ids that the allocation table marks as in use but no chain uses.
struct UnusedSectors {
    bool mini = false;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct IntegrityReport {
    // Damage to the file's own structures, and to the root storage's listing.
    std::vector<std::string> fileProblems;
    // Every storage and stream reached from the root, depth first in listing order.
    std::vector<ElementCheck> elements;
    // Every directory entry that holds a storage or stream but is not reached, by entry index.
    std::vector<ElementCheck> orphans;
    // Ordered by unit (regular sectors first), then by first sector.
    std::vector<SharedSectors> shared;
    std::vector<UnusedSectors> unused;
    // The analysis was asked to stop before it was complete: the lists above are partial.
    bool stopped = false;

    // Damage of the tree that the root reaches: the file's structures, an element, a sector that
    // two of them share. Orphans (and what they share) and unused sectors are not damage.
    bool damaged() const;
    // Nothing damaged and nothing orphaned (unused sectors allowed: writers leave them).
    bool clean() const { return !damaged() && orphans.empty(); }
};

// The directory entries that hold a storage or a stream but that the root does not reach, in
// index order. Cheap: nothing is read.
std::vector<std::uint32_t> orphanEntries(const CompoundFile& file);

// The listed elements that are neither storages nor streams (isUnknownElement), in index order.
std::vector<std::uint32_t> unknownElements(const CompoundFile& file);

// What recovery saves, in index order: the orphaned streams and the elements of unknown type, each
// read through CompoundFile::openEntryBytes.
std::vector<std::uint32_t> entriesToRecover(const CompoundFile& file);

// Analyses the whole file; pathName writes the names in ElementCheck::name and ::path. Bounded as the reader is: each
// chain at most as long as the file has sectors, each entry reached at most once, memory in proportion to the file's
// real size. A set *stop (read from any thread) ends the analysis within one read of 64 KiB;
// the report then holds what was found so far and says so (stopped).
IntegrityReport checkIntegrity(const CompoundFile& file, const PathName& pathName = {},
                               const std::atomic<bool>* stop = nullptr);

}  // namespace varnel::cfb
