// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the compound-file reader: whole files from gsf and from the tests' own writer (both
// versions), names, the listing order, and a table of damaged files and files that claim too much.
#include "storage/CompoundFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "cli/Commands.h"
#include "common/FileIo.h"
#include "common/Text.h"
#include "storage/Integrity.h"
#include "storage/TreeWalk.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel::test {
namespace {

using cfb::CompoundFile;

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * (seed * 2 + 7) + seed + (i >> 9)) & 0xFF);
    return s;
}

std::shared_ptr<CompoundFile> openOrFail(const std::string& bytes, const std::string& label = "test.db") {
    cfb::HResult hr = 1234;
    std::string error;
    auto file = CompoundFile::openBytes(bytes, label, &hr, &error);
    EXPECT_TRUE(file) << error;
    EXPECT_EQ(hr, cfb::kOk);
    return file;
}

// The walk that a correct reader gives for elements written by path: siblings in the format's
// name order, depth first.
std::vector<std::pair<std::string, std::string>> expectedWalk(const std::vector<Element>& elements) {
    struct Node {
        std::map<std::string, Node> kids;
        bool storage = true;
        std::string data;
    };
    Node root;
    for (const Element& e : elements) {
        Node* at = &root;
        std::string rest = e.path;
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string name = rest.substr(0, slash);
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
            at = &at->kids[name];
            if (slash == std::string::npos) {
                at->storage = false;
                at->data = e.data;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::function<void(const Node&, const std::string&)> visit = [&](const Node& n, const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& kv : n.kids) names.push_back(kv.first);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            std::u16string wa, wb;
            utf8ToUtf16(a, &wa);
            utf8ToUtf16(b, &wb);
            return cfbNameLess(wa, wb);
        });
        for (const std::string& name : names) {
            const Node& k = n.kids.at(name);
            std::string path = prefix.empty() ? name : prefix + "/" + name;
            out.push_back({path, k.storage ? "<storage>" : k.data});
            if (k.storage) visit(k, path);
        }
    };
    visit(root, "");
    return out;
}

std::vector<std::pair<std::string, std::string>> actualWalk(const CompoundFile& file) {
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, std::string>> out;
    for (const WalkedElement& w : walkCompoundFile(file, &problems)) {
        EXPECT_EQ(w.problem, "") << w.path;
        out.push_back({w.path, w.type == cfb::kTypeStorage ? "<storage>" : w.data});
    }
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(file.problems().empty()) << file.problems().front();
    return out;
}

// A file with every kind of element that the reader must handle: nested and empty storages,
// empty streams, both sides of the mini-stream cutoff, capitals, Chinese and control characters.
std::vector<Element> nestedElements() {
    return {
        {"empty", ""},
        {"s4095", pattern(4095, 1)},
        {"Sub/s4096", pattern(4096, 2)},
        {"Sub/Inner/s4097", pattern(4097, 3)},
        {"Sub/Inner/empty", ""},
        {"Sub/Inner/Deeper/s64", pattern(64, 4)},
        {"Sub/Inner/Deeper/s65", pattern(65, 5)},
        {"EmptyStorage/", ""},
        {"好友组/friends.v2k", "friend data"},
        {"MiXeD/UPPERCASE", "caps"},
        {"MiXeD/lowercase", "lower"},
        {"\x05SummaryInformation", pattern(300, 6)},
        {"\x01"
         "CompObj",
         "obj"},
        {"zeros", std::string(1000, '\0')},
        {"ABC", "abc"},
        {"ab", "ab"},
        {"b", "b"},
    };
}

