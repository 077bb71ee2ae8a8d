// SPDX-License-Identifier: GPL-3.0-or-later
// Damage as the compound-file reader and its integrity analysis report it.
#include "browser/Damage.h"

#include "export/ExportRun.h"
#include "storage/Integrity.h"

namespace varnel::browser {
namespace {

// Who uses a sector, in the words of a problem text.
std::string userText(const cfb::CompoundFile& file, const cfb::SectorUser& user) {
    switch (user.kind) {
        case cfb::SectorUser::AllocationTable:
            return "the allocation table";
        case cfb::SectorUser::Difat:
            return "the DIFAT";
        case cfb::SectorUser::Directory:
            return "the directory";
        case cfb::SectorUser::MiniAllocationTable:
            return "the mini allocation table";
        case cfb::SectorUser::MiniStream:
            return "the mini stream";
        case cfb::SectorUser::Stream:
            return file.pathOf(user.entry);
        case cfb::SectorUser::Orphan:
            return "the orphaned entry " + std::to_string(user.entry);
        case cfb::SectorUser::None:
            break;
    }
    return "another element";
}

void addProblem(std::unordered_map<std::uint32_t, std::string>& problems, std::uint32_t id, const std::string& text) {
    std::string& at = problems[id];
    if (!at.empty()) at += "; ";
    at += text;
}

}  // namespace

FileDamage analyseFile(const cfb::CompoundFile& file) {
    FileDamage damage;
    damage.fileProblems = file.problems();
    damage.orphans = cfb::orphanEntries(file);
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

FullCheck checkFile(const cfb::CompoundFile& file, const std::atomic<bool>* stop) {
    FullCheck check;
    const cfb::IntegrityReport report = cfb::checkIntegrity(file, {}, stop);
    if (report.stopped) {
        check.stopped = true;
        return check;
    }
    check.fileProblems = report.fileProblems;
    check.orphans = report.orphans.size();
    const OrphanTally left = orphansToRecover(file.shared_from_this());
    check.orphanStreamsLeft = left.streams;
    check.orphanBytesLeft = left.bytes;
    for (const cfb::ElementCheck& e : report.elements) {
        if (e.problem.empty()) continue;
        addProblem(check.problems, e.entry, e.problem);
        ++check.damagedElements;
    }
    for (const cfb::ElementCheck& e : report.orphans)
        if (!e.problem.empty()) addProblem(check.problems, e.entry, e.problem);
    // Decision: the later of two users of a sector is the damaged one (an export cuts its copy
    // there); the first keeps its data whole.
    for (const cfb::SharedSectors& s : report.shared) {
        const cfb::SectorUser& later = s.laterUser;
        if (later.kind != cfb::SectorUser::Stream && later.kind != cfb::SectorUser::Orphan) continue;
        const bool counted = later.kind == cfb::SectorUser::Stream && check.problems.count(later.entry) == 0;
        addProblem(check.problems, later.entry,
                   std::to_string(s.count) + (s.mini ? " mini sector(s)" : " sector(s)") + " from " +
                       std::to_string(s.first) + " also belong to " + userText(file, s.firstUser));
        // A stream marked only for sharing counts as damaged: the report calls it damage unless an
        // orphan is involved.
        if (counted && s.firstUser.kind != cfb::SectorUser::Orphan) ++check.damagedElements;
    }
    return check;
}

}  // namespace varnel::browser
