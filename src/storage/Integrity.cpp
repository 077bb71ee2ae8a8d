// SPDX-License-Identifier: GPL-3.0-or-later
// The integrity analysis of a compound file: the tree walk, the chains, and the sector map.
#include "storage/Integrity.h"

#include <algorithm>
#include <tuple>

#include "common/Catalogue.h"
#include "storage/TreeWalk.h"

namespace varnel::cfb {
namespace {

constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;

// Which user holds each sector, and every second claim on one: the first claim keeps the sector,
// by the rule in storage/SectorOwners.h that the export's SectorClaims follows too.
class SectorMap {
public:
    SectorMap(std::uint64_t count, bool mini) : users_(static_cast<std::size_t>(count)), mini_(mini) {}

    void claim(std::uint32_t sector, SectorUser user) {
        if (sector >= users_.size()) return;  // outside the file: the chain's own problem says so
        SectorUser& holder = users_[sector];
        if (holder.kind == SectorUser::None) {
            holder = user;
            return;
        }
        // A chain never meets a sector twice (the reader cuts loops), so a second claim comes
        // from another user, or from a structure listed twice (an allocation table sector named
        // twice by the header and the DIFAT).
        claims_.push_back({sector, holder, user});
    }
    void claimAll(const std::vector<std::uint32_t>& sectors, SectorUser user) {
        for (std::uint32_t s : sectors) claim(s, user);
    }

    bool used(std::uint32_t sector) const { return users_[sector].kind != SectorUser::None; }
    std::size_t size() const { return users_.size(); }