std::vector<CfbElement> toCfbElements(const std::vector<Element>& elements) {
    std::vector<CfbElement> out;
    for (const Element& e : elements) {
        CfbElement c;
        std::string rest = e.path;
        if (!rest.empty() && rest.back() == '/') {
            rest.pop_back();
            c.storage = true;
        }
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = rest.find('/', start);
            c.path.push_back(rest.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        c.data = e.data;
        out.push_back(c);
    }
    return out;
}

TEST(CompoundFile, ReadsEveryElementOfGsfFile) {
    TempDir dir;
    const std::vector<Element> elements = nestedElements();
    makeCompoundFile(dir / "nested.db", elements, dir / "tree");
    auto file = openOrFail(readFile(dir / "nested.db"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->majorVersion(), 3);
    EXPECT_EQ(file->sectorSize(), 512u);
    // The same elements, the same bytes, and siblings in the format's name order.
    EXPECT_EQ(actualWalk(*file), expectedWalk(elements));
}

// Versions 3 and 4 from the tests' own writer (a balanced tree instead of gsf's chain of right
// links, consecutive chains, the root's mini stream after the directory).
class BothVersions : public testing::TestWithParam<std::uint16_t> {};

TEST_P(BothVersions, ReadsEveryElementOfOwnWriter) {
    const std::vector<Element> elements = nestedElements();
    auto file = openOrFail(buildCompoundFile(toCfbElements(elements), GetParam()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->majorVersion(), GetParam());
    EXPECT_EQ(file->sectorSize(), GetParam() == 3 ? 512u : 4096u);
    EXPECT_EQ(actualWalk(*file), expectedWalk(elements));
}

TEST_P(BothVersions, ListsManyChildrenInNameOrder) {
    // Enough children for a tree several levels deep, with names of mixed length and case.
    std::vector<Element> elements;
    for (int i = 0; i < 200; ++i) {
        std::string name = (i % 3 == 0 ? "N" : "n") + std::to_string(i * 7919 % 1000);
        if (i % 5 == 0) name += "_long";
        elements.push_back({"Many/" + name, std::to_string(i)});
    }
    auto file = openOrFail(buildCompoundFile(toCfbElements(elements), GetParam()));
    ASSERT_TRUE(file);
    EXPECT_EQ(actualWalk(*file), expectedWalk(elements));
}

TEST_P(BothVersions, AgreesWithOlefile) {
    TempDir dir;
    std::vector<CfbElement> elements = toCfbElements(nestedElements());
    elements.push_back({{"Store", "with/slash"}, false, "slash"});
    elements.push_back({{"back\\slash"}, false, "backslash"});
    const std::string path = dir / "v.db";
    writeFile(path, buildCompoundFile(elements, GetParam()));
    auto [status, listing] = runCommand(
        {"/usr/bin/python3", std::string(VARNEL_SOURCE_DIR) + "/tests/scripts/olefile-list.py", path, "--hex"});
    ASSERT_EQ(status, 0);

    auto file = openOrFail(readFile(path));
    ASSERT_TRUE(file);
    // Compare through varnel-cli's escaping rules, in the script's sorted order.
    std::vector<std::string> expected;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        expected.push_back(listing.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<std::string> actual;
    cfb::walkTree(
        *file,
        [&](const cfb::WalkStep& step) {
            const cfb::DirEntry& e = step.entry;
            if (e.type == cfb::kTypeStorage) {
                actual.push_back("storage\t-\t" + step.path);
            } else {
                auto reader = file->openStream(e.id);
                std::string data(reader->size(), '\0');
                data.resize(reader->read(data.data(), data.size()));
                std::string hex;
                for (unsigned char c : data) {
                    char buf[4];
                    std::snprintf(buf, sizeof buf, "%02x", c);
                    hex += buf;
                }
                actual.push_back("stream\t" + std::to_string(e.size) + "\t" + step.path + "\t" + hex);
            }
            return true;
        },
        cli::escapeName);
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(CompoundFile, BothVersions, testing::Values(3, 4),
                         [](const testing::TestParamInfo<std::uint16_t>& info) {
                             return "Version" + std::to_string(info.param);
                         });

// Every file over about 7 MB with 512-byte sectors needs DIFAT sectors beyond the header's 109
// FAT sector ids.
TEST(CompoundFile, ReadsFileOverSevenMegabytesThroughTheDifat) {
    TempDir dir;
    const std::vector<Element> elements = {{"big", pattern(7500000, 9)}, {"Store/small", "small"}};
    makeCompoundFile(dir / "big.db", elements, dir / "tree");
    const std::string bytes = readFile(dir / "big.db");
    ASSERT_GT(getLe32(bytes, 72), 0u) << "the fixture has no DIFAT sector";
    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(actualWalk(*file), expectedWalk(elements));
}

// The class id and the two times of an entry are read as stored, each from its own offset.
TEST(CompoundFile, ReadsClassIdAndTimes) {
    std::string bytes = buildCompoundFile({{{"sub", "s"}, false, "x"}, {{"plain"}, false, "y"}}, 3);
    const std::size_t sub = findDirEntry(bytes, "sub");
    ASSERT_NE(sub, std::string::npos);
    for (int i = 0; i < 16; ++i) bytes[sub + 80 + i] = static_cast<char>(0xA0 + i);
    putLe32(bytes, sub + 100, 0x11223344);
    putLe32(bytes, sub + 104, 0x01D0AABB);
    putLe32(bytes, sub + 108, 0x55667788);
    putLe32(bytes, sub + 112, 0x01D1CCDD);

    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    const cfb::DirEntry& e = *file->entry(*file->findChild(CompoundFile::kRootId, "sub"));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e.clsid[i], 0xA0 + i) << "byte " << i;
    EXPECT_EQ(e.createdTime, 0x01D0AABB11223344ull);
    EXPECT_EQ(e.modifiedTime, 0x01D1CCDD55667788ull);
    const cfb::DirEntry& plain = *file->entry(*file->findChild(CompoundFile::kRootId, "plain"));
    EXPECT_EQ(plain.clsid, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(plain.modifiedTime, 0u);
}

// Reads are made in stretches of adjacent sectors: a chain that jumps back and forth must still
// give the bytes in chain order, whatever the piece size.
TEST(CompoundFile, ReadsFragmentedChainInChainOrder) {
    const std::string data = pattern(5000, 12);  // 10 sectors of 512 bytes
    std::string bytes = buildCompoundFile({{{"big"}, false, data}}, 3);
    const std::size_t entry = findDirEntry(bytes, "big");
    ASSERT_NE(entry, std::string::npos);
    const std::uint32_t s = getLe32(bytes, entry + 116);
    const std::size_t fat = (static_cast<std::size_t>(getLe32(bytes, 76)) + 1) * 512;
    auto sectorAt = [&](std::uint32_t id) { return (static_cast<std::size_t>(id) + 1) * 512; };
    for (std::uint32_t i = 0; i + 1 < 10; ++i) ASSERT_EQ(getLe32(bytes, fat + 4 * (s + i)), s + i + 1);
    // Swap the contents of the 3rd and 6th sectors and relink: s, s+1, s+5, s+3, s+4, s+2, s+6 ...
    std::string third = bytes.substr(sectorAt(s + 2), 512);
    bytes.replace(sectorAt(s + 2), 512, bytes.substr(sectorAt(s + 5), 512));
    bytes.replace(sectorAt(s + 5), 512, third);
    putLe32(bytes, fat + 4 * (s + 1), s + 5);
    putLe32(bytes, fat + 4 * (s + 5), s + 3);
    putLe32(bytes, fat + 4 * (s + 4), s + 2);
    putLe32(bytes, fat + 4 * (s + 2), s + 6);

    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{512}, std::size_t{1500}, data.size()}) {
        auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "big"));
        ASSERT_TRUE(reader);
        std::string got;
        std::string buffer(piece, '\0');
        while (std::size_t n = reader->read(buffer.data(), buffer.size())) got.append(buffer, 0, n);
        EXPECT_EQ(got, data) << "pieces of " << piece;
        EXPECT_EQ(reader->problem(), "");
    }
}

// A chain that loops back to any earlier sector (the start, the middle, the sector itself) ends
// just before that sector's second visit, with the sector named; a loop whose second visit lies
// beyond the sectors the size needs is no damage. The reader's chain is checked against a plain
// walk that remembers every sector met, for loops of every start and length in a stream of 24
// sectors and sizes that need fewer sectors than the loop, as many, and more.
TEST(CompoundFile, LoopingChainsEndBeforeTheFirstSectorMetTwice) {
    constexpr std::uint32_t kSectors = 24;
    const std::string data = pattern(kSectors * 512, 31);
    const std::string original = buildCompoundFile({{{"big"}, false, data}}, 3);
    const std::size_t entry = findDirEntry(original, "big");
    ASSERT_NE(entry, std::string::npos);
    const std::uint32_t s = getLe32(original, entry + 116);
    const std::size_t fat = (static_cast<std::size_t>(getLe32(original, 76)) + 1) * 512;
    auto hex = [](std::uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", v);
        return std::string(buf);
    };
    for (std::uint32_t last = 0; last < kSectors; ++last) {
        for (std::uint32_t back = 0; back <= last; ++back) {
            for (std::uint32_t wanted : {8u, last + 1, last + 2, (last + 1) * 2, kSectors, 200u}) {
                if (wanted < 8) continue;  // a stream below 4096 bytes lives in the mini stream
                std::string bytes = original;
                putLe32(bytes, fat + 4 * (s + last), s + back);  // the chain's sector `last` links to `back`
                putLe32(bytes, entry + 120, wanted * 512);
                auto file = openOrFail(bytes);
                ASSERT_TRUE(file);
                // The plain walk.
                std::vector<std::uint32_t> expected;
                std::string expectedProblem;
                std::set<std::uint32_t> seen;
                for (std::uint32_t at = s; expected.size() < wanted; at = file->allocationTable()[at]) {
                    if (!seen.insert(at).second) {
                        expectedProblem = "its sector chain loops (sector " + hex(at) + " is met twice)";
                        break;
                    }
                    expected.push_back(at);
                }
                auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "big"));
                ASSERT_TRUE(reader);
                const std::string where =
                    "link " + std::to_string(last) + " -> " + std::to_string(back) + ", " + std::to_string(wanted);
                EXPECT_EQ(reader->chain(), expected) << where;
                EXPECT_EQ(reader->problem(), expectedProblem) << where;
                EXPECT_EQ(reader->readableSize(), expected.size() * 512) << where;
                // Read whole, in pieces, the bytes are those of the sectors in chain order.
                std::string got(wanted * 512, '\0');
                got.resize(reader->read(got.data(), got.size()));
                std::string want;
                for (std::uint32_t sector : expected) want += data.substr((sector - s) * 512, 512);
                EXPECT_EQ(got, want) << where;
            }
        }
    }
}

