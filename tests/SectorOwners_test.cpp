// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the one rule for shared sectors: the export's claims and the integrity analysis agree
// on the owner, and the problems by element mark the later user.
#include "storage/SectorOwners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "common/Catalogue.h"
#include "storage/TreeWalk.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel::test {
namespace {

using cfb::CompoundFile;
using cfb::SectorUser;
using Owners = std::set<std::pair<std::string, std::string>>;  // (owner's path, later user's path)

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * (seed * 2 + 3) + seed) & 0xFF);
    return s;
}

// Regular streams (4096 bytes and more) and mini streams at the root and in a storage. The walk
// meets the storage S before the root's longer names: a, m, S, S/c, S/dd, S/mm, bb, nn.
const std::vector<CfbElement>& elements() {
    static const std::vector<CfbElement> list = {
        {{"a"}, false, pattern(5000, 1)},      {{"bb"}, false, pattern(6000, 2)},
        {{"S", "c"}, false, pattern(4500, 3)}, {{"S", "dd"}, false, pattern(5200, 4)},
        {{"m"}, false, pattern(300, 5)},       {{"nn"}, false, pattern(200, 6)},
        {{"S", "mm"}, false, pattern(130, 7)},
    };
    return list;
}

std::uint32_t start(const CfbLayout& l, const std::string& name) {
    return getLe32(l.bytes, l.entry(name) + kEntryStart);
}

struct Case {
    const char* name;
    std::function<void(std::string&, const CfbLayout&)> patch;
    Owners owners;  // every shared run between two streams: who keeps it, who is damaged
};

