// SPDX-License-Identifier: GPL-3.0-or-later
// Damage as the compound-file reader reports it, and the entries its listing never reaches.
#include "browser/Damage.h"

namespace varnel::browser {

FileDamage analyseFile(const cfb::CompoundFile& file) {
    FileDamage damage;
    damage.fileProblems = file.problems();
    const std::size_t count = file.entryCount();
    std::vector<bool> reached(count, false);
    std::vector<std::uint32_t> storages{cfb::CompoundFile::kRootId};
    reached[cfb::CompoundFile::kRootId] = true;
    // The reader lists every entry at most once, so this walk ends after at most `count` steps.
    while (!storages.empty()) {
        std::uint32_t storage = storages.back();
        storages.pop_back();
        for (std::uint32_t id : file.children(storage)) {
            if (id >= count || reached[id]) continue;
            reached[id] = true;
            if (file.entry(id)->type == cfb::kTypeStorage) storages.push_back(id);
        }
    }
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