// copyTo gives the same bytes as read(), from a file on disk (copied in the kernel) and from a
// mini stream, stops short with the reason on a cut-off file, and tells a failed write apart.
// The copy takes copy_file_range where source and destination offsets are congruent modulo the
// page size and a splice through a pipe elsewhere; pieces of 70,000 bytes, a destination that
// starts after some bytes already written, and both versions make every stretch take one path
// or the other. A destination opened for appending refuses both, after the first piece has gone
// into the pipe: it is written from a buffer.
TEST(CompoundFile, CopiesStreamsToADescriptor) {
    TempDir dir;
    const std::string big = pattern(300000, 13), small = pattern(3000, 14),
                      huge = pattern(1000000, 15) + pattern(1500000, 16);
    std::string bytes =
        buildCompoundFile({{{"big"}, false, big}, {{"small"}, false, small}, {{"huge"}, false, huge}}, 3);
    writeFile(dir / "whole.db", bytes);
    writeFile(dir / "whole4.db", buildCompoundFile({{{"big"}, false, big}, {{"small"}, false, small}}, 4));
    const std::size_t entry = findDirEntry(bytes, "big");
    ASSERT_NE(entry, std::string::npos);
    const std::size_t bigEnd = (getLe32(bytes, entry + 116) + 1) * 512 + big.size();
    writeFile(dir / "cut.db", bytes.substr(0, bigEnd - 100));

    struct Case {
        std::string db, stream, expected, problem;
        std::size_t before;         // bytes in the destination before the copy
        std::size_t piece = 70000;  // bytes asked of each copyTo
        bool append = false;        // a destination opened for appending takes neither kernel copy
    };
    const Case cases[] = {
        {"whole.db", "big", big, "", 0},
        {"whole.db", "big", big, "", 100},
        {"whole.db", "big", big, "", 3584},
        {"whole4.db", "big", big, "", 0},
        {"whole4.db", "big", big, "", 512},
        {"whole.db", "small", small, "", 0},
        {"whole.db", "huge", huge, "", 100, 3 << 20},  // more than the buffer in one call
        {"whole.db", "huge", huge, "", 0, 3 << 20},
        {"whole.db", "big", big, "", 0, 70000, true},
        {"whole.db", "big", big, "", 100, 70000, true},
        {"cut.db", "big", big.substr(0, big.size() - 100), "the file ends inside the stream's data", 0},
        {"cut.db", "big", big.substr(0, big.size() - 100), "the file ends inside the stream's data", 100},
    };
    for (const Case& c : cases) {
        const std::string what = c.db + " " + c.stream + " after " + std::to_string(c.before);
        cfb::HResult hr;
        std::string error;
        auto file = CompoundFile::openFile(dir / c.db, &hr, &error);
        ASSERT_TRUE(file) << error;
        auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, c.stream));
        UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | (c.append ? O_APPEND : 0), 0644));
        ASSERT_TRUE(out);
        const std::string head(c.before, 'h');
        ASSERT_TRUE(writeAll(out.get(), head.data(), head.size()));
        int writeErrno = -1;
        std::size_t total = 0;
        while (std::size_t n = reader->copyTo(out.get(), c.piece, &writeErrno)) total += n;
        EXPECT_EQ(writeErrno, 0) << what;
        EXPECT_EQ(total, c.expected.size()) << what;
        EXPECT_TRUE(readFile(dir / "out") == head + c.expected) << what;
        EXPECT_EQ(reader->problem(), c.problem) << what;
    }

    // A descriptor that cannot be written: the copy stops with the write's errno.
    cfb::HResult hr;
    std::string error;
    auto file = CompoundFile::openFile(dir / "whole.db", &hr, &error);
    auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "big"));
    UniqueFd readOnly(::open((dir / "out").c_str(), O_RDONLY));
    for (off_t at : {0, 100}) {  // the kernel's path and the buffered one
        ASSERT_EQ(::lseek(readOnly.get(), at, SEEK_SET), at);
        int writeErrno = 0;
        EXPECT_EQ(reader->copyTo(readOnly.get(), 70000, &writeErrno), 0u) << at;
        EXPECT_EQ(writeErrno, EBADF) << at;
    }
}

// Claims give what a plain table of one owner a sector gives: streams of both kinds whose starts
// and links are bent into chains of other streams (or their own), claimed in a shuffled order with
// some claimed twice. Each claim must cut the same stream at the same sector and name the same
// earlier stream, whether the meeting comes first or after many sound claims of either kind.
TEST(CompoundFile, ClaimsSharedSectorsAsAnOwnerTableWould) {
    std::mt19937 random(20261214);
    auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int cuts = 0;
    for (int round = 0; round < 80; ++round) {
        std::vector<CfbElement> elements;
        for (unsigned i = 0; i < 14; ++i) {
            const std::size_t size = i % 2 == 0 ? 4096 + below(6000) : 100 + below(3900);
            elements.push_back({{"s" + std::to_string(i)}, false, pattern(size, i + 100 * round)});
        }
        std::string bytes = buildCompoundFile(elements, 3);
        const std::string original = bytes;
        test::CfbLayout layout(original);
        auto sound = openOrFail(original);
        ASSERT_TRUE(sound);
        std::vector<std::uint32_t> ids;
        for (unsigned i = 0; i < 14; ++i)
            ids.push_back(*sound->findChild(CompoundFile::kRootId, "s" + std::to_string(i)));
        for (std::size_t bends = below(4); bends > 0; --bends) {
            // A stream of the same kind as the target: an even index is a regular stream.
            const std::size_t from = below(14), to = (from % 2) + 2 * below(7);
            const auto fromChain = sound->openStream(ids[from])->chain(), toChain = sound->openStream(ids[to])->chain();
            const std::size_t at = below(fromChain.size());
            const std::uint32_t into = toChain[below(toChain.size())];
            if (at == 0)
                test::putLe32(bytes, layout.entryById(ids[from]) + test::kEntryStart, into);
            else if (from % 2 == 0)
                test::putLe32(bytes, layout.fatEntry(fromChain[at - 1]), into);
            else
                test::putLe32(bytes, layout.miniFatEntry(fromChain[at - 1]), into);
        }
        auto file = openOrFail(bytes);
        ASSERT_TRUE(file);
        std::vector<std::uint32_t> order = ids;
        for (std::size_t again = below(3); again > 0; --again) order.push_back(ids[below(14)]);
        std::shuffle(order.begin(), order.end(), random);

        cfb::SectorClaims claims(file);
        std::map<std::pair<bool, std::uint32_t>, std::uint32_t> owners;  // (mini, sector) -> stream
        for (std::uint32_t id : order) {
            const std::string what = "round " + std::to_string(round) + " stream " + file->pathOf(id);
            auto reader = file->openStream(id);
            ASSERT_TRUE(reader) << what;
            const std::vector<std::uint32_t> chain = reader->chain();
            const std::string problemBefore = reader->problem();
            std::size_t cut = 0;
            while (cut < chain.size() && owners.count({reader->isMini(), chain[cut]}) == 0) ++cut;
            const bool ok = claims.claim(id, *reader);
            EXPECT_EQ(ok, cut == chain.size()) << what;
            EXPECT_EQ(reader->chain(), std::vector<std::uint32_t>(chain.begin(), chain.begin() + cut)) << what;
            if (cut < chain.size()) {
                ++cuts;
                EXPECT_EQ(reader->problem(),
                          "shares its data with " + file->pathOf(owners.at({reader->isMini(), chain[cut]})))
                    << what;
            } else {
                EXPECT_EQ(reader->problem(), problemBefore) << what;
            }
            for (std::size_t k = 0; k < cut; ++k) owners.emplace(std::make_pair(reader->isMini(), chain[k]), id);
        }
    }
    EXPECT_GT(cuts, 80);  // the bends and repeats did make streams meet
}

