// SPDX-License-Identifier: GPL-3.0-or-later
// The walk that finds the friend stream: order, matching, the last match, and damaged databases.
#include "friends/FindFriendStream.h"

#include <gtest/gtest.h>

#include "support/Fixtures.h"

namespace varnel {
namespace {

using test::Element;

TEST(FindFriendStream, NameMatch) {
    struct Case {
        std::string name;
        bool match;
    };
    const Case cases[] = {
        {"friends.v2k", true},   {"FRIENDS.V2K", true},   {"Friends.V2k", true},
        {"friends.v2k ", false}, {" friends.v2k", false}, {"friends.v2", false},
        {"friends_v2k", false},  {"friends.v30", false},  {"", false},
        {"ｆriends.v2k", false}, {"friends.v2ｋ", false},
    };
    // Matching ignores case only for ASCII letters: a full-width letter in either place fails, and
    // a trailing NUL makes a twelve-byte name that does not match.
    for (const Case& c : cases) EXPECT_EQ(isFriendStreamName(c.name), c.match) << c.name;
    EXPECT_FALSE(isFriendStreamName(std::string("friends.v2k\0", 12)));
}

// In the format's listing order a shorter name comes first; names of one length go by their
// upper-cased characters. "friends.v2k" has 11 characters.
const std::string kUntouched = "left over";  // the walk writes the data only at a match

// Each element path names its storages before the last slash, so "A/B/x" is stream x inside
// storage B inside storage A; found is what the walk should leave in the output string.
struct WalkCase {
    const char* what;
    std::vector<Element> elements;
    std::string found;
};

// ZZZZZZZZZZZZ has twelve characters, so by the listing rule it sorts after the eleven-character
// stream name, while one- and two-letter storages sort before it. A match ends its own level, and
// the last data written wins.
std::vector<WalkCase> walkCases() {
    return {
        {"only at the top", {{"friends.v2k", "top"}, {"other", "x"}}, "top"},
        {"nothing to find", {{"friends.v2", "x"}, {"S/friends.v2", "y"}}, kUntouched},
        {"a match at the top before a storage ends the top level: the storage is not walked",
         {{"friends.v2k", "top"}, {"ZZZZZZZZZZZZ/friends.v2k", "later"}},
         "top"},
        {"a storage before the match at the top is walked first",
         {{"S/friends.v2k", "inner"}, {"friends.v2k", "top"}},
         "top"},
        {"matches in two storages: the later one wins", {{"A/friends.v2k", "a"}, {"B/friends.v2k", "b"}}, "b"},
        {"nested storages are walked depth first",
         {{"A/B/C/friends.v2k", "deep"}, {"AA/friends.v2k", "after"}, {"A/Z/x", "-"}},
         "after"},
        {"a deeper match after a shallower one in an earlier storage",
         {{"A/friends.v2k", "a"}, {"B/C/friends.v2k", "bc"}},
         "bc"},
        {"a match ends only its own level: the rest of that level is skipped, the levels above go on",
         {{"A/friends.v2k", "a"}, {"A/ZZZZZZZZZZZZ/friends.v2k", "skipped"}, {"B/none", "-"}},
         "a"},
        {"capitals", {{"FRIENDS.V2K", "caps"}}, "caps"},
        {"mixed case in a storage", {{"S/Friends.V2K", "mixed"}}, "mixed"},
        {"a trailing blank is another name", {{"friends.v2k ", "blank"}}, kUntouched},
        {"a trailing blank beside the real one", {{"friends.v2k ", "blank"}, {"S/friends.v2k", "real"}}, "real"},
        {"an empty stream", {{"friends.v2k", ""}}, ""},
        {"a stream in the big-sector area", {{"S/friends.v2k", std::string(5000, 'q')}}, std::string(5000, 'q')},
        {"bytes kept exactly, NUL included", {{"friends.v2k", std::string("a\0b\xff", 4)}}, std::string("a\0b\xff", 4)},
    };
}

TEST(FindFriendStream, WalkOrder) {
    // Each case gets a fresh folder and compound file, so nothing carries over between cases.
    for (const WalkCase& c : walkCases()) {
        test::TempDir dir;
        test::makeCompoundFile(dir / "user.db", c.elements, dir / "tree");
        // Seeded with kUntouched so a case that finds nothing proves the walk never wrote to it.
        std::string found = kUntouched;
        FriendStreamProblems problems;
        FindFriendStream(dir / "user.db", found, problems);
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_TRUE(problems.walk.empty()) << c.what << ": " << (problems.walk.empty() ? "" : problems.walk[0]);
        EXPECT_EQ(problems.read, "") << c.what;
    }
}

// Plain text cannot be read as a compound file, so the opening fails and gives one walk problem
// that names the path.
TEST(FindFriendStream, FileThatIsNotACompoundFile) {
    test::TempDir dir;
    test::writeFile(dir / "user.db", "this is plain text, not a compound file at all");
    std::string found;
    FriendStreamProblems problems;
    FindFriendStream(dir / "user.db", found, problems);
    ASSERT_EQ(problems.walk.size(), 1u);
    EXPECT_NE(problems.walk[0].find(dir / "user.db"), std::string::npos) << problems.walk[0];
    EXPECT_EQ(found, "");
}

TEST(FindFriendStream, MissingFile) {
    test::TempDir dir;
    std::string found;
    FriendStreamProblems problems;
    FindFriendStream(dir / "user.db", found, problems);
    ASSERT_EQ(problems.walk.size(), 1u);
    EXPECT_NE(problems.walk[0].find(dir / "user.db"), std::string::npos) << problems.walk[0];
}

// The damage is only in A's listing; the one walk problem names both the file and A, and nothing
// is found because the match sat under A.
TEST(FindFriendStream, DamagedListingIsReported) {
    test::TempDir dir;
    test::makeCompoundFile(dir / "user.db", {{"A/friends.v2k", "a"}, {"B/x", "-"}}, dir / "tree");
    std::string bytes = test::readFile(dir / "user.db");
    std::size_t a = test::findDirEntry(bytes, "A");
    ASSERT_NE(a, std::string::npos);
    // Offset 76 of a 128-byte directory entry holds its child entry number in the compound file
    // format.
    test::putLe32(bytes, a + 76, 0x00FFFFF0);  // A's child: an entry far outside the directory
    test::writeFile(dir / "user.db", bytes);

    std::string found;
    FriendStreamProblems problems;
    FindFriendStream(dir / "user.db", found, problems);
    ASSERT_EQ(problems.walk.size(), 1u);
    EXPECT_NE(problems.walk[0].find(dir / "user.db"), std::string::npos) << problems.walk[0];
    EXPECT_NE(problems.walk[0].find("A"), std::string::npos) << problems.walk[0];
    EXPECT_EQ(found, "");
}

// At 5000 bytes the stream lies outside the small-stream area, so it is read through the file's
// ordinary sector chain.
TEST(FindFriendStream, ShortReadKeepsWhatCameAndSaysWhy) {
    test::TempDir dir;
    const std::string data(5000, 'f');
    test::makeCompoundFile(dir / "user.db", {{"S/friends.v2k", data}}, dir / "tree");
    std::string bytes = test::readFile(dir / "user.db");
    std::size_t e = test::findDirEntry(bytes, "friends.v2k");
    ASSERT_NE(e, std::string::npos);
    // Offset 120 of the entry holds the stream size.
    test::putLe32(bytes, e + 120, 9000);  // claims more than its chain of sectors holds
    test::writeFile(dir / "user.db", bytes);

    std::string found;
    FriendStreamProblems problems;
    FindFriendStream(dir / "user.db", found, problems);
    // A short read is not a walk problem; it is reported apart in problems.read, under the
    // stream's name.
    EXPECT_TRUE(problems.walk.empty());
    EXPECT_NE(problems.read.find("friends.v2k"), std::string::npos) << problems.read;
    // What came is kept: all 5000 real bytes, perhaps followed by the rest of the last sector, but
    // never the full claimed 9000.
    ASSERT_GE(found.size(), data.size());
    EXPECT_LT(found.size(), 9000u);
    EXPECT_EQ(found.substr(0, data.size()), data);
}

// A's stream is cut short, then B's whole match overwrites found and leaves problems.read empty
// again.
TEST(FindFriendStream, LaterWholeMatchClearsAnEarlierShortRead) {
    test::TempDir dir;
    test::makeCompoundFile(dir / "user.db", {{"A/friends.v2k", std::string(5000, 'a')}, {"B/friends.v2k", "b"}},
                           dir / "tree");
    std::string bytes = test::readFile(dir / "user.db");
    // A's stream: the entry of that name whose size is 5000 (others are hidden from the search).
    std::string search = bytes;
    std::size_t e = std::string::npos;
    for (;;) {
        e = test::findDirEntry(search, "friends.v2k");
        // If no entry has size 5000, the loop stops here instead of spinning.
        ASSERT_NE(e, std::string::npos);
        if (test::getLe32(bytes, e + 120) == 5000) break;
        search[e] = 'X';
    }
    test::putLe32(bytes, e + 120, 9000);
    test::writeFile(dir / "user.db", bytes);

    std::string found;
    FriendStreamProblems problems;
    FindFriendStream(dir / "user.db", found, problems);
    EXPECT_EQ(found, "b");
    EXPECT_EQ(problems.read, "");
    EXPECT_TRUE(problems.walk.empty());
}

}  // namespace
}  // namespace varnel
