// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the integrity analysis: sound files, orphans, shared and unused sectors, short streams.
#include "storage/Integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel::test {
namespace {

using cfb::CompoundFile;
using cfb::IntegrityReport;
using cfb::SectorUser;

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * (seed * 2 + 5) + seed) & 0xFF);
    return s;
}

std::shared_ptr<CompoundFile> open(const std::string& bytes) {
    cfb::HResult hr = 0;
    std::string error;
    auto file = CompoundFile::openBytes(bytes, "test.db", &hr, &error);
    EXPECT_TRUE(file) << error;
    return file;
}

const cfb::ElementCheck* element(const IntegrityReport& r, const std::string& path) {
    for (const cfb::ElementCheck& e : r.elements)
        if (e.path == path) return &e;
    return nullptr;
}

// Big streams (regular sectors), small ones (mini sectors), nested storages.
const std::vector<CfbElement>& soundElements() {
    static const std::vector<CfbElement> elements = {
        {{"big"}, false, pattern(9000, 1)},
        {{"big2"}, false, pattern(6000, 2)},
        {{"small"}, false, pattern(300, 3)},
        {{"small2"}, false, pattern(130, 4)},
        {{"P", "Gone", "inner"}, false, "lost"},
        {{"P", "kept"}, false, pattern(5000, 5)},
        {{"empty"}, false, ""},
    };
    return elements;
}

TEST(Integrity, SoundFilesAreCleanInBothVersionsAndFromGsf) {
    std::vector<std::string> files = {buildCompoundFile(soundElements(), 3), buildCompoundFile(soundElements(), 4)};
    TempDir dir;
    makeCompoundFile(dir / "gsf.db",
                     {{"big", pattern(9000, 1)}, {"small", "s"}, {"A/B/c", pattern(5000, 2)}, {"E/", ""}},
                     dir / "tree");
    files.push_back(readFile(dir / "gsf.db"));
    for (const std::string& bytes : files) {
        auto file = open(bytes);
        ASSERT_TRUE(file);
        IntegrityReport r = cfb::checkIntegrity(*file);
        EXPECT_TRUE(r.clean());
        EXPECT_TRUE(r.fileProblems.empty());
        EXPECT_TRUE(r.orphans.empty());
        EXPECT_TRUE(r.shared.empty());
        EXPECT_TRUE(r.unused.empty()) << r.unused.front().first;
        std::vector<std::string> listed;
        for (const cfb::ElementCheck& e : r.elements) {
            EXPECT_EQ(e.problem, "") << e.path;
            EXPECT_EQ(e.readable, e.size) << e.path;
            listed.push_back(e.path);
        }
        std::vector<std::string> problems;
        EXPECT_EQ(listed, pathsOf(walkCompoundFile(*file, &problems)));
    }
}

// Damaged copies of the sound file, one patch each, and what the check must say.
struct Case {
    const char* name;
    std::function<void(std::string&, const CfbLayout&)> patch;
    bool damaged;                      // IntegrityReport::damaged()
    std::vector<std::string> orphans;  // orphan names, by entry index
    std::vector<std::string> shared;   // "sector|mini COUNT FIRSTUSER LATERUSER" per run
    std::vector<std::string> unused;   // "sector|mini COUNT" per run
    std::string problemPath = "";      // an element whose problem must hold problemText
    std::string problemText = "";
    std::uint64_t readable = 0;  // that element's readable bytes
};

std::string describe(const SectorUser& u, const CompoundFile& file) {
    switch (u.kind) {
        case SectorUser::Stream:
            return "stream:" + std::string(file.entry(u.entry)->name);
        case SectorUser::Orphan:
            return "orphan:" + std::string(file.entry(u.entry)->name);
        case SectorUser::Directory:
            return "directory";
        default:
            return "structure" + std::to_string(static_cast<int>(u.kind));
    }
}

std::uint32_t start(const CfbLayout& l, const std::string& name) {
    return getLe32(l.bytes, l.entry(name) + kEntryStart);
}

std::vector<Case> cases() {
    using L = const CfbLayout&;
    return {
        {"unlinked-storage-keeps-its-subtree-as-orphans",
         [](std::string& b, L l) { putLe32(b, l.entry("P") + kEntryChild, 0xFFFFFFFF); },
         false,
         {"Gone", "inner", "kept"},
         {},
         {}},
        {"stream-that-starts-in-another-streams-chain",
         [](std::string& b, L l) { putLe32(b, l.entry("big2") + kEntryStart, start(l, "big")); },
         true,
         {},
         // big2 needs 12 sectors and takes big's 18; its own 12 sectors are allocated but unused.
         {"sector 12 stream:big stream:big2"},
         {"sector 12"}},
        {"mini-stream-that-starts-in-another",
         [](std::string& b, L l) { putLe32(b, l.entry("small2") + kEntryStart, start(l, "small")); },
         true,
         {},
         {"mini 3 stream:small stream:small2"},
         {"mini 3"}},
        {"chain-that-runs-into-the-directory",
         [](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(start(l, "big"), 3)), getLe32(b, 48)); },
         // Its chain goes on through the directory's 3 sectors and ends there; its own last 14
         // sectors are left allocated and unused.
         true,
         {},
         {"sector 3 directory stream:big"},
         {"sector 14"},
         "big",
         "only 3584 of 9000 bytes",
         3584},
        {"stream-longer-than-its-chain",
         [](std::string& b, L l) { putLe32(b, l.entry("big") + kEntrySize, 12000); },
         true,
         {},
         {},
         {},
         "big",
         "only 9216 of 12000 bytes can be read: its sector chain ends after 18 of 24 sectors",
         9216},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IntegrityOfDamagedFile : public testing::TestWithParam<Case> {};