// Mini streams read in any order give their bytes, and from a file cut inside the mini stream
// exactly the bytes the file still holds: the mini stream is read a window at a time, and the
// window must neither hand out bytes it did not read nor lose the reason a read stopped.
TEST(CompoundFile, ReadsMiniStreamsWholeAndUpToACut) {
    std::vector<CfbElement> elements;
    for (unsigned i = 0; i < 60; ++i)
        elements.push_back({{"m" + std::to_string(i)}, false, pattern(1 + (i * 977) % 4000, i)});
    const std::string bytes = buildCompoundFile(elements, 3);
    test::CfbLayout layout(bytes);
    auto sound = openOrFail(bytes);
    ASSERT_TRUE(sound);
    const std::uint32_t container = getLe32(bytes, layout.entryById(0) + test::kEntryStart);
    // Where a mini sector lies in the file.
    auto fileOffset = [&](std::uint32_t miniSector) {
        return layout.sectorOffset(layout.chainSector(container, miniSector * 64 / 512)) + miniSector * 64 % 512;
    };
    std::vector<unsigned> order(60);
    for (unsigned i = 0; i < 60; ++i) order[i] = (i * 37) % 60;  // forwards and backwards through the mini stream
    for (const std::size_t cut : {bytes.size(), fileOffset(900) + 10, fileOffset(1500), fileOffset(100) + 63}) {
        auto file = openOrFail(bytes.substr(0, cut));
        ASSERT_TRUE(file);
        for (unsigned i : order) {
            const std::string what = "m" + std::to_string(i) + " cut at " + std::to_string(cut);
            const std::uint32_t id = *file->findChild(CompoundFile::kRootId, "m" + std::to_string(i));
            const std::string& data = elements[i].data;
            std::size_t held = 0;  // the bytes of the stream that the cut file holds
            for (std::uint32_t sector : sound->openStream(id)->chain()) {
                const std::size_t at = fileOffset(sector), want = std::min<std::size_t>(64, data.size() - held);
                held += at + want <= cut ? want : cut > at ? cut - at : 0;
                if (at + want > cut) break;
            }
            auto reader = file->openStream(id);
            ASSERT_TRUE(reader) << what;
            std::string got(data.size() + 10, '\0');
            std::size_t n = 0;
            while (std::size_t piece = reader->read(&got[n], std::min<std::size_t>(700, got.size() - n))) n += piece;
            got.resize(n);
            EXPECT_TRUE(got == data.substr(0, held)) << what << ": " << n << " of " << held;
            // The reason depends on where the cut falls (inside a sector, or before the sectors the
            // mini stream's chain names); that one is given matters here.
            EXPECT_EQ(reader->problem().empty(), held == data.size()) << what << ": " << reader->problem();
        }
    }
}

TEST(CompoundFile, ReadsOwnWriterFileWithTwoDifatSectors) {
    const std::vector<Element> elements = {{"huge", pattern(16500000, 11)}, {"tiny", "t"}};
    const std::string bytes = buildCompoundFile(toCfbElements(elements), 3);
    ASSERT_GE(getLe32(bytes, 72), 2u);
    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(actualWalk(*file), expectedWalk(elements));
}

TEST(CompoundFile, OpensEveryListedElementByItsName) {
    // Names that no file system gives: "/", "\\", control characters, a lone surrogate (kept as
    // WTF-8), a name of 31 code units, characters outside GB2312.
    const std::vector<std::string> names = {
        "a/b",
        "back\\slash",
        "\x05SummaryInformation",
        "\x7f",
        std::string("\xED\xA0\x80", 3) + "x",
        "0123456789012345678901234567890",
        "Straße",
        "😀",
        "好友",
        " ",
    };
    std::vector<CfbElement> elements;
    for (std::size_t i = 0; i < names.size(); ++i) {
        elements.push_back({{names[i]}, false, "root" + std::to_string(i)});
        elements.push_back({{"Store", names[i]}, false, "store" + std::to_string(i)});
    }
    for (std::uint16_t version : {3, 4}) {
        auto file = openOrFail(buildCompoundFile(elements, version));
        ASSERT_TRUE(file);
        std::vector<std::string> listed;
        auto store = file->findChild(CompoundFile::kRootId, "Store");
        ASSERT_TRUE(store);
        for (std::uint32_t parent : {CompoundFile::kRootId, *store}) {
            for (std::uint32_t id : file->children(parent)) {
                const cfb::DirEntry& e = *file->entry(id);
                if (parent == CompoundFile::kRootId) listed.emplace_back(e.name);
                EXPECT_EQ(file->findChild(parent, e.name), std::optional<std::uint32_t>(id)) << e.name;
            }
        }
        for (const std::string& name : names)
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        // The name as stored comes back unit for unit, a lone surrogate and a pair included.
        const std::pair<std::string, std::u16string> stored[] = {
            {std::string("\xED\xA0\x80", 3) + "x", {0xD800, u'x'}},
            {"😀", {0xD83D, 0xDE00}},
            {"Straße", u"Straße"},
            {"0123456789012345678901234567890", u"0123456789012345678901234567890"},
        };
        for (const auto& [name, units] : stored) {
            auto id = file->findChild(*store, name);
            ASSERT_TRUE(id) << name;
            EXPECT_EQ(file->entry(*id)->rawName(), units) << name;
        }
    }
}

