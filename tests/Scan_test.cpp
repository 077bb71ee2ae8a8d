// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of finding OICQ user folders among the files a walk meets, and the walk over a folder.
#include "source/Scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/Fixtures.h"

namespace varnel::source {
namespace {

// A folder as "partition path: name size allocated|deleted; ..." for comparing whole results.
std::string describe(const std::vector<UserFolder>& folders) {
    std::string text;
    for (const UserFolder& f : folders) {
        text += std::to_string(f.partition) + " " + f.path + ":";
        for (const FoundDatabase& d : f.databases)
            text += " " + d.name + " " + std::to_string(d.size) + (d.allocated ? " allocated" : " deleted");
        text += "\n";
    }
    return text;
}

// A file as a walk meets it (what openFile alone fills stays empty).
InnerFile walked(int partition, std::string path, std::uint64_t size, bool allocated = true, std::uint64_t inode = 0) {
    InnerFile file;
    file.partition = partition;
    file.path = std::move(path);
    file.size = size;
    file.allocated = allocated;
    file.inode = inode;
    return file;
}

struct GatherCase {
    const char* name;
    std::vector<InnerFile> files;
    std::string expected;
};

class Gathering : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gathering, KeepsTheUserFolders) {
    UserFolderGatherer gatherer;
    for (const InnerFile& file : GetParam().files) gatherer.add(file);
    EXPECT_EQ(describe(gatherer.folders()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    UserFolders, Gathering,
    ::testing::Values(GatherCase{"DatabasesInTheirOrder",
                                 {walked(0, "/OICQ/1/friends.v30", 3), walked(0, "/OICQ/1/msg.db", 2),
                                  walked(0, "/OICQ/1/user.db", 1)},
                                 "0 /OICQ/1: user.db 1 allocated msg.db 2 allocated friends.v30 3 allocated\n"},
                      // msg.db alone makes no user folder; other files are no databases.
                      GatherCase{"MsgDbAloneIsNoUserFolder",
                                 {walked(0, "/a/msg.db", 2), walked(0, "/a/user.dbx", 1),
                                  walked(0, "/a/user.db.bak", 1), walked(0, "/b/notes.txt", 9)},
                                 ""},
                      GatherCase{"CaseOfNamesIgnored",
                                 {walked(0, "/A/USER.DB", 5), walked(0, "/B/Friends.V30", 6)},
                                 "0 /A: USER.DB 5 allocated\n0 /B: Friends.V30 6 allocated\n"},
                      // FAT loses a deleted short name's first byte; only a deleted name may stand for it.
                      GatherCase{"DeletedFatNamesWithTheirFirstByteLost",
                                 {walked(0, "/u/_SER.DB", 7, false), walked(0, "/v/_ser.db", 7, true),
                                  walked(0, "/w/_RIENDS.V30", 8, false)},
                                 "0 /u: _SER.DB 7 deleted\n0 /w: _RIENDS.V30 8 deleted\n"},
                      GatherCase{"AllocatedBeforeDeletedOfOneName",
                                 {walked(0, "/u/user.db", 7, false, 40), walked(0, "/u/user.db", 9, true, 41)},
                                 "0 /u: user.db 9 allocated user.db 7 deleted\n"},
                      GatherCase{"PartitionsKeptApart",
                                 {walked(2, "/OICQ/1/user.db", 1), walked(1, "/OICQ/1/user.db", 1)},
                                 "1 /OICQ/1: user.db 1 allocated\n2 /OICQ/1: user.db 1 allocated\n"},
                      GatherCase{"AtTheRoot", {walked(0, "/user.db", 4)}, "0 /: user.db 4 allocated\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WalkFolder, GivesPathsFromTheFolderAndSizes) {
    test::TempDir dir;
    ::mkdir((dir / "Program Files").c_str(), 0700);
    ::mkdir((dir / "Program Files/12345").c_str(), 0700);
    test::writeFile(dir / "Program Files/12345/user.db", "12345");
    test::writeFile(dir / "top", "ab");
    // A link is not followed: it would lead out of the folder or round in a loop.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "Program Files/loop").c_str()), 0);
    std::vector<std::string> seen;
    std::string error;
    std::uint64_t lastCount = 0;
    EXPECT_TRUE(walkFolder(
        dir.path(), [&seen](const InnerFile& f) { seen.push_back(f.path + " " + std::to_string(f.size)); },
        [&lastCount](std::uint64_t n) { lastCount = n; }, &error))
        << error;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/Program Files/12345/user.db 5", "/top 2"}));
    EXPECT_GE(lastCount, 4u);
}

TEST(WalkFolder, MissingFolderSaysWhy) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(walkFolder(
        dir / "absent", [](const InnerFile&) {}, {}, &error));
    EXPECT_NE(error.find(dir / "absent"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace varnel::source