TEST_P(IntegrityOfDamagedFile, FindsWhatTheDamageLeft) {
    const Case& c = GetParam();
    const std::string intact = buildCompoundFile(soundElements(), 3);
    std::string bytes = intact;
    c.patch(bytes, CfbLayout(intact));
    auto file = open(bytes);
    ASSERT_TRUE(file);
    IntegrityReport r = cfb::checkIntegrity(*file);
    EXPECT_EQ(r.damaged(), c.damaged);
    EXPECT_FALSE(r.clean());

    std::vector<std::string> orphans;
    for (const cfb::ElementCheck& o : r.orphans) {
        orphans.push_back(o.name);
        if (o.type == cfb::kTypeStream) {
            EXPECT_EQ(o.problem, "") << o.name;
            EXPECT_EQ(o.readable, o.size) << o.name;
        }
    }
    EXPECT_EQ(orphans, c.orphans);

    // Where the runs lie is the layout's business (tested below for one case); their sizes and
    // users are the damage's.
    std::vector<std::string> shared, unused;
    for (const cfb::SharedSectors& s : r.shared)
        shared.push_back(std::string(s.mini ? "mini " : "sector ") + std::to_string(s.count) + " " +
                         describe(s.firstUser, *file) + " " + describe(s.laterUser, *file));
    for (const cfb::UnusedSectors& u : r.unused)
        unused.push_back(std::string(u.mini ? "mini " : "sector ") + std::to_string(u.count));
    EXPECT_EQ(shared, c.shared);
    EXPECT_EQ(unused, c.unused);

    if (!c.problemPath.empty()) {
        const cfb::ElementCheck* e = element(r, c.problemPath);
        ASSERT_TRUE(e);
        EXPECT_NE(e->problem.find(c.problemText), std::string::npos) << e->problem;
        EXPECT_EQ(e->readable, c.readable);
    }
}

INSTANTIATE_TEST_SUITE_P(Integrity, IntegrityOfDamagedFile, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Where the shared and unused runs lie, exactly: the stream that starts in another's chain.
TEST(Integrity, SharedAndUnusedRunsNameTheirSectors) {
    const std::string intact = buildCompoundFile(soundElements(), 3);
    const CfbLayout l(intact);
    std::string bytes = intact;
    const std::uint32_t big = start(l, "big"), big2 = start(l, "big2");
    putLe32(bytes, l.entry("big2") + kEntryStart, big);
    auto file = open(bytes);
    ASSERT_TRUE(file);
    IntegrityReport r = cfb::checkIntegrity(*file);
    ASSERT_EQ(r.shared.size(), 1u);
    EXPECT_EQ(r.shared[0].first, l.chainSector(big, 0));
    ASSERT_EQ(r.unused.size(), 1u);
    EXPECT_EQ(r.unused[0].first, big2);
    EXPECT_EQ(r.unused[0].count, 12u);
}

// An orphan's chain that a living stream reused holds stale data: reported, but not damage.
TEST(Integrity, OrphanSharingWithALivingStreamIsNotDamage) {
    const std::string intact = buildCompoundFile(soundElements(), 3);
    const CfbLayout l(intact);
    std::string bytes = intact;
    putLe32(bytes, l.entry("P") + kEntryChild, 0xFFFFFFFF);
    putLe32(bytes, l.entry("kept") + kEntryStart, start(l, "big"));
    auto file = open(bytes);
    ASSERT_TRUE(file);
    IntegrityReport r = cfb::checkIntegrity(*file);
    EXPECT_FALSE(r.damaged());
    EXPECT_FALSE(r.clean());
    ASSERT_EQ(r.shared.size(), 1u);
    EXPECT_EQ(r.shared[0].laterUser.kind, SectorUser::Orphan);
    EXPECT_EQ(r.shared[0].count, 10u);
}

// A file cut short: the streams in the lost part are damaged and read up to the cut.
TEST(Integrity, TruncatedFileIsDamagedAndReadsUpToTheCut) {
    const std::string intact = buildCompoundFile(soundElements(), 3);
    auto file = open(intact.substr(0, intact.size() - 700));
    ASSERT_TRUE(file);
    IntegrityReport r = cfb::checkIntegrity(*file);
    EXPECT_TRUE(r.damaged());
    std::size_t damagedStreams = 0;
    for (const cfb::ElementCheck& e : r.elements) {
        if (e.problem.empty()) continue;
        ++damagedStreams;
        EXPECT_LT(e.readable, e.size) << e.path;
    }
    EXPECT_GE(damagedStreams, 1u);
}

// A stop request ends the analysis early and the report says it is partial; without one the same
// file gives every element.
TEST(Integrity, StopsWhenAskedAndSaysTheReportIsPartial) {
    auto file = open(buildCompoundFile(soundElements(), 3));
    ASSERT_TRUE(file);
    std::atomic<bool> stop{false};
    const IntegrityReport whole = cfb::checkIntegrity(*file, {}, &stop);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.elements.size(), 9u);  // seven streams and the storages P and P/Gone

    int named = 0;
    const cfb::PathName stopAtThird = [&](const std::string& name) {
        if (++named == 3) stop = true;
        return name;
    };
    const IntegrityReport part = cfb::checkIntegrity(*file, stopAtThird, &stop);
    EXPECT_TRUE(part.stopped);
    EXPECT_LT(part.elements.size(), whole.elements.size());
    EXPECT_TRUE(part.shared.empty());
}

}  // namespace
}  // namespace varnel::test