TEST(CompoundFile, FindsChildrenAsTheFormatComparesNames) {
    const std::vector<CfbElement> elements = {
        {{"Sub"}, true, ""},        {{"ÄRGER"}, false, "a"}, {{"Case"}, false, "upper"},
        {{"case"}, false, "lower"}, {{"ab"}, false, "ab"},
    };
    auto file = openOrFail(buildCompoundFile(elements, 3));
    ASSERT_TRUE(file);
    auto nameOf = [&](std::string_view wanted) -> std::string {
        auto id = file->findChild(CompoundFile::kRootId, wanted);
        return id ? std::string(file->entry(*id)->name) : std::string("<none>");
    };
    struct Case {
        const char* wanted;
        const char* found;
    };
    const Case cases[] = {
        {"Sub", "Sub"},   {"SUB", "Sub"}, {"sub", "Sub"},   {"ärger", "ÄRGER"}, {"Case", "Case"}, {"case", "case"},
        {"CASE", "Case"}, {"AB", "ab"},   {"Su", "<none>"}, {"Sub ", "<none>"}, {"", "<none>"},   {"\xFF", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf(c.wanted), c.found) << c.wanted;
}

TEST(CompoundFile, CountsOnlyTheLowSizeBitsInVersion3) {
    for (std::uint16_t version : {3, 4}) {
        std::string bytes = buildCompoundFile({{{"big"}, false, pattern(5000, 1)}}, version);
        CfbLayout layout(bytes);
        putLe32(bytes, layout.entry("big") + kEntrySize + 4, 1);  // high 32 bits of the size
        auto file = openOrFail(bytes);
        ASSERT_TRUE(file);
        const cfb::DirEntry& e = *file->entry(*file->findChild(CompoundFile::kRootId, "big"));
        if (version == 3) {
            EXPECT_EQ(e.size, 5000u);
        } else {
            // A version 4 size counts whole: 4 GiB + 5000 bytes that the chain cannot deliver.
            EXPECT_EQ(e.size, (1ull << 32) + 5000);
            auto reader = file->openStream(e.id);
            EXPECT_EQ(reader->readableSize(), 8192u);
            EXPECT_NE(reader->problem().find("ends after 2 of"), std::string::npos) << reader->problem();
        }
    }
}

// ---- Damaged files ----

struct Damage {
    const char* name;
    std::function<void(std::string&, const CfbLayout&)> patch;
    cfb::HResult openResult;               // kOk, or why the open fails
    const char* message;                   // part of the open error, of a file problem, of a listing problem, or of the
                                           // stream's problem, whichever the case is about
    const char* stream = "";               // the stream whose read the case is about ("" for none)
    std::size_t readable = 0;              // bytes of that stream that are read, equal to the original's first bytes
    std::vector<std::string> listed = {};  // the expected walk's paths; empty: all of them
};

// The gsf fixture the table patches: a stream of ten sectors, streams in the mini stream, a
// storage with one child. Patches find what they change by name and through the FAT, since gsf
// decides where things go.
const std::vector<Element>& baseElements() {
    static const std::vector<Element> elements = {
        {"big", pattern(5000, 21)}, {"small", pattern(200, 22)},       {"Store/inner", pattern(300, 23)},
        {"other", "0123456789"},    {"zeros", std::string(100, '\0')},
    };
    return elements;
}

const std::string& baseFile() {
    static const std::string bytes = [] {
        TempDir dir;
        makeCompoundFile(dir / "base.db", baseElements(), dir / "tree");
        return readFile(dir / "base.db");
    }();
    return bytes;
}

std::string dataOf(const std::string& path) {
    for (const Element& e : baseElements())
        if (e.path == path) return e.data;
    throw std::logic_error("no element " + path);
}

std::uint32_t startOf(const CfbLayout& l, const std::string& name) {
    return getLe32(l.bytes, l.entry(name) + kEntryStart);
}

// Listing expectations besides "all six elements".
const std::vector<std::string> kAny = {"$any"};
const std::vector<std::string> kWithoutStoreInner = {"big", "other", "small", "Store", "zeros"};

std::vector<Damage> damages() {
    using L = const CfbLayout&;
    const std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
    return {
        // Headers that cannot be trusted: the open fails.
        {"bad-signature", [](std::string& b, L) { b[0] = 'X'; }, cfb::kInvalidHeader, "no compound-file signature"},
        {"empty-file", [](std::string& b, L) { b.clear(); }, cfb::kInvalidHeader, "no compound-file signature"},
        {"truncated-header", [](std::string& b, L) { b.resize(300); }, cfb::kInvalidHeader,
         "ends inside the compound-file header (300 of 512 bytes)"},
        {"bad-sector-shift", [](std::string& b, L) { putLe16(b, 30, 10); }, cfb::kInvalidHeader,
         "version 3 with sector shift 10"},
        {"version-4-with-512-byte-sectors", [](std::string& b, L) { putLe16(b, 26, 4); }, cfb::kInvalidHeader,
         "version 4 with sector shift 9"},
        {"bad-byte-order", [](std::string& b, L) { putLe16(b, 28, 0xFEFF); }, cfb::kInvalidHeader, "byte order"},
        {"bad-mini-sector-shift", [](std::string& b, L) { putLe16(b, 32, 7); }, cfb::kInvalidHeader,
         "mini sector shift 7"},
        // No root entry: the open fails.
        {"directory-outside-file", [](std::string& b, L) { putLe32(b, 48, 0x100000); }, cfb::kDocfileCorrupt,
         "root directory entry cannot be read"},
        {"first-entry-not-root", [](std::string& b, L l) { b[l.entryById(0) + kEntryType] = 1; }, cfb::kDocfileCorrupt,
         "not the root entry"},
        {"truncated-before-directory", [](std::string& b, L) { b.resize(512 * 12); }, cfb::kDocfileCorrupt,
         "root directory entry cannot be read"},
        // Stream chains: the bytes before the damage are read, the stream reports the rest.
        {"fat-chain-loops",
         [](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(startOf(l, "big"), 2)), startOf(l, "big")); },
         cfb::kOk, "chain loops", "big", 1536},
        {"fat-chain-outside-file",
         [](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(startOf(l, "big"), 1)), 0x100000); }, cfb::kOk,
         "points to sector 0x00100000 outside the file", "big", 1024},
        {"fat-chain-to-free-sector",
         [=](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(startOf(l, "big"), 1)), kFree); }, cfb::kOk,
         "(a free sector)", "big", 1024},
        {"fat-chain-to-fat-sector",
         [](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(startOf(l, "big"), 1)), 0xFFFFFFFD); }, cfb::kOk,
         "(a special sector id)", "big", 1024},
        {"stream-longer-than-chain",
         [=](std::string& b, L l) { putLe32(b, l.fatEntry(l.chainSector(startOf(l, "big"), 4)), kEnd); }, cfb::kOk,
         "chain ends after 5 of 10 sectors", "big", 2560},
        {"stream-starts-outside-file",
         [](std::string& b, L l) { putLe32(b, l.entry("big") + kEntryStart, 0x7FFFFFFF); }, cfb::kOk,
         "outside the file", "big", 0},
        {"size-far-beyond-file", [](std::string& b, L l) { putLe32(b, l.entry("big") + kEntrySize, 0xFFFFFF00); },
         cfb::kOk, "chain ends after 10 of 8388608 sectors", "big", 5000},
        // Mini streams.
        {"mini-chain-loops",
         [](std::string& b, L l) { putLe32(b, l.miniFatEntry(startOf(l, "small") + 1), startOf(l, "small")); },
         cfb::kOk, "mini sector chain loops", "small", 128},
        {"mini-chain-beyond-root-size",
         [](std::string& b, L l) { putLe32(b, l.entryById(0) + kEntrySize, (startOf(l, "small") + 1) * 64); }, cfb::kOk,
         "beyond the mini stream", "small", 64},
        {"mini-start-beyond-root-size", [](std::string& b, L l) { putLe32(b, l.entry("small") + kEntryStart, 12); },
         cfb::kOk, "mini sector 0x0000000C lies beyond the mini stream", "small", 0},
        {"mini-stream-chain-cut", [=](std::string& b, L l) { putLe32(b, l.entryById(0) + kEntryStart, kEnd); },
         cfb::kOk, "the mini stream itself is damaged: its mini stream chain ends after 0 of 2 sectors", "small", 0},
        {"mini-fat-outside-file", [](std::string& b, L) { putLe32(b, 60, 0x100000); }, cfb::kOk,
         "mini allocation table is incomplete", "small", 0},
        // Directory: the listing keeps what it can reach and reports the rest.
        {"directory-chain-loops",
         [](std::string& b, L l) {
             std::uint32_t second = l.chainSector(getLe32(b, 48), 1);
             putLe32(b, l.fatEntry(second), getLe32(b, 48));
         },
         cfb::kOk, "directory chain loops"},
        {"directory-cut-after-first-sector",
         [](std::string& b, L l) { putLe32(b, l.fatEntry(getLe32(b, 48)), 0x100000); }, cfb::kOk,
         "beyond the directory's 4 entries", "", 0, kAny},
        {"tree-loops",
         [](std::string& b, L l) {
             putLe32(b, l.entry("zeros") + kEntryRight, getLe32(b, l.entryById(0) + kEntryChild));
         },
         cfb::kOk, "is reached twice (the tree loops)"},
        {"storage-is-its-own-child",
         [](std::string& b, L l) { putLe32(b, l.entry("Store") + kEntryChild, l.idOf("Store")); }, cfb::kOk,
         "is reached twice", "", 0, kWithoutStoreInner},
        {"loop-inside-storage",
         [](std::string& b, L l) { putLe32(b, l.entry("inner") + kEntryRight, l.idOf("inner")); }, cfb::kOk,
         "is reached twice"},
        {"entry-in-two-storages",
         [](std::string& b, L l) { putLe32(b, l.entry("Store") + kEntryChild, l.idOf("small")); }, cfb::kOk,
         "is reached twice", "", 0, kWithoutStoreInner},
        {"link-beyond-directory", [](std::string& b, L l) { putLe32(b, l.entry("small") + kEntryLeft, 1000); },
         cfb::kOk, "directory entry 1000 beyond the directory's 8 entries"},
        {"link-to-unused-entry", [](std::string& b, L l) { putLe32(b, l.entry("zeros") + kEntryRight, 7); }, cfb::kOk,
         "unused directory entry 7"},
        // A lost allocation table: each chain keeps only its first sector.
        {"fat-sector-outside-file", [](std::string& b, L) { putLe32(b, 76, 0x100000); }, cfb::kOk,
         "allocation table sector 0 (0x00100000) lies outside the file", "", 0, kAny},
    };
}

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, GivesItsClearErrorAndNoCrash) {
    const Damage& d = GetParam();
    std::string bytes = baseFile();
    CfbLayout layout(baseFile());
    d.patch(bytes, layout);

    cfb::HResult hr = 1234;
    std::string error;
    auto file = CompoundFile::openBytes(bytes, "damaged.db", &hr, &error);
    EXPECT_EQ(hr, d.openResult);
    if (d.openResult != cfb::kOk) {
        EXPECT_FALSE(file);
        EXPECT_EQ(error.rfind("damaged.db: ", 0), 0u) << error;
        EXPECT_NE(error.find(d.message), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(file) << error;
    std::vector<std::string> listingProblems;
    const std::vector<WalkedElement> walk = walkCompoundFile(*file, &listingProblems);

    // The message is found where this damage shows: the file, a listing, or the stream.
    std::string everything;
    for (const std::string& p : file->problems()) everything += p + "\n";
    for (const std::string& p : listingProblems) everything += p + "\n";
    for (const WalkedElement& w : walk) everything += w.problem + "\n";
    EXPECT_NE(everything.find(d.message), std::string::npos) << everything;

    if (d.listed.empty()) {
        EXPECT_EQ(pathsOf(walk), (std::vector<std::string>{"big", "other", "small", "Store", "Store/inner", "zeros"}));
    } else if (d.listed != kAny) {
        EXPECT_EQ(pathsOf(walk), d.listed);
    }

    for (const WalkedElement& w : walk) {
        if (w.type != cfb::kTypeStream) continue;
        EXPECT_LE(w.data.size(), bytes.size()) << w.path;
        EXPECT_EQ(w.data.size(), std::min<std::uint64_t>(w.readableSize, w.size)) << w.path;
        if (w.path != d.stream) continue;
        const std::string original = dataOf(w.path);
        ASSERT_GE(w.data.size(), std::min(d.readable, original.size())) << w.path;
        EXPECT_EQ(w.data.substr(0, std::min(d.readable, original.size())),
                  original.substr(0, std::min(d.readable, original.size())));
        if (d.readable < original.size()) {
            EXPECT_EQ(w.data.size(), d.readable);
            EXPECT_NE(w.problem, "");
        }
    }
}

// A case's name as a test name: "fat-chain-loops" becomes fat_chain_loops.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(CompoundFile, DamagedFile, testing::ValuesIn(damages()), caseName<Damage>);

// The integrity check reports each damage of the table that leaves the file open, with the
// reader's own words.
TEST(CompoundFile, IntegrityCheckReportsEveryDamageThatLeavesTheFileOpen) {
    for (const Damage& d : damages()) {
        if (d.openResult != cfb::kOk) continue;  // nothing to check: the open fails (tested above)
        std::string bytes = baseFile();
        d.patch(bytes, CfbLayout(baseFile()));
        auto file = openOrFail(bytes);
        ASSERT_TRUE(file) << d.name;
        const cfb::IntegrityReport report = cfb::checkIntegrity(*file);
        EXPECT_FALSE(report.clean()) << d.name;
        std::string everything;
        for (const std::string& p : report.fileProblems) everything += p + "\n";
        for (const cfb::ElementCheck& e : report.elements) everything += e.problem + "\n";
        EXPECT_NE(everything.find(d.message), std::string::npos) << d.name << ": " << everything;
    }
}

// ---- Inconsistencies that hide nothing: notes ----

struct Inconsistency {
    const char* name;
    std::function<void(std::string&, const CfbLayout&)> patch;
    const char* note;                      // part of the one note the file gets
    std::vector<std::string> listed = {};  // the expected walk's paths; empty: the base file's
};

std::vector<Inconsistency> inconsistencies() {
    using L = const CfbLayout&;
    // "zeros" named by its first units and a length field.
    auto rename = [](std::string& b, L l, std::u16string units, std::uint16_t length) {
        const std::size_t at = l.entry("zeros");
        for (std::size_t i = 0; i < 32; ++i) putLe16(b, at + 2 * i, i < units.size() ? units[i] : 0);
        putLe16(b, at + 64, length);
    };
    const std::vector<std::string> withE = {"big", "other", "small", "Store", "Store/inner", "e"};
    return {
        {"name-length-ffff", [](std::string& b, L l) { putLe16(b, l.entry("other") + 64, 0xFFFF); },
         "(\"other\"): its name length field says 65535 bytes, where the name takes 12"},
        {"name-length-odd", [](std::string& b, L l) { putLe16(b, l.entry("other") + 64, 11); },
         "(\"other\"): its name length field says 11 bytes, where the name takes 12"},
        {"name-length-zero", [](std::string& b, L l) { putLe16(b, l.entry("other") + 64, 0); },
         "(\"other\"): its name length field says 0 bytes, where the name takes 12"},
        // The name ends at its first NUL whatever the length field counts, and the length field
        // never cuts a name short.
        {"characters-after-a-nul", [=](std::string& b, L l) { rename(b, l, u"e\0x", 8); },
         "(\"e\"): its name length field says 8 bytes, where the name takes 4", withE},
        {"length-field-shorter-than-the-name", [=](std::string& b, L l) { rename(b, l, u"zeros", 4); },
         "(\"zeros\"): its name length field says 4 bytes, where the name takes 12"},
        {"name-of-32-units",
         [=](std::string& b, L l) { rename(b, l, std::u16string(32, u'n'), 64); },
         "its name field holds no NUL; the name ends after 31 characters, before the field's last",
         {"big", "other", "small", "Store", "Store/inner", std::string(31, 'n')}},
        {"difat-loops-after-the-sectors-it-needs",
         [](std::string& b, L) {
             const std::uint32_t extra = static_cast<std::uint32_t>(b.size() / 512 - 1);
             std::string sector(512, '\0');
             putLe32(sector, 508, extra);
             b += sector;
             putLe32(b, 68, extra);
             putLe32(b, 72, 0x10000);
         },
         "the DIFAT chain goes on after the 0 sectors it needs and loops"},
        {"difat-goes-on-outside-the-file", [](std::string& b, L) { putLe32(b, 68, 0x100000); },
         "the DIFAT chain goes on after the 0 sectors it needs, to sector 0x00100000 outside the file; the header "
         "counts 0"},
        {"difat-count-beyond-its-chain", [](std::string& b, L) { putLe32(b, 72, 0x10000); },
         "the header counts 65536 DIFAT sectors where the DIFAT chain holds 0"},
    };
}

void PrintTo(const Inconsistency& d, std::ostream* os) { *os << d.name; }

class InconsistentFile : public testing::TestWithParam<Inconsistency> {};

TEST_P(InconsistentFile, IsANoteAndEveryStreamReadsWhole) {
    const Inconsistency& d = GetParam();
    std::string bytes = baseFile();
    d.patch(bytes, CfbLayout(baseFile()));
    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->problems().empty()) << file->problems().front();
    ASSERT_EQ(file->notes().size(), 1u) << (file->notes().empty() ? "" : file->notes()[1]);
    EXPECT_NE(file->notes()[0].find(d.note), std::string::npos) << file->notes()[0];
    std::vector<std::string> listingProblems;
    const std::vector<WalkedElement> walk = walkCompoundFile(*file, &listingProblems);
    EXPECT_TRUE(listingProblems.empty());
    const std::vector<std::string> all = {"big", "other", "small", "Store", "Store/inner", "zeros"};
    EXPECT_EQ(pathsOf(walk), d.listed.empty() ? all : d.listed);
    for (const WalkedElement& w : walk) {
        if (w.type != cfb::kTypeStream) continue;
        EXPECT_EQ(w.data.size(), w.size) << w.path;
        EXPECT_EQ(w.problem, "") << w.path;
    }
    EXPECT_TRUE(cfb::checkIntegrity(*file).clean());
}

INSTANTIATE_TEST_SUITE_P(CompoundFile, InconsistentFile, testing::ValuesIn(inconsistencies()), caseName<Inconsistency>);

// A file whose every entry disagrees with its name length field gets a few notes and a count.
TEST(CompoundFile, NameLengthNotesAreBounded) {
    std::vector<CfbElement> elements;
    for (int i = 0; i < 20; ++i) elements.push_back({{"s" + std::to_string(i)}, false, "x"});
    std::string bytes = buildCompoundFile(elements, 3);
    const CfbLayout l(bytes);
    for (int i = 0; i < 20; ++i) putLe16(bytes, l.entry("s" + std::to_string(i)) + 64, 0xFFFF);
    auto file = openOrFail(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->notes().size(), 17u);
    EXPECT_EQ(file->notes().back(), "4 more directory entries have a name length field that disagrees with the name");
    EXPECT_TRUE(file->problems().empty());
}

// The DIFAT needs a file with more than one DIFAT sector (over 15 MB) for its damage to matter.
TEST(CompoundFile, DamagedDifatKeepsTheFatSectorsBeforeTheDamage) {
    const std::string huge = pattern(16500000, 12);
    const std::string intact = buildCompoundFile({{{"huge"}, false, huge}}, 3);
    const std::uint32_t firstDifat = getLe32(intact, 68);
    struct Case {
        const char* name;
        std::uint32_t next;
        const char* problem;
    };
    const Case cases[] = {
        {"loops", firstDifat, "the DIFAT chain loops"},
        {"points outside the file", 0x7FFFFFF0, "the DIFAT points to sector 0x7FFFFFF0 outside the file"},
        {"ends early", 0xFFFFFFFE, "the DIFAT lists 236 of the"},
    };
    for (const Case& c : cases) {
        std::string bytes = intact;
        putLe32(bytes, (firstDifat + 1) * 512 + 508, c.next);
        auto file = openOrFail(bytes);
        ASSERT_TRUE(file);
        ASSERT_FALSE(file->problems().empty()) << c.name;
        EXPECT_NE(file->problems().front().find(c.problem), std::string::npos) << file->problems().front();
        auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "huge"));
        // 236 FAT sectors describe 236 * 128 sectors; the stream starts after the FAT, DIFAT and
        // directory sectors, and stops where the lost FAT sectors begin.
        EXPECT_LT(reader->readableSize(), huge.size()) << c.name;
        EXPECT_GT(reader->readableSize(), 14000000u) << c.name;
        std::string data(reader->readableSize(), '\0');
        ASSERT_EQ(reader->read(data.data(), data.size()), data.size());
        EXPECT_EQ(data, huge.substr(0, data.size())) << c.name;
        EXPECT_NE(reader->problem().find("(a free sector)"), std::string::npos) << reader->problem();
    }
}

