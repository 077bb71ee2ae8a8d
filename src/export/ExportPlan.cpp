// SPDX-License-Identifier: GPL-3.0-or-later
// The first pass of the export, and the orphans it would leave behind.
#include "export/ExportPlan.h"

#include "export/ExportWalk.h"
#include "storage/Integrity.h"

namespace varnel {

void forEachSavedOrphan(const cfb::CompoundFile& db, cfb::SectorClaims& claims, const std::function<bool()>& stop,
                        const std::function<void(std::uint32_t, std::unique_ptr<cfb::StreamReader>)>& save) {
    for (std::uint32_t id : cfb::entriesToRecover(db)) {
        if (stop && stop()) return;
        std::unique_ptr<cfb::StreamReader> reader = db.openEntryBytes(id);
        if (!reader) continue;
        claims.claim(id, *reader);
        // Decision: an orphan from which not one byte can be read is not written; an empty
        // orphan is (its name may be all that is left).
        if (reader->size() > 0 && reader->readableSize() == 0) continue;
        save(id, std::move(reader));
    }
}

OrphanTally orphansToRecover(const std::shared_ptr<const cfb::CompoundFile>& file) {
    // The reached streams claim their sectors first, in the export's walk (walkStorage).
    cfb::SectorClaims claims(file);
    struct Claim {
        const cfb::CompoundFile& file;
        cfb::SectorClaims& claims;
        bool stopped() const { return false; }
        void listingFailed(TStructuredStorage&) {}
        void leave(const TStatStg&, TStructuredStorage&, const NoPlace&) {}
        WalkOn element(TStructuredStorage& level, const TStatStg& element, const NoPlace&, TStructuredStorage& child,
                       NoPlace&) {
            if (element.type == STGTY_STORAGE)
                return child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage) ? WalkOn::Descend
                                                                                                   : WalkOn::Next;
            if (element.type != STGTY_STREAM) return WalkOn::Next;
            std::unique_ptr<cfb::StreamReader> reader = file.openStream(element.id);
            if (reader) claims.claim(element.id, *reader);
            return WalkOn::Next;
        }
    };
    TStructuredStorage level;
    level.Storage = std::make_shared<StorageNode>(StorageNode{file, cfb::CompoundFile::kRootId, {}});
    Claim claim{*file, claims};
    NoPlace top;
    walkStorage(level, claim, top);
    OrphanTally tally;
    forEachSavedOrphan(*file, claims, nullptr, [&](std::uint32_t, std::unique_ptr<cfb::StreamReader> reader) {
        ++tally.streams;
        tally.bytes += reader->readableSize();
    });
    return tally;
}

}  // namespace varnel
