// SPDX-License-Identifier: GPL-3.0-or-later
// Damage as the compound-file reader reports it, and the entries its listing never reaches.
#include "browser/Damage.h"

#include "storage/TreeWalk.h"

namespace varnel::browser {

FileDamage analyseFile(const cfb::CompoundFile& file) {
    FileDamage damage;
    damage.fileProblems = file.problems();
    const std::size_t count = file.entryCount();
    std::vector<bool> reached(count, false);
    reached[cfb::CompoundFile::kRootId] = true;
    cfb::walkTree(file, [&reached](const cfb::WalkStep& step) {
        if (step.entry.id < reached.size()) reached[step.entry.id] = true;
        return true;
    });
    for (std::uint32_t id = 0; id < count; ++id) {
        if (reached[id]) continue;
        const std::uint8_t type = file.entry(id)->type;
        if (type == cfb::kTypeStorage || type == cfb::kTypeStream) damage.orphans.push_back(id);
    }
    return damage;
}

std::string elementProblem(const cfb::CompoundFile& file, std::uint32_t id) {
    const cfb::DirEntry* entry = file.entry(id);
    if (!entry) return "directory entry " + std::to_string(id) + " does not exist";
    switch (entry->type) {
        case cfb::kTypeStream: {
            auto reader = file.openStream(id);
            return reader ? reader->problem() : std::string();
        }
        case cfb::kTypeStorage:
            return file.listingProblem(id);
        case cfb::kTypeRoot:
            if (id == cfb::CompoundFile::kRootId) return file.listingProblem(id);
            [[fallthrough]];
        default:
            return "an element of unknown type " + std::to_string(entry->type);
    }
}

}  // namespace varnel::browser