// An inconsistency of the allocation tables that no listed chain runs into is a note, not a
// problem; the same one in a file whose streams need the lost part stays a problem.
TEST(CompoundFile, TableDamageThatHidesNothingIsANote) {
    const std::string big = pattern(5000, 41);
    struct Case {
        const char* name;
        std::vector<CfbElement> elements;
        bool note;
    };
    const Case cases[] = {
        {"no stream in the mini stream", {{{"big"}, false, big}}, true},
        {"a stream in the mini stream", {{{"big"}, false, big}, {{"S", "small"}, false, "s"}}, false},
    };
    for (const Case& c : cases) {
        std::string bytes = buildCompoundFile(c.elements, 3);
        // header offset 60: first mini FAT sector; 64: number of mini FAT sectors
        putLe32(bytes, 60, 0xFFFFFFFE);
        putLe32(bytes, 64, 1);
        auto file = openOrFail(bytes);
        ASSERT_TRUE(file);
        const std::vector<std::string>& damage = c.note ? file->notes() : file->problems();
        const std::vector<std::string>& other = c.note ? file->problems() : file->notes();
        ASSERT_EQ(damage.size(), 1u) << c.name;
        EXPECT_EQ(damage[0],
                  "the mini allocation table is incomplete: its mini allocation table chain ends after 0 of 1 "
                  "sectors")
            << c.name;
        EXPECT_TRUE(other.empty()) << c.name;
        auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "big"));
        std::string data(big.size(), '\0');
        EXPECT_EQ(reader->read(data.data(), data.size()), big.size()) << c.name;
        EXPECT_TRUE(data == big) << c.name;
    }
}