std::vector<Case> cases() {
    using L = const CfbLayout&;
    auto startAt = [](const char* stream, const char* into) {
        return [=](std::string& b, L l) { putLe32(b, l.entry(stream) + kEntryStart, start(l, into)); };
    };
    auto unlinkS = [](std::string& b, L l) { putLe32(b, l.entry("S") + kEntryChild, 0xFFFFFFFF); };
    return {
        {"later-root-stream-starts-in-an-earlier-one", startAt("bb", "a"), {{"a", "bb"}}},
        {"earlier-stream-starts-in-a-later-one", startAt("a", "bb"), {{"a", "bb"}}},
        {"stream-in-a-storage-walked-before-a-root-stream", startAt("bb", "c"), {{"S/c", "bb"}}},
        {"root-stream-walked-before-a-storage", startAt("dd", "a"), {{"a", "S/dd"}}},
        {"mini-streams", startAt("nn", "m"), {{"m", "nn"}}},
        {"mini-stream-in-a-storage", startAt("m", "mm"), {{"m", "S/mm"}}},
        {"chain-that-runs-into-a-later-stream-midway",
         [](std::string& b, L l) {
             putLe32(b, l.fatEntry(l.chainSector(start(l, "a"), 2)), l.chainSector(start(l, "bb"), 3));
         },
         {{"a", "bb"}}},
        {"orphan-after-every-reached-stream",
         [=](std::string& b, L l) {
             unlinkS(b, l);
             putLe32(b, l.entry("c") + kEntryStart, start(l, "bb"));
         },
         {{"bb", "c"}}},
        {"two-orphans-by-entry-order",
         [=](std::string& b, L l) {
             unlinkS(b, l);
             putLe32(b, l.entry("dd") + kEntryStart, start(l, "c"));
         },
         {{"c", "dd"}}},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool isStream(const SectorUser& u) { return u.kind == SectorUser::Stream || u.kind == SectorUser::Orphan; }

class SharedSectorOwner : public testing::TestWithParam<Case> {};

TEST_P(SharedSectorOwner, IsTheSameForTheExportAndTheCheck) {
    const Case& c = GetParam();
    const std::string intact = buildCompoundFile(elements(), 3);
    std::string bytes = intact;
    c.patch(bytes, CfbLayout(intact));
    cfb::HResult hr = 0;
    std::string error;
    std::shared_ptr<CompoundFile> file = CompoundFile::openBytes(bytes, "test.db", &hr, &error);
    ASSERT_TRUE(file) << error;

    // The integrity analysis: each run names its owner first.
    const cfb::IntegrityReport report = cfb::checkIntegrity(*file);
    Owners checked;
    for (const cfb::SharedSectors& s : report.shared)
        if (isStream(s.firstUser) && isStream(s.laterUser))
            checked.emplace(file->pathOf(s.firstUser.entry), file->pathOf(s.laterUser.entry));
    EXPECT_EQ(checked, c.owners);

    // The export's claims, in the rule's order: the reached streams as the walk meets them, then
    // the orphaned streams. A cut stream names its owner.
    cfb::SectorClaims claims(file);
    std::vector<std::pair<std::uint32_t, bool>> order;  // (entry, orphan)
    cfb::walkTree(*file, [&](const cfb::WalkStep& step) {
        if (step.entry.type == cfb::kTypeStream) order.emplace_back(step.entry.id, false);
        return true;
    });
    for (std::uint32_t id : cfb::orphanEntries(*file))
        if (file->entry(id)->type == cfb::kTypeStream) order.emplace_back(id, true);
    const std::string shares = "shares its data with ";
    Owners exported;
    for (const auto& [id, orphan] : order) {
        std::unique_ptr<cfb::StreamReader> reader = orphan ? file->openEntryBytes(id) : file->openStream(id);
        ASSERT_TRUE(reader) << file->pathOf(id);
        if (claims.claim(id, *reader)) continue;
        ASSERT_EQ(reader->problem().rfind(shares, 0), 0u) << reader->problem();
        exported.emplace(reader->problem().substr(shares.size()), file->pathOf(id));
    }
    EXPECT_EQ(exported, c.owners);

    // The problems by element mark the later user, naming the owner, and nothing marks the owner
    // for sharing (its chain may be damaged on its own: a bent link runs into a shorter chain).
    const cfb::ElementDamage damage = cfb::damageByElement(*file, report);
    for (const cfb::SharedSectors& s : report.shared) {
        if (!isStream(s.firstUser) || !isStream(s.laterUser)) continue;
        const std::string owner = s.firstUser.kind == SectorUser::Orphan
                                      ? "the orphaned entry " + std::to_string(s.firstUser.entry)
                                      : file->pathOf(s.firstUser.entry);
        const auto later = damage.problems.find(s.laterUser.entry);
        ASSERT_NE(later, damage.problems.end()) << file->pathOf(s.laterUser.entry);
        EXPECT_NE(later->second.find(" also belong to " + owner), std::string::npos) << later->second;
        const auto first = damage.problems.find(s.firstUser.entry);
        if (first != damage.problems.end()) {
            EXPECT_EQ(first->second.find(" also belong to "), std::string::npos) << first->second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SectorOwners, SharedSectorOwner, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A user named in a problem text and in check's fields: each kind once. The prose follows the
// catalogue in force (Chinese in the window); the fields stay as scripts read them.
TEST(SectorOwners, NamesEveryKindOfUser) {
    const std::string bytes = buildCompoundFile(elements(), 3);
    cfb::HResult hr = 0;
    std::string error;
    std::shared_ptr<CompoundFile> file = CompoundFile::openBytes(bytes, "test.db", &hr, &error);
    ASSERT_TRUE(file) << error;
    const std::uint32_t dd = CfbLayout(bytes).idOf("dd");
    const std::vector<std::tuple<SectorUser, std::string, std::string, std::string>> users = {
        {{SectorUser::AllocationTable}, "the allocation table", "分配表", "FAT"},
        {{SectorUser::Difat}, "the DIFAT", "DIFAT", "DIFAT"},
        {{SectorUser::Directory}, "the directory", "目录", "directory"},
        {{SectorUser::MiniAllocationTable}, "the mini allocation table", "迷你分配表", "mini-FAT"},
        {{SectorUser::MiniStream}, "the mini stream", "迷你流", "mini-stream"},
        {{SectorUser::Stream, dd}, "S/dd", "S/dd", "/S/dd"},
        {{SectorUser::Orphan, 7}, "the orphaned entry 7", "无法到达的目录项 7", "#7"},
        {{SectorUser::None}, "another element", "另一个元素", "-"},
    };
    for (const auto& [user, prose, chinese, field] : users) {
        EXPECT_EQ(cfb::sectorUserName(*file, user, cfb::UserWords::Prose), prose);
        EXPECT_EQ(cfb::sectorUserName(*file, user, cfb::UserWords::Field), field);
        const CatalogueScope window(kWindowCatalogueWithReasons);
        EXPECT_EQ(cfb::sectorUserName(*file, user, cfb::UserWords::Prose), chinese);
        EXPECT_EQ(cfb::sectorUserName(*file, user, cfb::UserWords::Field), field);
    }
}

// In the window's language the problem texts of shared sectors are Chinese, numbers and the owner's
// path in place.
TEST(SectorOwners, SharedSectorsAreNamedInTheCataloguesLanguage) {
    const std::string intact = buildCompoundFile(elements(), 3);
    const CfbLayout layout(intact);
    std::string bytes = intact;
    putLe32(bytes, layout.entry("nn") + kEntryStart, start(layout, "m"));  // nn starts in m's mini sectors
    putLe32(bytes, layout.entry("dd") + kEntryStart, start(layout, "a"));  // S/dd starts in a's sectors
    cfb::HResult hr = 0;
    std::string error;
    std::shared_ptr<CompoundFile> file = CompoundFile::openBytes(bytes, "test.db", &hr, &error);
    ASSERT_TRUE(file) << error;
    const CatalogueScope chinese(kWindowCatalogueWithReasons);
    const cfb::IntegrityReport report = cfb::checkIntegrity(*file);
    const cfb::ElementDamage damage = cfb::damageByElement(*file, report);
    std::size_t marked = 0;
    for (const cfb::SharedSectors& s : report.shared) {
        if (s.laterUser.kind != SectorUser::Stream || s.firstUser.kind != SectorUser::Stream) continue;
        const auto later = damage.problems.find(s.laterUser.entry);
        ASSERT_NE(later, damage.problems.end()) << file->pathOf(s.laterUser.entry);
        const std::string sectors = s.mini ? " 个迷你扇区也属于 " : " 个扇区也属于 ";
        const std::string expected = (s.mini ? "从迷你扇区 " : "从扇区 ") + std::to_string(s.first) + " 起的 " +
                                     std::to_string(s.count) + sectors + file->pathOf(s.firstUser.entry);
        EXPECT_NE(later->second.find(expected), std::string::npos) << later->second;
        EXPECT_EQ(later->second.find("belong"), std::string::npos) << later->second;
        ++marked;
    }
    EXPECT_EQ(marked, 2u);  // one run of sectors, one of mini sectors
}

}  // namespace
}  // namespace varnel::test
