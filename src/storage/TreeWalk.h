// SPDX-License-Identifier: GPL-3.0-or-later
// The one depth-first walk over a compound file's storages and streams, in listing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"

namespace varnel::cfb {

// One element met by the walk.
struct WalkStep {
    const DirEntry& entry;    // any listed child: a storage, a stream or another type (callers filter)
    std::uint32_t parent;     // the storage that lists it (CompoundFile::kRootId at the top)
    const std::string& path;  // pathName(name) of each element from the root down, joined with "/"
    std::size_t depth;        // 1 for the root's children
};

// A storage whose listing is incomplete (CompoundFile::listingProblem), met when its walk ends.
struct ListingProblem {
    std::string path;     // the storage's path as in WalkStep; empty for the root
    std::string problem;  // what listingProblem() says
};

// Called for each element; false stops the whole walk.
using WalkVisitor = std::function<bool(const WalkStep&)>;
// How an element's name appears in paths; empty: the name as it is.
using PathName = std::function<std::string(const std::string& name)>;

// Visits every element below the root, depth first in listing order: a storage's children come
// right after it, and only storages are descended into. Returns the listing problems met, in the
// order the storages' walks end (a stopped walk reports those that ended before it stopped). The
// reader bounds the walk: children() never lists an entry twice and nests at most kMaxDepth levels.
std::vector<ListingProblem> walkTree(const CompoundFile& file, const WalkVisitor& visit, const PathName& pathName = {});

}  // namespace varnel::cfb