// The bytes before a cut at the end of the file are read; the stream says where it stopped.
TEST(CompoundFile, TruncatedFileReadsUpToTheCut) {
    const std::string big = pattern(20000, 13);
    for (std::uint16_t version : {3, 4}) {
        // The writer puts big streams last, so a cut lands in their data.
        const std::string intact = buildCompoundFile({{{"big"}, false, big}, {{"small"}, false, "s"}}, version);
        for (std::size_t cut : {std::size_t{1000}, std::size_t{5000}}) {
            std::string bytes = intact.substr(0, intact.size() - cut);
            auto file = openOrFail(bytes);
            ASSERT_TRUE(file);
            auto reader = file->openStream(*file->findChild(CompoundFile::kRootId, "big"));
            std::string data(big.size(), '\0');
            data.resize(reader->read(data.data(), data.size()));
            const std::size_t bigStart = CfbLayout(intact).sectorOffset(startOf(CfbLayout(intact), "big"));
            EXPECT_EQ(data.size(), bytes.size() - bigStart) << version << " " << cut;
            EXPECT_EQ(data, big.substr(0, data.size()));
            // A cut inside a sector ends the read there; a cut at a sector's start leaves the
            // chain pointing to sectors that are no longer in the file.
            EXPECT_TRUE(reader->problem().find("the file ends") != std::string::npos ||
                        reader->problem().find("outside the file") != std::string::npos)
                << reader->problem();
        }
    }
}

