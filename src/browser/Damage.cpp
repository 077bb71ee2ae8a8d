// SPDX-License-Identifier: GPL-3.0-or-later
// Damage as the compound-file reader and its integrity analysis report it.
#include "browser/Damage.h"

#include "common/Catalogue.h"
#include "export/ExportRun.h"
#include "storage/Integrity.h"
#include "storage/SectorOwners.h"

namespace varnel::browser {

FileDamage analyseFile(const cfb::CompoundFile& file) {
    FileDamage damage;
    damage.fileProblems = file.problems();
    damage.orphans = cfb::orphanEntries(file);
    return damage;
}

std::string elementProblem(const cfb::CompoundFile& file, std::uint32_t id) {
    const cfb::DirEntry* entry = file.entry(id);
    if (!entry) return format(tr("directory entry %s does not exist"), {std::to_string(id)});
    switch (entry->type) {
        case cfb::kTypeStream: {
            auto reader = file.openStream(id);
            return reader ? reader->problem() : std::string();
        }
        case cfb::kTypeStorage:
            return file.listingProblem(id);
        // A root-type entry at any id other than kRootId falls through to the unknown-type
        // message, so only the one true root answers from its listing.
        case cfb::kTypeRoot:
            if (id == cfb::CompoundFile::kRootId) return file.listingProblem(id);
            [[fallthrough]];
        default:
            return format(tr("an element of unknown type %s"), {std::to_string(entry->type)});
    }
}

FullCheck checkFile(const cfb::CompoundFile& file, const std::atomic<bool>* stop) {
    FullCheck check;
    const cfb::IntegrityReport report = cfb::checkIntegrity(file, {}, stop);
    // A stopped analysis returns with only `stopped` set; partial findings are dropped, so callers
    // must not read the other fields.
    if (report.stopped) {
        check.stopped = true;
        return check;
    }
    check.fileProblems = report.fileProblems;
    check.orphans = report.orphans.size();
    // shared_from_this requires that the file is already owned by a std::shared_ptr; the tally is
    // what an export without recovery would leave, which can be fewer than `orphans` counts.
    const OrphanTally left = orphansToRecover(file.shared_from_this());
    check.orphanStreamsLeft = left.streams;
    check.orphanBytesLeft = left.bytes;
    // Per-element damage is derived from the same report, so it matches the file problems and
    // orphans above.
    cfb::ElementDamage damage = cfb::damageByElement(file, report);
    check.problems = std::move(damage.problems);
    check.damagedElements = damage.damagedElements;
    return check;
}

}  // namespace varnel::browser
