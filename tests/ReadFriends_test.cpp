// SPDX-License-Identifier: GPL-3.0-or-later
// The Read command's core: which source, which messages, and the saved-list file.
#include "friends/ReadFriends.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "common/Catalogue.h"
#include "common/Text.h"
#include "friends/FriendData.h"
#include "support/Fixtures.h"
#include "support/FriendRecords.h"

// posix_spawn below hands the test's own environment to the child program through this array.
extern char** environ;

namespace varnel {
namespace {

using Outcome = ReadFriendsResult::Outcome;
using test::friendData;
using test::friendRecord;
using test::groupRecord;

// A read as the window makes it: FoundFriendData takes the friend data when user.db was walked.
ReadFriendsResult readInto(const std::string& directory, std::string& found) {
    // found is overwritten only when r.friendData holds a value, so a caller's earlier data
    // survives a flat read. A database read replaces it, even with an empty string, as the later
    // tests show.
    ReadFriendsResult r = readFriendList(directory);
    if (r.friendData) found = *r.friendData;
    return r;
}

const std::string kFlatData = friendData({groupRecord("G"), friendRecord("flat", 3, "x", 1230)});
const std::string kStreamData = friendData({groupRecord("G"), friendRecord("stream", 6, "y", 1500)});

TEST(ReadFriends, Messages) {
    test::TempDir dir;
    std::string found = "kept";
    // An empty directory string gets its own message and leaves found as it was.
    ReadFriendsResult r = readInto("", found);
    EXPECT_EQ(r.outcome, Outcome::Message);
    EXPECT_EQ(r.text, "请输入 OICQ 目录！");
    EXPECT_EQ(found, "kept");

    // An empty folder and a missing one, each with and without a trailing slash, all give the same
    // no-friend-file message with no entries.
    for (const std::string& d : {dir.path(), dir.path() + "/", dir / "missing", dir / "missing/"}) {
        r = readInto(d, found);
        EXPECT_EQ(r.outcome, Outcome::Message) << d;
        EXPECT_EQ(r.text, "没有发现你的好友文件！") << d;
        EXPECT_TRUE(r.entries.empty());
    }
    // A folder of that name is not a file.
    test::makeDirs(dir / "friends.v30");
    // With both names present only as folders, neither source counts, so the no-friend-file
    // message comes back.
    test::makeDirs(dir / "user.db");
    r = readInto(dir.path(), found);
    EXPECT_EQ(r.text, "没有发现你的好友文件！");
}

TEST(ReadFriends, FlatSource) {
    test::TempDir dir;
    test::writeFile(dir / "friends.v30", kFlatData);
    ::chmod((dir / "friends.v30").c_str(), 0444);  // read-only files are read all the same
    // With or without the trailing slash, the source is joined to a single "dir/friends.v30", with
    // no doubled slash.
    for (const std::string& d : {dir.path(), dir.path() + "/"}) {
        std::string found = "kept";
        ReadFriendsResult r = readInto(d, found);
        ASSERT_EQ(r.outcome, Outcome::Listed) << r.text;
        EXPECT_EQ(r.source, dir / "friends.v30");
        EXPECT_EQ(r.entries, parseFriendData(kFlatData, 1230).entries);
        EXPECT_EQ(r.friendCount, 1);
        EXPECT_EQ(found, "kept");  // the database's data is not touched by a flat read
        EXPECT_FALSE(r.friendData.has_value());
    }
}

TEST(ReadFriends, FlatSourceWinsOverDatabase) {
    test::TempDir dir;
    test::writeFile(dir / "friends.v30", kFlatData);
    // The garbage user.db would make an open fail; the Listed outcome shows the flat file is taken
    // and the database is never opened.
    test::writeFile(dir / "user.db", "not a compound file: an open would fail");
    std::string found;
    ReadFriendsResult r = readInto(dir.path(), found);
    ASSERT_EQ(r.outcome, Outcome::Listed) << r.text;
    EXPECT_EQ(r.entries, parseFriendData(kFlatData, 1230).entries);
}

TEST(ReadFriends, FlatSourceThatCannotBeRead) {
    test::TempDir dir;
    // FileExists is true for a FIFO, so the flat source is chosen and its reading fails. The
    // outcome is Error with the path in the text, not a fall-back.
    ASSERT_EQ(::mkfifo((dir / "friends.v30").c_str(), 0600), 0);  // a file that is there but not readable as one
    std::string found;
    ReadFriendsResult r = readInto(dir.path(), found);
    EXPECT_EQ(r.outcome, Outcome::Error);
    EXPECT_NE(r.text.find(dir / "friends.v30"), std::string::npos) << r.text;
    EXPECT_TRUE(r.entries.empty());
}

TEST(ReadFriends, DatabaseSource) {
    test::TempDir dir;
    // The element name "10000/friends.v2k" puts the stream friends.v2k in a storage named 10000.
    test::makeCompoundFile(dir / "user.db", {{"10000/friends.v2k", kStreamData}}, dir / "tree");
    std::string found = "from an earlier read";
    ReadFriendsResult r = readInto(dir.path(), found);
    ASSERT_EQ(r.outcome, Outcome::Listed) << r.text;
    EXPECT_EQ(found, kStreamData);
    EXPECT_EQ(r.friendData, std::optional<std::string>(kStreamData));
    EXPECT_EQ(r.entries, parseFriendData(kStreamData, 1500).entries);
    EXPECT_EQ(r.friendCount, 1);
    EXPECT_EQ(r.warning, "");

    // A database without a friend stream right after one with it: the old data is gone.
    test::TempDir other;
    test::makeCompoundFile(other / "user.db", {{"10000/msg", "x"}}, other / "tree");
    // found still holds kStreamData here and comes back empty. So friendData carries an empty
    // string when the database has no friend stream, rather than no value.
    r = readInto(other.path(), found);
    ASSERT_EQ(r.outcome, Outcome::Listed) << r.text;
    EXPECT_EQ(found, "");
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.friendCount, 0);
}

TEST(ReadFriends, DatabaseThatCannotBeRead) {
    test::TempDir dir;
    test::writeFile(dir / "user.db", "plain text");
    std::string found = "old";
    ReadFriendsResult r = readInto(dir.path(), found);
    EXPECT_EQ(r.outcome, Outcome::Error);
    EXPECT_NE(r.text.find(dir / "user.db"), std::string::npos) << r.text;
    EXPECT_TRUE(r.entries.empty());
    // An unreadable database also clears found, so the window never keeps data from an earlier
    // database.
    EXPECT_EQ(found, "");
}

// A storage whose listing is damaged, beside or before the friend stream: the list found is
// shown with a warning that names the damage; without a friend stream only the damage is told.
TEST(ReadFriends, DatabaseDamagedElsewhereListsWhatWasFound) {
    struct Case {
        const char* name;
        std::vector<test::Element> elements;
        // A name from the elements above; the entry of that storage gets a corrupted child link.
        const char* damaged;  // the storage whose child link is broken
        bool listed;
    };
    const Case cases[] = {
        {"damage after the friend stream", {{"A/friends.v2k", kStreamData}, {"B/x", "-"}}, "B", true},
        {"damage before the friend stream", {{"A/x", "-"}, {"B/friends.v2k", kStreamData}}, "A", true},
        {"no friend stream", {{"A/x", "-"}, {"B/y", "-"}}, "B", false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::makeCompoundFile(dir / "user.db", c.elements, dir / "tree");
        std::string bytes = test::readFile(dir / "user.db");
        // findDirEntry gives the byte offset of the directory entry with that name, or npos.
        std::size_t b = test::findDirEntry(bytes, c.damaged);
        ASSERT_NE(b, std::string::npos);
        // Offset 76 of a compound-file directory entry is its child id. 0x00FFFFF0 is 16777200,
        // the number the warning must quote below.
        test::putLe32(bytes, b + 76, 0x00FFFFF0);
        test::writeFile(dir / "user.db", bytes);
        std::string found = "old";
        ReadFriendsResult r = readInto(dir.path(), found);
        if (c.listed) {
            ASSERT_EQ(r.outcome, Outcome::Listed) << c.name << ": " << r.text;
            EXPECT_EQ(found, kStreamData) << c.name;
            EXPECT_EQ(r.entries, parseFriendData(kStreamData, 1500).entries) << c.name;
            EXPECT_EQ(r.friendCount, 1) << c.name;
            // rfind at position 0 returning 0 means the warning starts with the translated
            // damaged-database message.
            EXPECT_EQ(r.warning.rfind(tr(kMsgDamagedDatabase), 0), 0u) << c.name << ": " << r.warning;
            EXPECT_NE(r.warning.find(dir / "user.db"), std::string::npos) << c.name << ": " << r.warning;
            EXPECT_NE(r.warning.find("directory entry 16777200"), std::string::npos) << c.name << ": " << r.warning;
        } else {
            // Without a friend stream there is nothing to list. The damage becomes an Error naming
            // the file, and found is cleared.
            EXPECT_EQ(r.outcome, Outcome::Error) << c.name;
            EXPECT_NE(r.text.find(dir / "user.db"), std::string::npos) << c.name << ": " << r.text;
            EXPECT_TRUE(r.entries.empty()) << c.name;
            EXPECT_EQ(found, "") << c.name;
        }
    }
}

TEST(ReadFriends, ShortFriendStreamIsListedWithAWarning) {
    test::TempDir dir;
    const std::string data =
        friendData({friendRecord("a", 0, "", 1500), friendRecord("b", 0, "", 1500), friendRecord("c", 0, "", 1500)});
    test::makeCompoundFile(dir / "user.db", {{"friends.v2k", data}}, dir / "tree");
    std::string bytes = test::readFile(dir / "user.db");
    std::size_t e = test::findDirEntry(bytes, "friends.v2k");
    ASSERT_NE(e, std::string::npos);
    // Offset 120 of the entry is the stream size. Raising it by 2000 past the bytes stored makes
    // the stream short, yet its three friends are still listed with a warning naming friends.v2k.
    test::putLe32(bytes, e + 120, static_cast<std::uint32_t>(data.size() + 2000));
    test::writeFile(dir / "user.db", bytes);
    std::string found;
    ReadFriendsResult r = readInto(dir.path(), found);
    ASSERT_EQ(r.outcome, Outcome::Listed) << r.text;
    EXPECT_GE(r.friendCount, 3);
    EXPECT_NE(r.warning.find("friends.v2k"), std::string::npos) << r.warning;
}

// Friend files held in memory as a disk image would give them; a file may be missing or fail to open.
class MemoryFriendFiles : public FriendFiles {
public:
    // Names that open, each with the bytes given back as a memory source.
    std::map<std::string, std::string> files;    // name -> bytes
    // Checked before files, so a name in both maps fails to open.
    std::map<std::string, std::string> failing;  // name -> the reason it cannot be opened
    // The label is always the image path plus the name. missing is set only for names absent from
    // both maps, so a failing open is told apart from an absent file.
    std::unique_ptr<cfb::ByteSource> open(const std::string& name, std::string* label, bool* missing,
                                          std::string* error) override {
        *label = "disk.img!/OICQ/" + name;
        *missing = false;
        if (failing.count(name)) {
            *error = *label + ": " + failing[name];
            return nullptr;
        }
        if (!files.count(name)) {
            *missing = true;
            *error = *label + ": no such file in the image";
            return nullptr;
        }
        return cfb::makeMemorySource(files[name]);
    }
};

TEST(ReadFriendsFromFiles, ReadsAsFromAFolder) {
    test::TempDir dir;
    test::makeCompoundFile(dir / "user.db", {{"10000/friends.v2k", kStreamData}}, dir / "tree");
    const std::string database = test::readFile(dir / "user.db");
    struct Case {
        const char* name;
        std::map<std::string, std::string> files, failing;
        Outcome outcome;
        std::string source;  // Listed: where the list came from; else the start of the text
        std::string data;    // Listed: the friend data parsed
    };
    // For non-Listed cases the source field holds the expected start of r.text instead of a path.
    const std::vector<Case> cases = {
        {"flat", {{"friends.v30", kFlatData}}, {}, Outcome::Listed, "disk.img!/OICQ/friends.v30", kFlatData},
        {"flat wins",
         {{"friends.v30", kFlatData}, {"user.db", database}},
         {},
         Outcome::Listed,
         "disk.img!/OICQ/friends.v30",
         kFlatData},
        {"database", {{"user.db", database}}, {}, Outcome::Listed, "disk.img!/OICQ/user.db", kStreamData},
        {"neither", {}, {}, Outcome::Message, kMsgNoFriendFile, ""},
        // A flat file that is there but cannot be read is no reason to read the database instead.
        {"flat fails",
         {{"user.db", database}},
         {{"friends.v30", "Input/output error"}},
         Outcome::Error,
         "disk.img!/OICQ/friends.v30: Input/output error",
         ""},
        {"database fails",
         {},
         {{"user.db", "Input/output error"}},
         Outcome::Error,
         "disk.img!/OICQ/user.db: Input/output error",
         ""},
        {"not a database", {{"user.db", "text"}}, {}, Outcome::Error, "disk.img!/OICQ/user.db: ", ""},
    };
    for (const Case& c : cases) {
        MemoryFriendFiles files;
        files.files = c.files;
        files.failing = c.failing;
        const ReadFriendsResult r = readFriendList(files);
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.text;
        if (c.outcome == Outcome::Listed) {
            EXPECT_EQ(r.source, c.source) << c.name;
            EXPECT_EQ(r.entries,
                      parseFriendData(c.data, c.source.find(".v30") != std::string::npos ? 1230 : 1500).entries)
                << c.name;
            EXPECT_EQ(r.friendCount, 1) << c.name;
        } else {
            EXPECT_EQ(r.text.substr(0, c.source.size()), c.source) << c.name;
            EXPECT_TRUE(r.entries.empty()) << c.name;
        }
    }
}

TEST(ReadFriends, Caption) {
    // The count is put into the caption as a plain decimal number.
    EXPECT_EQ(friendCountCaption(0), "Varnel：共有 0 个朋友");
    EXPECT_EQ(friendCountCaption(123), "Varnel：共有 123 个朋友");
}

TEST(SavedList, Bytes) {
    // Each entry ends with CRLF: no entries give no bytes, and one empty entry gives just "\r\n".
    // Non-ASCII bytes such as \xd5\xc5 pass through unchanged.
    EXPECT_EQ(savedListBytes({}), "");
    EXPECT_EQ(savedListBytes({""}), "\r\n");
    EXPECT_EQ(savedListBytes({"0 G" + std::string(11, ' '), "4 \xd5\xc5  [x]"}),
              "0 G" + std::string(11, ' ') + "\r\n4 \xd5\xc5  [x]\r\n");
}

TEST(SavedList, WritesAndReplacesWhole) {
    test::TempDir dir;
    const std::string path = dir / "list.TXT";
    std::string message;
    ASSERT_TRUE(writeListFile(path, "abc\r\n", &message)) << message;
    EXPECT_EQ(test::readFile(path), "abc\r\n");
    // A 10000-byte file replaced by 3 bytes shows the write truncates rather than overwrites in
    // place; the empty write then leaves a zero-length file.
    test::writeFile(path, std::string(10000, 'o'));
    ASSERT_TRUE(writeListFile(path, "x\r\n", &message)) << message;
    EXPECT_EQ(test::readFile(path), "x\r\n");
    ASSERT_TRUE(writeListFile(path, "", &message)) << message;
    EXPECT_EQ(test::readFile(path), "");
}

// The list written in pieces is byte for byte the list made whole, saved or as UTF-8 lines,
// also when it spans many pieces; a writer that refuses a piece stops it.
TEST(SavedList, WrittenInPiecesAsMadeWhole) {
    std::vector<std::string> entries = {"0 G" + std::string(11, ' '), "4 \xd5\xc5  [x]", ""};
    // 20003 entries, enough that the writer must hand its output over in more than three pieces.
    for (int i = 0; i < 20000; ++i) entries.push_back("1 friend" + std::to_string(i) + "      [\xd5\xc5]");
    for (bool utf8 : {false, true}) {
        std::string whole;
        // The UTF-8 form converts each entry with gbToUtf8 and ends it with "\n" instead of CRLF.
        if (utf8)
            for (const std::string& e : entries) whole += gbToUtf8(e) + "\n";
        else
            whole = savedListBytes(entries);
        std::string joined;
        int pieces = 0;
        EXPECT_TRUE(writeListPieces(entries, utf8, [&](std::string_view piece) {
            joined += piece;
            ++pieces;
            return true;
        }));
        EXPECT_EQ(joined, whole) << utf8;
        EXPECT_GT(pieces, 3);

        test::TempDir dir;
        std::string message;
        // The old file is 5000 bytes longer than the list, so a leftover tail would show up as
        // trailing 'o's.
        test::writeFile(dir / "list.TXT", std::string(whole.size() + 5000, 'o'));
        ASSERT_TRUE(writeListFilePieces(dir / "list.TXT", entries, utf8, &message)) << message;
        EXPECT_EQ(test::readFile(dir / "list.TXT"), whole);
        EXPECT_FALSE(writeListFilePieces(dir / "no/such/folder.TXT", entries, utf8, &message));
        EXPECT_EQ(message, "Cannot create file " + (dir / "no/such/folder.TXT") + ": No such file or directory");
    }
    int asked = 0;
    // The callback answers true on its first call (1 < 2) and false on its second (2 < 2). Writing
    // stops there, returns false, and no third call is made.
    EXPECT_FALSE(writeListPieces(entries, false, [&](std::string_view) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2);
    // With no entries the refusing callback is never asked, so the result is true.
    EXPECT_TRUE(writeListPieces({}, false, [](std::string_view) { return false; }));
}

// Without records the entries and the count are the same.
TEST(ReadFriends, RecordsOnlyWhenAsked) {
    test::TempDir dir;
    test::writeFile(dir / "friends.v30", kFlatData);
    ReadFriendsResult with = readFriendList(dir.path(), true);
    ReadFriendsResult without = readFriendList(dir.path(), false);
    ASSERT_EQ(without.outcome, Outcome::Listed) << without.text;
    EXPECT_EQ(without.entries, with.entries);
    EXPECT_EQ(without.friendCount, 1);
    // Records cover the group record too, so there are 2 of them while friendCount counts only the
    // 1 friend.
    EXPECT_EQ(with.records.size(), 2u);
    EXPECT_TRUE(without.records.empty());
}

TEST(SavedList, CannotCreate) {
    test::TempDir dir;
    std::string message;
    EXPECT_FALSE(writeListFile(dir / "no/such/folder.TXT", "x", &message));
    EXPECT_EQ(message, "Cannot create file " + (dir / "no/such/folder.TXT") + ": No such file or directory");
    // A path naming a folder fails with the system's "Is a directory" reason in the same message
    // format.
    EXPECT_FALSE(writeListFile(dir.path(), "x", &message));
    EXPECT_EQ(message, "Cannot create file " + dir.path() + ": Is a directory");
}

TEST(SavedList, FileThatCannotBeOpenedIsLeftAsItWas) {
    // A running program cannot be opened for writing, whoever asks.
    test::TempDir dir;
    const std::string program = dir / "busy";
    // A copy of /bin/sleep under a name of the test's choosing, so the running child can be
    // recognised in /proc.
    test::writeFile(program, test::readFile("/bin/sleep"));
    ::chmod(program.c_str(), 0755);
    const std::string before = test::readFile(program);
    pid_t pid = 0;
    char arg0[] = "busy", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    std::string message;
    bool written = true;
    // Up to 200 tries 10 ms apart. written starting as true keeps the loop going until one attempt
    // fails.
    for (int attempt = 0; attempt < 200 && written; ++attempt) {
        // Until the child has started the program, the open would succeed: wait for it.
        if (test::readFile("/proc/" + std::to_string(pid) + "/comm").rfind("busy", 0) == 0)
            written = writeListFile(program, "x\r\n", &message);
        else
            ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(message, "Cannot create file " + program + ": Text file busy");
    // The refused open left the program's bytes untouched.
    EXPECT_EQ(test::readFile(program), before);
}

TEST(SavedList, FullDiskIsAStreamWriteError) {
    // A child process whose file size limit stands for a full disk.
    test::TempDir dir;
    const std::string path = dir / "list.TXT";
    // The size limit is set in a forked child so it does not limit the test process itself.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 1000-byte file size limit, so the 5000-byte list cannot be written whole.
        struct rlimit limit {
            1000, 1000
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message;
        bool ok = writeListFile(path, std::string(5000, 'x'), &message);
        // The message reaches the parent through a file, since the child's memory is gone once it
        // exits.
        test::writeFile(dir / "message", message);
        ::_exit(ok ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 is how the child reports that writeListFile returned false.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(test::readFile(dir / "message"), "Stream write error: " + path + ": File too large");
    // The first 1000 bytes written before the limit are not removed.
    EXPECT_EQ(test::readFile(path), std::string(1000, 'x'));  // what was written stays
}

}  // namespace
}  // namespace varnel