// ---- Failing reads ----

// Bytes in memory that cannot be read from `failFrom` on, as a bad block of a disk.
class FailingSource : public cfb::ByteSource {
public:
    FailingSource(std::string data, std::uint64_t failFrom) : data_(std::move(data)), failFrom_(failFrom) {}
    std::uint64_t size() const override { return data_.size(); }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const override {
        std::uint64_t end = std::min<std::uint64_t>({offset + n, data_.size(), failFrom_});
        std::size_t got = offset < end ? static_cast<std::size_t>(end - offset) : 0;
        if (got) std::memcpy(buffer, data_.data() + offset, got);
        if (offset + n > failFrom_ && failFrom_ < data_.size() && error) *error = "Input/output error";
        return got;
    }

private:
    std::string data_;
    std::uint64_t failFrom_;
};

TEST(CompoundFile, ReadFailuresNameTheSystemsReason) {
    const std::string big = pattern(5000, 31);
    const std::string bytes = buildCompoundFile({{{"big"}, false, big}, {{"small"}, false, "s"}}, 3);
    const CfbLayout l(bytes);
    const std::size_t bigAt = l.sectorOffset(startOf(l, "big"));
    const std::size_t dirAt = l.sectorOffset(getLe32(bytes, 48));

    cfb::HResult hr = 1234;
    std::string error;
    // Inside the header: the open fails.
    auto file = CompoundFile::open(std::make_unique<FailingSource>(bytes, 100), "bad.db", &hr, &error);
    EXPECT_FALSE(file);
    EXPECT_EQ(hr, cfb::kReadFault);
    EXPECT_EQ(error, "bad.db: Input/output error");

    // Inside the directory after the root entry: the rest of the directory is missing.
    file = CompoundFile::open(std::make_unique<FailingSource>(bytes, dirAt + 133), "bad.db", &hr, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_FALSE(file->problems().empty());
    EXPECT_NE(file->problems().front().find("directory sector 0x"), std::string::npos);
    EXPECT_NE(file->problems().front().find("cannot be read: Input/output error"), std::string::npos)
        << file->problems().front();
    EXPECT_NE(file->listingProblem(CompoundFile::kRootId), "");

    // Inside a stream's third sector: the bytes before the bad block are read.
    file = CompoundFile::open(std::make_unique<FailingSource>(bytes, bigAt + 1034), "bad.db", &hr, &error);
    ASSERT_TRUE(file) << error;
    std::vector<std::string> problems;
    std::vector<WalkedElement> walk = walkCompoundFile(*file, &problems);
    ASSERT_EQ(pathsOf(walk), (std::vector<std::string>{"big", "small"}));
    EXPECT_EQ(walk[0].data, big.substr(0, 1034));
    EXPECT_EQ(walk[0].problem, "the file cannot be read: Input/output error");
    EXPECT_EQ(walk[1].data, "s");
}

// ---- Files that claim far more than they hold ----

// Each claim is made in a file of a few kilobytes. Whatever it claims, opening, walking and
// reading stay within the file's real size: no exception, no stream readable beyond the file.
TEST(CompoundFile, HugeClaimsCostOnlyWhatTheFileHolds) {
    struct Claim {
        const char* name;
        std::uint16_t version;
        std::function<void(std::string&, const CfbLayout&)> patch;
    };
    const std::uint64_t kTerabyte = 1ull << 40;
    auto putLe64 = [](std::string& b, std::size_t off, std::uint64_t v) {
        putLe32(b, off, static_cast<std::uint32_t>(v));
        putLe32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
    };
    std::vector<Claim> claims;
    for (std::uint16_t v : {3, 4}) {
        using L = const CfbLayout&;
        claims.push_back({"FAT sector count", v, [](std::string& b, L) { putLe32(b, 44, 0xFFFFFFFF); }});
        claims.push_back({"DIFAT sector count", v, [](std::string& b, L) {
                              putLe32(b, 44, 0xFFFFFFFF);
                              putLe32(b, 68, 0);
                              putLe32(b, 72, 0xFFFFFFFF);
                          }});
        claims.push_back({"mini FAT sector count", v, [](std::string& b, L) { putLe32(b, 64, 0xFFFFFFFF); }});
        claims.push_back({"directory sector count", v, [](std::string& b, L) { putLe32(b, 40, 0xFFFFFFFF); }});
        claims.push_back({"stream size", v, [=](std::string& b, L l) {
                              putLe64(b, l.entry("big") + kEntrySize, v == 3 ? 0xFFFFFFFF : kTerabyte);
                          }});
        claims.push_back(
            {"largest stream size", v, [=](std::string& b, L l) { putLe64(b, l.entry("big") + kEntrySize, ~0ull); }});
        claims.push_back(
            {"mini stream size", v, [=](std::string& b, L l) { putLe64(b, l.entry("small") + kEntrySize, 4095); }});
        claims.push_back({"root size", v, [=](std::string& b, L l) {
                              putLe64(b, l.entryById(0) + kEntrySize, v == 3 ? 0xFFFFFFFF : kTerabyte);
                          }});
        claims.push_back({"every size", v, [=](std::string& b, L l) {
                              for (const char* n : {"big", "small", "Store", "inner"})
                                  putLe64(b, l.entry(n) + kEntrySize, ~0ull);
                              putLe64(b, l.entryById(0) + kEntrySize, ~0ull);
                              putLe32(b, 44, 0xFFFFFFFF);
                              putLe32(b, 64, 0xFFFFFFFF);
                          }});
    }
    for (const Claim& c : claims) {
        std::string bytes = buildCompoundFile({{{"big"}, false, pattern(5000, 1)},
                                               {{"small"}, false, pattern(100, 2)},
                                               {{"Store", "inner"}, false, pattern(50, 3)}},
                                              c.version);
        std::string intact = bytes;
        c.patch(bytes, CfbLayout(intact));
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.version));
        cfb::HResult hr = 1234;
        std::string error;
        auto file = CompoundFile::openBytes(bytes, "claims.db", &hr, &error);
        ASSERT_TRUE(file) << error;
        const std::vector<WalkedElement> walk = walkCompoundFile(*file, nullptr, 1 << 20);
        EXPECT_EQ(pathsOf(walk), (std::vector<std::string>{"big", "small", "Store", "Store/inner"}));
        for (const WalkedElement& w : walk) {
            EXPECT_LE(w.readableSize, bytes.size()) << w.path;
            EXPECT_LE(w.data.size(), bytes.size()) << w.path;
        }
    }
}

}  // namespace
}  // namespace varnel::test
