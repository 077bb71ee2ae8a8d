// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli friends: the list as the window saves it, its messages and exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/Cli.h"
#include "common/Text.h"
#include "friends/FriendData.h"
#include "friends/ReadFriends.h"
#include "support/Fixtures.h"
#include "support/FriendRecords.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

using test::friendData;
using test::friendRecord;
using test::groupRecord;

using test::CliRun;
using test::runCli;

const std::string kGroup = "\xba\xc3\xd3\xd1";   // 好友
const std::string kName = "\xd5\xc5\xc8\xfd";    // 张三
const std::string kRemark = "\xcd\xac\xd1\xa7";  // 同学
const std::string kData =
    friendData({groupRecord(kGroup), friendRecord(kName, 12, kRemark, 1500), friendRecord("lee", 255, "", 1500)});

TEST(FriendsCommand, WritesTheSavedListOfTheDatabase) {
    test::TempDir dir;
    // The friend stream is stored under 12345/friends.v2k inside user.db, built from the files
    // placed in dir/tree.
    test::makeCompoundFile(dir / "user.db", {{"12345/friends.v2k", kData}}, dir / "tree");
    // The expected entries come from the library's own parser, given the same 1500 the records
    // were built with, so the command's output is compared with savedListBytes of them and not
    // with fixed bytes.
    const std::vector<std::string> entries = parseFriendData(kData, 1500).entries;

    CliRun r = runCli({"friends", dir.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, savedListBytes(entries));
    // Standard error names the database file, not the directory given. The count is 2 for three
    // records, so the group record is not counted as a friend.
    EXPECT_EQ(r.err, "varnel-cli: " + (dir / "user.db") + ": 2 friends\n");

    // The list goes outside the OICQ directory: nothing is written into it.
    test::TempDir out;
    // The directory may end in a slash. The output path lies in another temporary directory.
    r = runCli({"friends", dir.path() + "/", "--output", out / "list.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    // With --output nothing goes to standard output; the file holds exactly the bytes standard
    // output held before.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::readFile(out / "list.TXT"), savedListBytes(entries));

    // With --utf8 the list is text lines. The group line has no brackets, each friend's remark is
    // in brackets, and an empty remark gives "[]".
    r = runCli({"friends", "--utf8", dir.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0 好友        \n5 张三              [同学]\n86 lee               []\n");
}

TEST(FriendsCommand, ReadsTheFlatFile) {
    test::TempDir dir;
    // Without a database, a flat friends.v30 in the directory is read; 1230 is passed both to the
    // records and to the parser.
    const std::string flat = friendData({friendRecord("a", 0, "", 1230), friendRecord("b", 3, "", 1230)});
    test::writeFile(dir / "friends.v30", flat);
    CliRun r = runCli({"friends", dir.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, savedListBytes(parseFriendData(flat, 1230).entries));
    EXPECT_EQ(r.err, "varnel-cli: " + (dir / "friends.v30") + ": 2 friends\n");
}

TEST(FriendsCommand, EmptyListGivesNoBytes) {
    test::TempDir dir;
    // An eight-byte file holds no records: the run still succeeds, writes an empty list file and
    // reports 0 friends.
    test::writeFile(dir / "friends.v30", "8 bytes!");
    test::TempDir out;
    CliRun r = runCli({"friends", dir.path(), "-o", out / "list.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::readFile(out / "list.TXT"), "");
    EXPECT_EQ(r.err, "varnel-cli: " + (dir / "friends.v30") + ": 0 friends\n");
}

// A database damaged beside an intact friend stream: the list on standard output, the damage on
// standard error, exit 1.
TEST(FriendsCommand, DamageElsewhereWritesTheListAndExitsOne) {
    test::TempDir dir;
    // A second stream under Loop gives a directory entry that can be damaged apart from the friend
    // stream.
    test::makeCompoundFile(dir / "user.db", {{"12345/friends.v2k", kData}, {"Loop/x", "-"}}, dir / "tree");
    std::string bytes = test::readFile(dir / "user.db");
    const std::size_t loop = test::findDirEntry(bytes, "Loop");
    ASSERT_NE(loop, std::string::npos);
    // Only the Loop entry is overwritten, so the friend stream still reads in full.
    test::putLe32(bytes, loop + 76, 0x00FFFFF0);
    test::writeFile(dir / "user.db", bytes);
    CliRun r = runCli({"friends", dir.path()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, savedListBytes(parseFriendData(kData, 1500).entries));
    // The count line comes first and is followed at once by the damaged-database message.
    EXPECT_NE(r.err.find("varnel-cli: " + dir / "user.db" + ": 2 friends\nvarnel-cli: " + kMsgDamagedDatabase),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir / "user.db"), std::string::npos) << r.err;
}

TEST(FriendsCommand, Failures) {
    test::TempDir dir;
    test::makeDirs(dir / "bad");
    test::writeFile(dir / "bad/user.db", "not a compound file");
    test::makeDirs(dir / "good");
    test::writeFile(dir / "good/friends.v30", kData);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string errStart;  // the whole of stderr starts so and is one line
        std::string errHas;
    };
    // Exit 2 is for usage errors (an empty or missing directory, an unknown option); exit 1 is for
    // files that cannot be read or written.
    const Case cases[] = {
        {{"friends", ""}, 2, "varnel-cli: friends: an OICQ directory name is empty", ""},
        {{"friends", dir / "missing"}, 1, "varnel-cli: " + (dir / "missing") + ": no friend file found", ""},
        {{"friends", dir / "bad"}, 1, "varnel-cli: ", dir / "bad/user.db"},
        {{"friends", dir / "good", "--output", dir / "no/such/list.TXT"},
         1,
         "varnel-cli: Cannot create file " + (dir / "no/such/list.TXT"),
         "No such file or directory"},
        {{"friends"}, 2, "varnel-cli: ", "OICQ_DIR"},
        {{"friends", dir / "good", "--bogus"}, 2, "varnel-cli: ", ""},
    };
    for (const Case& c : cases) {
        CliRun r = runCli(c.args);
        // Each case is labelled by its second argument, or by the command when there is none.
        const std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
        EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        // rfind from position 0 returning 0 means standard error starts with errStart.
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << what << ": " << r.err;
        // An empty errHas is found in any string, so those cases check the start alone.
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << what << ": " << r.err;
        if (c.code == 1) {
            // For exit 1, the only newline is the last character, so the message is exactly one
            // line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
        }
    }
}

}  // namespace
}  // namespace varnel
