// SPDX-License-Identifier: GPL-3.0-or-later
// The names of sector users and the damage that shared sectors give each element.
#include "storage/SectorOwners.h"

#include "common/Catalogue.h"

namespace varnel::cfb {
namespace {

void addProblem(std::unordered_map<std::uint32_t, std::string>& problems, std::uint32_t id, const std::string& text) {
    std::string& at = problems[id];
    if (!at.empty()) at += "; ";
    at += text;
}

}  // namespace

std::string sectorUserName(const CompoundFile& file, const SectorUser& user, UserWords words) {
    const bool prose = words == UserWords::Prose;
    switch (user.kind) {
        case SectorUser::AllocationTable:
            return prose ? tr("the allocation table") : "FAT";
        case SectorUser::Difat:
            return prose ? tr("the DIFAT") : "DIFAT";
        case SectorUser::Directory:
            return prose ? tr("the directory") : "directory";
        case SectorUser::MiniAllocationTable:
            return prose ? tr("the mini allocation table") : "mini-FAT";
        case SectorUser::MiniStream:
            return prose ? tr("the mini stream") : "mini-stream";
        case SectorUser::Stream:
            return prose ? file.pathOf(user.entry) : "/" + file.pathOf(user.entry);
        case SectorUser::Orphan:
            return prose ? format(tr("the orphaned entry %s"), {std::to_string(user.entry)})
                         : "#" + std::to_string(user.entry);
        case SectorUser::None:
            break;
    }
    return prose ? tr("another element") : "-";
}

ElementDamage damageByElement(const CompoundFile& file, const IntegrityReport& report) {
    ElementDamage damage;
    for (const ElementCheck& e : report.elements) {
        if (e.problem.empty()) continue;
        addProblem(damage.problems, e.entry, e.problem);
        ++damage.damagedElements;
    }
    for (const ElementCheck& e : report.orphans)
        if (!e.problem.empty()) addProblem(damage.problems, e.entry, e.problem);
    // Decision: the later of two users of a sector is the damaged one (an export cuts its copy
    // there); the first keeps its data whole.
    for (const SharedSectors& s : report.shared) {
        const SectorUser& later = s.laterUser;
        if (later.kind != SectorUser::Stream && later.kind != SectorUser::Orphan) continue;
        const bool counted = later.kind == SectorUser::Stream && damage.problems.count(later.entry) == 0;
        addProblem(damage.problems, later.entry,
                   format(s.mini ? tr("%s mini sector(s) from %s also belong to %s")
                                 : tr("%s sector(s) from %s also belong to %s"),
                          {std::to_string(s.count), std::to_string(s.first),
                           sectorUserName(file, s.firstUser, UserWords::Prose)}));
        // A stream marked only for sharing counts as damaged: the report calls it damage unless an
        // orphan is involved.
        if (counted && s.firstUser.kind != SectorUser::Orphan) ++damage.damagedElements;
    }
    return damage;
}

}  // namespace varnel::cfb