    // Second claims as runs of consecutive sector ids with the same two users.
    void sharedRuns(std::vector<SharedSectors>& out) {
        auto key = [](const SectorUser& u) { return std::make_tuple(static_cast<int>(u.kind), u.entry); };
        std::sort(claims_.begin(), claims_.end(), [&](const Claim& a, const Claim& b) {
            return std::make_tuple(key(a.first), key(a.later), a.sector) <
                   std::make_tuple(key(b.first), key(b.later), b.sector);
        });
        std::vector<SharedSectors> runs;
        for (const Claim& c : claims_) {
            if (!runs.empty()) {
                SharedSectors& last = runs.back();
                if (last.firstUser == c.first && last.laterUser == c.later &&
                    static_cast<std::uint64_t>(last.first) + last.count == c.sector) {
                    ++last.count;
                    continue;
                }
            }
            runs.push_back({mini_, c.sector, 1, c.first, c.later});
        }
        std::sort(runs.begin(), runs.end(),
                  [](const SharedSectors& a, const SharedSectors& b) { return a.first < b.first; });
        out.insert(out.end(), runs.begin(), runs.end());
    }

private:
    struct Claim {
        std::uint32_t sector;
        SectorUser first, later;
    };
    std::vector<SectorUser> users_;
    std::vector<Claim> claims_;
    bool mini_;
};

// Runs of sectors that `table` marks as in use (anything but free) and that no user holds.
void unusedRuns(const SectorMap& map, const std::vector<std::uint32_t>& table, bool mini,
                std::vector<UnusedSectors>& out) {
    const std::size_t count = std::min(map.size(), table.size());
    for (std::size_t s = 0; s < count; ++s) {
        if (table[s] == kFreeSect || map.used(static_cast<std::uint32_t>(s))) continue;
        if (!out.empty() && out.back().mini == mini &&
            static_cast<std::uint64_t>(out.back().first) + out.back().count == s) {
            ++out.back().count;
        } else {
            out.push_back({mini, static_cast<std::uint32_t>(s), 1});
        }
    }
}

// Reads a stream to its end and records what came and why it stopped; claims its sectors.
void checkStream(const CompoundFile& file, ElementCheck& element, SectorUser user, SectorMap& sectors,
                 SectorMap& miniSectors, std::vector<char>& buffer, const std::atomic<bool>* stop) {
    std::unique_ptr<StreamReader> reader = file.openEntryBytes(element.entry);
    if (!reader) return;
    element.size = reader->size();
    (reader->isMini() ? miniSectors : sectors).claimAll(reader->chain(), user);
    std::uint64_t total = 0;
    while (std::size_t got = reader->read(buffer.data(), buffer.size())) {
        total += got;
        if (stop && stop->load()) return;
    }
    element.readable = total;
    if (total < reader->size())
        element.problem =
            format(tr("only %s of %s bytes can be read: %s"),
                   {std::to_string(total), std::to_string(reader->size()),
                    reader->problem().empty() ? std::string(tr("the file cannot be read")) : reader->problem()});
}

}  // namespace

std::vector<std::uint32_t> orphanEntries(const CompoundFile& file) {
    // children() lists each entry at most once in the whole file, and only below storages that
    // are themselves listed, so marking every listed child marks exactly what the root reaches.
    std::vector<bool> reached(file.entryCount(), false);
    if (!reached.empty()) reached[CompoundFile::kRootId] = true;
    for (std::uint32_t id = 0; id < file.entryCount(); ++id)
        for (std::uint32_t child : file.children(id)) reached[child] = true;
    // Decision: an entry that holds a storage or a stream and is not reached is an orphan,
    // whatever the reason (a link that was cut, an entry that an editor unlinked). Unused entries
    // (type 0) are what writers leave for deleted elements and are not reported.
    std::vector<std::uint32_t> orphans;
    for (std::uint32_t id = 0; id < file.entryCount(); ++id) {
        const std::uint8_t type = file.entry(id)->type;
        if (!reached[id] && (type == kTypeStorage || type == kTypeStream)) orphans.push_back(id);
    }
    return orphans;
}

std::vector<std::uint32_t> unknownElements(const CompoundFile& file) {
    std::vector<std::uint32_t> unknown;
    for (std::uint32_t id = 0; id < file.entryCount(); ++id)
        for (std::uint32_t child : file.children(id))
            if (isUnknownElement(*file.entry(child))) unknown.push_back(child);
    std::sort(unknown.begin(), unknown.end());
    return unknown;
}

std::vector<std::uint32_t> entriesToRecover(const CompoundFile& file) {
    std::vector<std::uint32_t> entries;
    for (std::uint32_t id : orphanEntries(file))
        if (file.entry(id)->type == kTypeStream) entries.push_back(id);
    const std::vector<std::uint32_t> unknown = unknownElements(file);
    const std::size_t orphans = entries.size();
    entries.insert(entries.end(), unknown.begin(), unknown.end());
    std::inplace_merge(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(orphans), entries.end());
    return entries;
}

bool IntegrityReport::damaged() const {
    if (!fileProblems.empty()) return true;
    // An orphan that shares sectors with a living stream holds stale data; the living tree is
    // not damaged by that.
    for (const SharedSectors& s : shared)
        if (s.firstUser.kind != SectorUser::Orphan && s.laterUser.kind != SectorUser::Orphan) return true;
    return std::any_of(elements.begin(), elements.end(), [](const ElementCheck& e) { return !e.problem.empty(); });
}

IntegrityReport checkIntegrity(const CompoundFile& file, const PathName& pathName, const std::atomic<bool>* stop) {
    IntegrityReport report;
    report.fileProblems = file.problems();
    const std::string& rootProblem = file.listingProblem(CompoundFile::kRootId);
    if (!rootProblem.empty()) report.fileProblems.push_back(format(tr("the root storage: %s"), {rootProblem}));

    std::vector<char> buffer(1 << 16);  // one for every stream's read
    SectorMap sectors(file.sectorCount(), false);
    SectorMap miniSectors(file.miniSectorCount(), true);
    // The file's own structures claim their sectors first, so a stream that runs into one of
    // them is the later user.
    const CompoundFile::StructureSectors& structure = file.structureSectors();
    sectors.claimAll(structure.allocationTable, {SectorUser::AllocationTable});
    sectors.claimAll(structure.difat, {SectorUser::Difat});
    sectors.claimAll(structure.directory, {SectorUser::Directory});
    sectors.claimAll(structure.miniAllocationTable, {SectorUser::MiniAllocationTable});
    sectors.claimAll(structure.miniStream, {SectorUser::MiniStream});

    auto nameOf = [&pathName](const DirEntry& e) {
        return pathName ? pathName(std::string(e.name)) : std::string(e.name);
    };
    auto stopped = [&report, stop] { return report.stopped = report.stopped || (stop && stop->load()); };

    // Every element at most once: room for all at once, where growing would hold two copies.
    report.elements.reserve(file.entryCount());
    walkTree(
        file,
        [&](const WalkStep& step) {
            const DirEntry& e = step.entry;
            if (stopped()) return false;
            ElementCheck element;
            element.entry = e.id;
            element.type = e.type;
            element.name = nameOf(e);
            element.path = step.path;
            if (e.type == kTypeStream) {
                checkStream(file, element, {SectorUser::Stream, e.id}, sectors, miniSectors, buffer, stop);
            } else if (e.type == kTypeStorage) {
                element.problem = file.listingProblem(e.id);
            } else {
                // Decision: an element that cannot be classified is damage whatever its bytes: it
                // hides them from every listing. Its bytes are read as a stream's would be, so
                // the sectors it reaches count as used and --recover knows what it can save.
                checkStream(file, element, {SectorUser::Stream, e.id}, sectors, miniSectors, buffer, stop);
                element.size = e.size;
                element.problem = unknownTypeProblem(e);
            }
            report.elements.push_back(std::move(element));
            return true;
        },
        pathName);

    for (std::uint32_t id : orphanEntries(file)) {
        if (stopped()) return report;
        const DirEntry& e = *file.entry(id);
        ElementCheck orphan;
        orphan.entry = id;
        orphan.type = e.type;
        orphan.name = nameOf(e);
        if (e.type == kTypeStream)
            checkStream(file, orphan, {SectorUser::Orphan, id}, sectors, miniSectors, buffer, stop);
        report.orphans.push_back(std::move(orphan));
    }

    if (stopped()) return report;
    sectors.sharedRuns(report.shared);
    miniSectors.sharedRuns(report.shared);
    unusedRuns(sectors, file.allocationTable(), false, report.unused);
    unusedRuns(miniSectors, file.miniAllocationTable(), true, report.unused);
    return report;
}

}  // namespace varnel::cfb
