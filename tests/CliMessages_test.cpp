// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli's conventions: one message style in the locale's language, JSON, several inputs at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/Cli.h"
#include "cli/Messages.h"
#include "common/Catalogue.h"
#include "common/Text.h"
#include "friends/FriendData.h"
#include "friends/ReadFriends.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/FriendRecords.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

using test::CliRun;
using test::runCli;

// Splits text at each newline with std::getline, so a trailing newline adds no empty last element
// and empty text gives an empty vector; an expected error list of {} therefore means nothing at
// all on standard error.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Every line on standard error starts "varnel-cli: ".
void expectMessageStyle(const CliRun& r, const std::string& what) {
    // rfind with a start position of 0 can only match at index 0, so comparing its result to 0 is
    // a starts-with test. Empty standard error has no lines and passes.
    for (const std::string& line : lines(r.err)) EXPECT_EQ(line.rfind("varnel-cli: ", 0), 0u) << what << ": " << line;
}

// One run of varnel-cli and what it must say.
struct MessageCase {
    // The arguments after the program name as runCli receives them; a DB or folder path is built
    // from the fixture's temporary directory.
    std::vector<std::string> args;
    // The exit status the tests expect: 0 for success, 1 when an input fails, 2 for a usage error.
    int code;
    // Compared as a whole vector, so an extra, missing or reordered line fails the case as surely
    // as a changed word does.
    std::vector<std::string> err;  // the lines of standard error, each exactly
};

// Runs each case in the locale in force: its exit code, its lines on standard error in the one
// message style, and nothing on standard output after a usage error (exit code 2).
void expectMessages(const std::vector<MessageCase>& cases) {
    // Each case is a separate run, so one case's output never leaks into the next one's
    // expectations.
    for (const MessageCase& c : cases) {
        CliRun r = runCli(c.args);
        // The printed argument vector is attached to every failure so the failing case can be
        // found in a long table.
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
        EXPECT_EQ(lines(r.err), c.err) << what;
        expectMessageStyle(r, what);
        // Exit code 2 marks a usage error, and a usage error must leave standard output empty, so
        // a script piping the output never reads half a result.
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << what;
        }
    }
}

const std::string kGroup = "\xba\xc3\xd3\xd1";  // 好友
const std::string kName = "\xd5\xc5\xc8\xfd";   // 张三
const std::string kBadName = "\xff\xfe";        // not GB18030

// Two OICQ folders of user 12345 (a and b), one of user 67890, and a folder without data.
class Backups : public ::testing::Test {
protected:
    // Builds one friend-list blob and stores it as the stream 12345/friends.v2k in every folder,
    // the folder for user 67890 included; later tests compare outputs against these same bytes in
    // data.
    void SetUp() override {
        using test::friendRecord;
        using test::groupRecord;
        // Four records in order: a friend before any group record, a group record, a friend with
        // bracket text, and a friend whose name bytes do not decode. The tests count three friends
        // and two groups from this.
        data = test::friendData({friendRecord("early", 3, "", 1500), groupRecord(kGroup),
                                 friendRecord(kName, 12, "10001", 1500), friendRecord(kBadName, 255, "x", 1500)});
        // Each folder gets its own user.db with the same two streams, so outputs for a and c
        // differ only in their paths.
        for (const char* folder : {"a/12345", "b/12345", "c/67890"}) {
            test::makeDirs(dir / folder);
            test::makeCompoundFile(dir / (std::string(folder) + "/user.db"),
                                   {{"12345/friends.v2k", data}, {"12345/info", "info"}}, dir / "tree");
        }
        // The folder named empty holds neither user.db nor friends.v30; it drives both the skipped
        // case and the no-friend-file case.
        test::makeDirs(dir / "empty");
    }
    // dir / "name" yields a std::string here, which is why it can be joined with + and passed
    // where strings are expected.
    test::TempDir dir;
    std::string data;
};

// format fills printf-like positional and sequential %s patterns. A conversion it has no argument
// for, or one it does not handle, is left in the output as written instead of failing.
TEST(CliFormat, FillsPatternsAsPrintfWould) {
    struct Case {
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    };
    // Worked example from the table: "%2$s before %1$s" with a and b takes the second argument
    // first and gives "b before a"; "%%" gives a single percent sign.
    const Case cases[] = {
        {"%s: %s", {"a", "b"}, "a: b"},
        {"%2$s before %1$s", {"a", "b"}, "b before a"},
        {"100%% of %s", {"x"}, "100% of x"},
        {"%s and %s", {"only"}, "only and %s"},  // a missing argument shows
        {"%3$s", {"a"}, "%3$s"},
        {"%d %", {"a"}, "%d %"},  // not ours: left as written
        {"无法打开数据库 %s", {"/x/user.db"}, "无法打开数据库 /x/user.db"},
    };
    for (const Case& c : cases) {
        std::string got;
        // format takes a braced list, so the case's arguments are spelled out; the table holds
        // only cases with one or two arguments.
        if (c.args.size() == 1)
            got = format(c.pattern, {c.args[0]});
        else
            got = format(c.pattern, {c.args[0], c.args[1]});
        EXPECT_EQ(got, c.expected) << c.pattern;
    }
}

// tr looks an id up in the catalogue in force. By default that is the window's Chinese table. A
// CatalogueScope puts another catalogue in force until it is destroyed, after which the earlier
// one returns.
TEST(CliCatalogue, WindowKeepsItsTextsAndTheCommandLineItsOwn) {
    const char* id = "cannot create the directory %s";
    EXPECT_STREQ(tr(id), "无法创建目录 %s");
    {
        CatalogueScope scope(cli::kGettextCatalogue);
        // With the command line's gettext catalogue under the C locale, the id comes back
        // unchanged.
        EXPECT_STREQ(tr(id), id);  // the C locale
    }
    // Once the scope has ended, the window's Chinese text is back, so the scope restores what it
    // replaced.
    EXPECT_STREQ(tr(id), "无法创建目录 %s");
    // An id no catalogue knows is returned as it stands.
    EXPECT_STREQ(tr("no such id in the window"), "no such id in the window");

    // The reader's reasons: Chinese in the window, their English ids elsewhere in the core.
    const char* reason = "the file cannot be read";
    // The reader's reason is absent from the default table and so stays English; the table with
    // reasons translates it while still holding the window's own texts.
    EXPECT_STREQ(tr(reason), reason);
    {
        CatalogueScope scope(kWindowCatalogueWithReasons);
        EXPECT_STREQ(tr(reason), "无法读取文件");
        EXPECT_STREQ(tr(id), "无法创建目录 %s");
        // trn with a count of 1 picks the singular form, which this table holds in Chinese.
        EXPECT_STREQ(trn("sector", "sectors", 1), "扇区");
        EXPECT_STREQ(tr("no such id in the window"), "no such id in the window");
    }
    EXPECT_STREQ(tr(reason), reason);
}

// po/zh_CN.po as msgid -> msgstr (msgstr[0] for plural messages).
std::map<std::string, std::string> readCatalogue(const std::string& path) {
    // Parses the .po file line by line. id and str collect the current entry, and current points
    // at whichever of them a following string-only continuation line belongs to; when it is null,
    // continuation lines are dropped.
    std::map<std::string, std::string> entries;
    std::ifstream in(path);
    std::string line, id, *current = nullptr, str;
    // Copies the text after the first quote up to the next unescaped quote. \n and \t become
    // control characters, and any other escaped character is kept as is. For example, "a\"b"
    // becomes a"b and "x\\y" becomes x\y.
    auto unquote = [](const std::string& quoted, std::string& into) {
        for (std::size_t i = quoted.find('"') + 1; i + 1 < quoted.size() || (i < quoted.size() && quoted[i] != '"');
             ++i) {
            if (quoted[i] == '"') break;
            if (quoted[i] == '\\' && i + 1 < quoted.size()) {
                char c = quoted[++i];
                into += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                into += quoted[i];
            }
        }
    };
    // Stores the finished entry and resets the state. The header entry, whose msgid is empty, is
    // never stored because an empty id is skipped.
    auto flush = [&] {
        if (!id.empty()) entries[id] = str;
        id.clear();
        str.clear();
        current = nullptr;
    };
    while (std::getline(in, line)) {
        // A new msgid begins a new entry, so the one being collected is flushed first; a msgid
        // spread over continuation lines is built up through current.
        if (line.rfind("msgid ", 0) == 0) {
            flush();
            current = &id;
            unquote(line, id);
        } else if (line.rfind("msgstr ", 0) == 0 || line.rfind("msgstr[0] ", 0) == 0) {
            current = &str;
            unquote(line, str);
        } else if (line.rfind("msgid_plural", 0) == 0 || line.rfind("msgstr[", 0) == 0) {
            current = nullptr;
        } else if (!line.empty() && line[0] == '"' && current) {
            unquote(line, *current);
        }
    }
    // The last entry has no following msgid to flush it, so it is flushed here.
    flush();
    return entries;
}

TEST(CliCatalogue, ChineseCatalogueHoldsTheWindowsTextsUnchanged) {
    // VARNEL_SOURCE_DIR is prefixed so the test reads the catalogue from the source tree, whatever
    // directory the test runs in.
    const auto catalogue = readCatalogue(std::string(VARNEL_SOURCE_DIR) + "/po/zh_CN.po");
    // A floor on the entry count catches a parse that silently reads almost nothing and would make
    // the loop below vacuous.
    ASSERT_GT(catalogue.size(), 40u);
    const auto texts = windowTexts();
    ASSERT_FALSE(texts.empty());
    // Every text the window shows must appear in the .po under the same id with a byte-identical
    // translation.
    for (const auto& [id, text] : texts) {
        auto it = catalogue.find(id);
        ASSERT_NE(it, catalogue.end()) << id;
        EXPECT_EQ(it->second, text) << id;
    }
    // The friends message built from kMsgNoFriendFile with the "%s: " prefix must match the
    // catalogue entry, so the window and the command line say the same thing.
    EXPECT_EQ(catalogue.at("%s: no friend file found (neither friends.v30 nor user.db)"),
              "%s: " + std::string(kMsgNoFriendFile));
}

// The window's table is made from po/zh_CN.po at build time: every message there has a Chinese text,
// and the window shows each one as the .po has it (the plural under its singular id), but for the
// run-time's own texts of the friend list's file stream, which stay English.
TEST(CliCatalogue, WindowShowsEveryChineseTextOfTheCatalogue) {
    const std::string path = std::string(VARNEL_SOURCE_DIR) + "/po/zh_CN.po";
    const auto catalogue = readCatalogue(path);
    ASSERT_GT(catalogue.size(), 40u);
    // These two ids are the friend-list file stream's run-time texts; the window shows them in
    // English even though the .po translates them.
    const std::set<std::string> runTime = {"Cannot create file %s", "Stream write error: %s"};
    for (const auto& [id, text] : catalogue) {
        EXPECT_FALSE(text.empty()) << "no Chinese text for: " << id;
        // For an ordinary id the window shows the .po text; for a run-time id it shows the id
        // itself.
        const std::string shown = runTime.count(id) ? id : text;
        EXPECT_EQ(kWindowCatalogueWithReasons.text(id.c_str()), shown) << id;
        // With a count of 2 the window returns the singular id's text for ordinary ids, since the
        // plural is stored under the singular id. For run-time ids it returns the plural argument,
        // here "other".
        EXPECT_EQ(kWindowCatalogueWithReasons.plural(id.c_str(), "other", 2), runTime.count(id) ? "other" : text) << id;
    }
    // Each run-time exception must still exist in the catalogue, so the set cannot name ids that
    // are no longer there.
    for (const std::string& id : runTime) EXPECT_EQ(catalogue.count(id), 1u) << id;
    // A fuzzy text is not a translation: msgfmt leaves it out, and so does the window's table.
    std::ifstream in(path);
    // Flag lines start with "#,"; none may carry fuzzy, so every entry read above counts as a real
    // translation.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#,", 0) == 0) {
            EXPECT_EQ(line.find("fuzzy"), std::string::npos) << line;
        }
    // An id that the catalogue lacks shows as it stands, in the form for its number.
    EXPECT_STREQ(kWindowCatalogueWithReasons.text("no such id in the catalogue"), "no such id in the catalogue");
    // With no entry, plural picks by count: 1 gives the singular id and 3 the plural id.
    EXPECT_STREQ(kWindowCatalogueWithReasons.plural("%s thing", "%s things", 1), "%s thing");
    EXPECT_STREQ(kWindowCatalogueWithReasons.plural("%s thing", "%s things", 3), "%s things");
}

TEST_F(Backups, ConventionsOfEverySubcommand) {
    // The compound file inside folder a, used by most of the cases.
    const std::string db = dir / "a/12345/user.db";
    const std::vector<MessageCase> cases = {
        {{"frobnicate"},
         2,
         {"varnel-cli: unknown subcommand 'frobnicate'",
          "varnel-cli: the subcommands are: ls, cat, friends, export, check, scan, verify, help"}},
        {{"help", "frobnicate"},
         2,
         {"varnel-cli: unknown subcommand 'frobnicate'",
          "varnel-cli: the subcommands are: ls, cat, friends, export, check, scan, verify, help"}},
        {{},
         2,
         {"varnel-cli: no subcommand given",
          "varnel-cli: the subcommands are: ls, cat, friends, export, check, scan, verify, help"}},
        // Arguments are named in the order given, with the subcommand's usage.
        {{"ls", "--one", db, "--two", "--three"},
         2,
         {"varnel-cli: ls: unknown option '--one'", "varnel-cli: ls: unknown option '--two'",
          "varnel-cli: ls: unknown option '--three'",
          "varnel-cli: usage: varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli ls --help' for more"}},
        {{"cat", db},
         2,
         {"varnel-cli: cat: no stream path named",
          "varnel-cli: usage: varnel-cli cat [-q] [--image FILE [--partition N] [--inode N]] DB PATH...",
          "varnel-cli: see 'varnel-cli cat --help' for more"}},
        {{"export", dir / "a/12345"},
         2,
         {"varnel-cli: export: name at least one OICQ directory and the export directory",
          "varnel-cli: usage: varnel-cli export [-q] [--manifest FILE] [--checksums FILE] [--tree] [--recover] "
          "[--no-sync] OICQ_DIR... EXPORT_DIR",
          "varnel-cli: see 'varnel-cli export --help' for more"}},
        {{"friends", dir / "empty"},
         1,
         {"varnel-cli: " + (dir / "empty") + ": no friend file found (neither friends.v30 nor user.db)"}},
        {{"cat", db, "12345/info", "12345/none"}, 1, {"varnel-cli: " + db + ": no stream 12345/none"}},
        {{"ls", dir / "empty/user.db"}, 1, {"varnel-cli: " + (dir / "empty/user.db") + ": No such file or directory"}},
        {{"friends", "-q", dir / "a/12345", "-o", dir / "list.txt"}, 0, {}},
        {{"ls", "--quiet", db}, 0, {}},
        // CLI11's parse errors in our words, with the subcommand's usage.
        {{"friends", dir / "a/12345", "-o"},
         2,
         {"varnel-cli: friends: the option --output needs a value",
          "varnel-cli: usage: varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] "
          "OICQ_DIR...",
          "varnel-cli: see 'varnel-cli friends --help' for more"}},
        {{"friends", "-o", dir / "x", "-o", dir / "y", dir / "a/12345"},
         2,
         {"varnel-cli: friends: the option --output is given more than once",
          "varnel-cli: usage: varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] "
          "OICQ_DIR...",
          "varnel-cli: see 'varnel-cli friends --help' for more"}},
        {{"check", "--quiet=abc", db},
         2,
         {"varnel-cli: check: the option --quiet takes no value such as 'abc'",
          "varnel-cli: usage: varnel-cli check [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli check --help' for more"}},
        {{"-z", "--quiet", "-y", "ls", db},
         2,
         {"varnel-cli: unknown option '-z'", "varnel-cli: unknown option '-y'",
          "varnel-cli: see 'varnel-cli --help' for the usage"}},
        {{"--quiet=1", "ls"},
         2,
         {"varnel-cli: ls: no compound file named",
          "varnel-cli: usage: varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli ls --help' for more"}},
        {{"check", "--json", dir / "text.db"},
         1,
         {"varnel-cli: " + (dir / "text.db") + ": not a compound file (no compound-file signature)"}},
        // A slip is answered with the closest subcommand or option, as git does.
        {{"expotr", dir / "a/12345", dir / "out"},
         2,
         {"varnel-cli: unknown subcommand 'expotr'", "varnel-cli: did you mean 'export'?",
          "varnel-cli: the subcommands are: ls, cat, friends, export, check, scan, verify, help"}},
        {{"help", "lss"},
         2,
         {"varnel-cli: unknown subcommand 'lss'", "varnel-cli: did you mean 'ls'?",
          "varnel-cli: the subcommands are: ls, cat, friends, export, check, scan, verify, help"}},
        {{"ls", "--jsn", db},
         2,
         {"varnel-cli: ls: unknown option '--jsn'", "varnel-cli: did you mean '--json'?",
          "varnel-cli: usage: varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli ls --help' for more"}},
        {{"export", "--no_sync", dir / "a/12345", dir / "out"},
         2,
         {"varnel-cli: export: unknown option '--no_sync'", "varnel-cli: did you mean '--no-sync'?",
          "varnel-cli: usage: varnel-cli export [-q] [--manifest FILE] [--checksums FILE] [--tree] [--recover] "
          "[--no-sync] OICQ_DIR... EXPORT_DIR",
          "varnel-cli: see 'varnel-cli export --help' for more"}},
        {{"--versoin"},
         2,
         {"varnel-cli: unknown option '--versoin'", "varnel-cli: did you mean '--version'?",
          "varnel-cli: see 'varnel-cli --help' for the usage"}},
        // Written as alternatives in the synopsis, refused together.
        {{"friends", "--utf8", "--json", dir / "a/12345"},
         2,
         {"varnel-cli: friends: --utf8 and --json exclude each other",
          "varnel-cli: usage: varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] "
          "OICQ_DIR...",
          "varnel-cli: see 'varnel-cli friends --help' for more"}},
        // The options that name a file inside an image hold together.
        {{"ls", "--partition", "2", db},
         2,
         {"varnel-cli: ls: --partition needs --image",
          "varnel-cli: usage: varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli ls --help' for more"}},
        {{"check", "--image", db, "--inode", "5", "/user.db"},
         2,
         {"varnel-cli: check: --inode names the file; no path may be given as well",
          "varnel-cli: usage: varnel-cli check [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: see 'varnel-cli check --help' for more"}},
        {{"cat", "--image", db, "--partition", "0", "/user.db", "small"},
         2,
         {"varnel-cli: cat: partitions are numbered from 1",
          "varnel-cli: usage: varnel-cli cat [-q] [--image FILE [--partition N] [--inode N]] DB PATH...",
          "varnel-cli: see 'varnel-cli cat --help' for more"}},
        {{"ls", "--image", dir / "text.db", "/user.db"},
         1,
         {"varnel-cli: " + (dir / "text.db") + ": neither a disk image with a known file system nor an archive"}},
        {{"scan"},
         2,
         {"varnel-cli: scan: name at least one source", "varnel-cli: usage: varnel-cli scan [-q] [--json] SOURCE...",
          "varnel-cli: see 'varnel-cli scan --help' for more"}},
        // A storage's path is not a stream's.
        {{"cat", db, "12345"},
         1,
         {"varnel-cli: " + db + ": 12345 is a storage, not a stream; 'varnel-cli ls' lists what it holds"}},
    };
    // text.db is written before the run because several cases name it and expect the
    // not-a-compound-file message.
    test::writeFile(dir / "text.db", "not a compound file");
    expectMessages(cases);
    // The cases that name dir/out all end in usage errors, so the directory existing afterwards
    // would mean a usage error started an export.
    EXPECT_NE(::access((dir / "out").c_str(), F_OK), 0) << "a usage error wrote something";
}

TEST_F(Backups, HelpOfOneSubcommand) {
    // help export and export --help must give the same help text, each with exit code 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help", "export"}, std::vector<std::string>{"export", "--help"}}) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("Usage: varnel-cli export [-q] [--manifest FILE] [--checksums FILE] [--tree] [--recover] "
                             "[--no-sync] OICQ_DIR... EXPORT_DIR"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("--quiet"), std::string::npos) << r.out;
        // The option that trades safety for speed says so.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  --no-sync +do not wait for the files to reach the disk: "
                                                        "faster, but a system crash or a drive unplugged soon after "
                                                        "may lose what was written\n")))
            << r.out;
    }
    CliRun all = runCli({"help"});
    EXPECT_EQ(all.code, 0);
    // Plain help must at least mention each of these subcommand names.
    for (const char* name : {"ls", "cat", "friends", "export", "help"})
        EXPECT_NE(all.out.find(name), std::string::npos);
}

TEST_F(Backups, SeveralInputsGetHeadersAndStreamsComeInOrder) {
    const std::string a = dir / "a/12345", c = dir / "c/67890";
    // A folder without friends.v30 and user.db among others is skipped (no header, no failure);
    // one that is not there fails the run and keeps its header.
    CliRun r = runCli({"friends", "--utf8", a, dir / "empty", c, dir / "missing"});
    // Exit code 1 comes from the missing folder alone; the skipped empty folder does not fail the
    // run.
    EXPECT_EQ(r.code, 1);
    std::string list;
    // Builds the expected UTF-8 listing from the same parser with the same argument used in SetUp,
    // one entry per line.
    for (const std::string& entry : parseFriendData(data, 1500).entries) list += gbToUtf8(entry) + "\n";
    // A sanity check on the expected text itself, pinning the column padding and the unnamed
    // group's line before it is used below.
    ASSERT_EQ(list.rfind("2 early             []\n0 好友        \n5 张三              [10001]\n", 0), 0u) << list;
    // Each section opens with "==> path <==", sections are parted by a blank line, and the missing
    // folder keeps its header with an empty body; the skipped folder gets no header at all.
    EXPECT_EQ(r.out,
              "==> " + a + " <==\n" + list + "\n==> " + c + " <==\n" + list + "\n==> " + (dir / "missing") + " <==\n");
    // Progress lines name the database file found inside each folder, and the closing line counts
    // every folder given: 2 read + 1 with errors + 1 had no friend list = 4.
    EXPECT_EQ(
        lines(r.err),
        (std::vector<std::string>{
            "varnel-cli: " + a + "/user.db: 3 friends",
            "varnel-cli: " + (dir / "empty") + ": skipped, not an OICQ directory (neither user.db nor friends.v30)",
            "varnel-cli: " + c + "/user.db: 3 friends",
            "varnel-cli: " + (dir / "missing") + ": no friend file found (neither friends.v30 nor user.db)",
            "varnel-cli: 4 folders: 2 read, 1 with errors, 1 had no friend list"}));
    // nlohmann::json::parse accepts only a single document, so this also checks that the skipped
    // folder adds nothing to standard output.
    r = runCli({"friends", "--json", a, dir / "empty"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["directory"], a);

    // ls with two files gives headers too; the second header follows a blank line.
    r = runCli({"ls", a + "/user.db", c + "/user.db"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("==> " + a + "/user.db <==\nstorage\t-\t12345\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\n==> " + c + "/user.db <==\nstorage\t-\t12345\n"), std::string::npos) << r.out;

    // check: the same headers around each report; with --json none, one document after another.
    r = runCli({"check", a + "/user.db", c + "/user.db"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("==> " + a + "/user.db <==\n", 0), 0u) << r.out;
    // The position of the second header is kept so the second file's summary can be checked to
    // come after it.
    const std::size_t second = r.out.find("\n\n==> " + c + "/user.db <==\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary\t" + a + "/user.db\t"), std::string::npos) << r.out;
    EXPECT_GT(r.out.find("summary\t" + c + "/user.db\t"), second) << r.out;
    // With --json there are no headers, and several documents follow one another, so only the
    // start of the output is checked instead of parsing it whole.
    r = runCli({"check", "--json", a + "/user.db", c + "/user.db"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("==>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("{", 0), 0u) << r.out;

    // cat writes the raw bytes of each named stream in the order given, with no headers or
    // separators; a path named twice is written twice.
    r = runCli({"cat", a + "/user.db", "12345/info", "12345/friends.v2k", "12345/info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "info" + data + "info");

    // "-o -" is standard output, not a file named "-".
    r = runCli({"friends", a, "-o", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, savedListBytes(parseFriendData(data, 1500).entries));
}

TEST_F(Backups, FriendsToATerminalAreUtf8AndToAPipeTheSavedBytes) {
    std::ostringstream out, err;
    // cli::run is called in-process so the terminal flags can be set: the first marks standard
    // output as a terminal, which switches the listing to UTF-8.
    EXPECT_EQ(cli::run({"friends", dir / "a/12345"}, out, err, cli::Terminals{true, false}), 0) << err.str();
    EXPECT_EQ(out.str().rfind("2 early             []\n0 好友        \n", 0), 0u) << out.str();
    // The same command through runCli, whose standard output is not a terminal, gives the saved
    // bytes.
    EXPECT_EQ(runCli({"friends", dir / "a/12345"}).out, savedListBytes(parseFriendData(data, 1500).entries));
}

TEST_F(Backups, ProgressOnATerminalHasThePrefixToo) {
    std::ostringstream out, err;
    EXPECT_EQ(
        cli::run({"export", dir / "a/12345", dir / "c/67890", dir / "out"}, out, err, cli::Terminals{false, true}), 0);
    std::string text = err.str();
    // Each progress redraw begins with a carriage return and the erase-to-end-of-line sequence,
    // then the usual prefix and a "folder i of n" count.
    ASSERT_NE(text.find("\r\033[Kvarnel-cli: folder 1 of 2: exporting: "), std::string::npos) << text;
    ASSERT_NE(text.find("\r\033[Kvarnel-cli: folder 2 of 2: exporting: "), std::string::npos) << text;
    // The progress line is redrawn in place: every piece between carriage returns is a line.
    for (std::size_t at; (at = text.find("\033[K")) != std::string::npos;) text.erase(at, 3);
    std::replace(text.begin(), text.end(), '\r', '\n');
    for (const std::string& line : lines(text)) {
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("varnel-cli: ", 0), 0u) << line;
        }
    }
}

// Where standard error is no terminal there is no progress; a terminal without cursor control
// (TERM=dumb) gets it as whole lines, with no escape codes.
TEST_F(Backups, ProgressWithoutCursorControlIsPlainLines) {
    // terminals gives the three flags to pass to cli::run, and progress says whether "exporting: "
    // must appear on standard error.
    struct Case {
        cli::Terminals terminals;
        bool progress;
    };
    for (const Case& c :
         {Case{{false, false, false}, false}, Case{{true, false, true}, false}, Case{{false, true, true}, true}}) {
        std::ostringstream out, err;
        EXPECT_EQ(cli::run({"export", dir / "a/12345", dir / "out"}, out, err, c.terminals), 0);
        const std::string text = err.str();
        // No case may write a carriage return or an escape character, since in none of them can
        // the cursor be moved.
        EXPECT_EQ(text.find_first_of("\r\033"), std::string::npos) << text;
        EXPECT_EQ(text.find("exporting: ") != std::string::npos, c.progress) << text;
        for (const std::string& line : lines(text)) EXPECT_EQ(line.rfind("varnel-cli: ", 0), 0u) << line;
    }
}

TEST_F(Backups, FriendsJson) {
    CliRun r = runCli({"friends", "--json", dir / "a/12345"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["directory"], dir / "a/12345");
    EXPECT_EQ(j["source"], dir / "a/12345/user.db");
    // friend_count counts friend records only; the group record is not one of the three.
    EXPECT_EQ(j["friend_count"], 3);
    EXPECT_EQ(j["complete"], true);
    // Two groups: the unnamed one holding the friend read before any group record, and the named
    // group from SetUp.
    ASSERT_EQ(j["groups"].size(), 2u);
    // The friend before the first group record stands in a group without a name.
    EXPECT_TRUE(j["groups"][0]["name"].is_null());
    EXPECT_EQ(j["groups"][0]["friends"][0]["name"], "early");
    EXPECT_EQ(j["groups"][0]["friends"][0]["face_number"], 2);
    const auto& group = j["groups"][1];
    EXPECT_EQ(group["name"], "好友");
    EXPECT_EQ(group["offset"], 8 + 1500);
    ASSERT_EQ(group["friends"].size(), 2u);
    EXPECT_EQ(group["friends"][0]["name"], "张三");
    EXPECT_EQ(group["friends"][0]["face"], 12);
    EXPECT_EQ(group["friends"][0]["face_number"], 5);
    EXPECT_EQ(group["friends"][0]["bracket_text"], "10001");
    // name_gb_hex appears only for a name whose bytes do not decode, so a decodable name must not
    // carry it.
    EXPECT_FALSE(group["friends"][0].contains("name_gb_hex"));
    // Bytes that do not decode are kept in hex.
    EXPECT_EQ(group["friends"][1]["name"], "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(group["friends"][1]["name_gb_hex"], "fffe");
}

TEST_F(Backups, LsJsonListsEveryElementAndTheProblems) {
    const std::string db = dir / "a/12345/user.db";
    CliRun r = runCli({"ls", "--json", db});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file"], db);
    EXPECT_EQ(j["version"], 3);
    // Three elements: storage 12345 and its two streams.
    ASSERT_EQ(j["elements"].size(), 3u);
    EXPECT_EQ(j["elements"][0]["kind"], "storage");
    EXPECT_EQ(j["elements"][0]["path"], "12345");
    // A storage has no stream size, so its size is null, not 0.
    EXPECT_TRUE(j["elements"][0]["size"].is_null());
    // The format's order: shorter names first.
    EXPECT_EQ(j["elements"][1]["path"], "12345/info");
    // 4 is the length of the "info" content written in SetUp.
    EXPECT_EQ(j["elements"][1]["size"], 4);
    EXPECT_EQ(j["elements"][2]["path"], "12345/friends.v2k");
    EXPECT_EQ(j["elements"][2]["name"], "friends.v2k");
    EXPECT_EQ(j["elements"][2]["size"], data.size());
    for (const auto& e : j["elements"]) {
        // The class id is printed in the 36-character textual GUID form (8-4-4-4-12 hex digits
        // with hyphens).
        EXPECT_EQ(e["clsid"].get<std::string>().size(), 36u);
        EXPECT_TRUE(e["created"].is_null() || e["created"].is_string());
    }
    EXPECT_TRUE(j["problems"].empty());

    // A damaged file still lists, and names its problems in the document and on stderr.
    std::string bytes = test::readFile(db);
    // Drops the last 512 bytes, which is one sector in a version-3 file, as the file above
    // reports.
    bytes.resize(bytes.size() - 512);
    test::writeFile(dir / "cut.db", bytes);
    r = runCli({"ls", "--json", dir / "cut.db"});
    // A damaged file still gives a JSON listing, but the run exits with 1.
    EXPECT_EQ(r.code, 1);
    const auto cut = nlohmann::json::parse(r.out);
    EXPECT_FALSE(cut["problems"].empty());
    // Each problem listed in the document has exactly one message line on standard error.
    EXPECT_EQ(lines(r.err).size(), cut["problems"].size());
    expectMessageStyle(r, "cut.db");
}

TEST_F(Backups, BatchExportKeepsSameNamedFoldersApartAndSkipsOtherFolders) {
    const std::string out = dir / "out";
    // Two backups of user 12345: the second given goes into 12345~2; a folder of that name given
    // too keeps its own name, and the third 12345 takes the next free one.
    test::makeDirs(dir / "d/12345~2");
    // This folder's own name already ends in ~2, and its single stream is x/info with content "d".
    test::makeCompoundFile(dir / "d/12345~2/user.db", {{"x/info", "d"}}, dir / "tree");
    test::makeDirs(dir / "e/12345");
    test::makeCompoundFile(dir / "e/12345/user.db", {{"x/info", "e"}}, dir / "tree");
    // Folders are handled in the order given. a takes 12345 and c takes 67890. b cannot take 12345
    // and skips 12345~2, which the given folder d reserves, so it gets 12345~3. e gets 12345~4,
    // and d keeps 12345~2.
    CliRun r = runCli({"export", dir / "a/12345", dir / "c/67890", dir / "b/12345", dir / "e/12345", dir / "d/12345~2",
                       "--manifest", dir / "m.tsv", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "varnel-cli: " + (dir / "a/12345") + ": exported 2 streams into " + out + "/12345",
                                "varnel-cli: " + (dir / "c/67890") + ": exported 2 streams into " + out + "/67890",
                                "varnel-cli: " + (dir / "b/12345") + ": exported 2 streams into " + out + "/12345~3",
                                "varnel-cli: " + (dir / "e/12345") + ": exported 1 stream into " + out + "/12345~4",
                                "varnel-cli: " + (dir / "d/12345~2") + ": exported 1 stream into " + out + "/12345~2",
                                "varnel-cli: 5 folders: 5 exported"}));
    // The stream x/info is exported as info directly under the folder's target, the storage level
    // left out.
    EXPECT_EQ(test::readFile(out + "/12345~3/info"), "info");
    EXPECT_EQ(test::readFile(out + "/12345~4/info"), "e");
    EXPECT_EQ(test::readFile(out + "/12345~2/info"), "d");
    // One manifest for the batch: each path starts with its folder's name in the export directory.
    const std::vector<std::string> manifest = lines(test::readFile(dir / "m.tsv"));
    // 9 lines: the header plus 2 + 2 + 2 + 1 + 1 stream rows.
    ASSERT_EQ(manifest.size(), 9u);
    EXPECT_EQ(manifest[0], "file\tdatabase\tpath\tsize\tsha256\tstatus");
    std::vector<std::string> files;
    // The first tab-separated field is the file path relative to the export directory.
    for (std::size_t i = 1; i < manifest.size(); ++i) files.push_back(manifest[i].substr(0, manifest[i].find('\t')));
    // Rows follow the order the folders were exported in, each path starting with its folder's
    // name in the export directory.
    EXPECT_EQ(files, (std::vector<std::string>{"12345/info", "12345/friends.v2k", "67890/info", "67890/friends.v2k",
                                               "12345~3/info", "12345~3/friends.v2k", "12345~4/info", "12345~2/info"}));

    // A folder that holds neither user.db nor friends.v30 (newface/ beside the user folders) is
    // skipped without failing the run; a folder that is not there still fails it.
    r = runCli({"export", dir / "a/12345", dir / "empty", dir / "c/67890", out + "2"});
    // Exit 0 although a folder was skipped: a folder with neither database file does not fail the
    // run.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "varnel-cli: " + (dir / "a/12345") + ": exported 2 streams into " + out + "2/12345",
                                "varnel-cli: " + (dir / "empty") +
                                    ": skipped, not an OICQ directory (neither user.db nor friends.v30)",
                                "varnel-cli: " + (dir / "c/67890") + ": exported 2 streams into " + out + "2/67890",
                                "varnel-cli: 3 folders: 2 exported, 1 had no databases"}));
    EXPECT_EQ(test::readFile(out + "2/67890/friends.v2k"), data);
    // A skipped folder gets no folder in the export directory.
    EXPECT_NE(::access((out + "2/empty").c_str(), F_OK), 0);
    // -q silences standard error entirely, the skip notice included.
    EXPECT_EQ(runCli({"export", "-q", dir / "a/12345", dir / "empty", out + "2"}).err, "");

    // A folder that does not exist is an error, reported against the user.db it should hold, and
    // the run exits with 1.
    r = runCli({"export", dir / "a/12345", dir / "missing", out + "3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "varnel-cli: " + (dir / "a/12345") + ": exported 2 streams into " + out + "3/12345",
                                "varnel-cli: " + (dir / "missing") + "/user.db: no such database, nothing exported",
                                "varnel-cli: 2 folders: 1 exported, 1 with errors"}));

    // When no folder given has either file, the run fails for each.
    test::makeDirs(dir / "empty2");
    // With every folder empty there is nothing to export at all, so each empty folder becomes an
    // error instead of a skip.
    r = runCli({"export", dir / "empty", dir / "empty2", out + "4"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "varnel-cli: " + (dir / "empty") + "/user.db: no such database, nothing exported",
                                "varnel-cli: " + (dir / "empty2") + "/user.db: no such database, nothing exported",
                                "varnel-cli: 2 folders: 0 exported, 2 with errors"}));
}

TEST_F(Backups, ManifestThatCannotBeWrittenStopsTheExportBeforeItStarts) {
    const std::string manifest = dir / "no/such/folder/m.tsv";
    // The manifest's parent folder does not exist, so the manifest cannot be opened.
    CliRun r = runCli({"export", "--manifest", manifest, dir / "a/12345", dir / "out"});
    EXPECT_EQ(r.code, 1);
    // The system's reason is appended to the message, and the message says nothing was exported.
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{"varnel-cli: --manifest: cannot write the manifest " + manifest +
                                                      ": No such file or directory; nothing was exported"}));
    // The export directory must not exist: the manifest is opened before anything is written.
    EXPECT_NE(::access((dir / "out").c_str(), F_OK), 0) << "the export ran without its manifest";
}

// Switches the process to a locale for one test, and back to C.
class ChineseLocale : public Backups {
protected:
    void SetUp() override {
        // Setting the locale first means a machine without it skips the test before the
        // environment is changed.
        if (!std::setlocale(LC_ALL, "zh_CN.UTF-8"))
            GTEST_SKIP() << "the zh_CN.UTF-8 locale is missing (scripts/setup.sh generates it)";
        ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
        cli::setUpLocale();
        // The base fixture's folders are built only after the locale is in force.
        Backups::SetUp();
    }
    // Restores the C locale and clears LC_ALL, because later tests expect English messages.
    void TearDown() override {
        ::unsetenv("LC_ALL");
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(ChineseLocale, EverySubcommandSpeaksChinese) {
    const std::string db = dir / "a/12345/user.db";
    const std::vector<MessageCase> cases = {
        {{"frobnicate"},
         2,
         {"varnel-cli: 未知的子命令“frobnicate”",
          "varnel-cli: 子命令有：ls, cat, friends, export, check, scan, verify, help"}},
        {{"friends", dir / "empty"}, 1, {"varnel-cli: " + (dir / "empty") + ": 没有发现你的好友文件！"}},
        {{"friends", dir / "a/12345", "-o", dir / "list.txt"}, 0, {"varnel-cli: " + db + ": 共有 3 个朋友"}},
        {{"friends", ""},
         2,
         {"varnel-cli: friends: 请输入 OICQ 目录！",
          "varnel-cli: 用法：varnel-cli friends [-q] "
          "[--utf8|--json] [-o FILE] [--image FILE [--partition N]] OICQ_DIR...",
          "varnel-cli: 详见“varnel-cli friends --help”"}},
        {{"cat", db, "nothing"}, 1, {"varnel-cli: " + db + ": 没有数据流 nothing"}},
        {{"export", dir / "a/12345", ""},
         2,
         {"varnel-cli: export: 请输入导出目录！",
          "varnel-cli: 用法：varnel-cli export [-q] [--manifest FILE] [--checksums FILE] [--tree] [--recover] "
          "[--no-sync] OICQ_DIR... EXPORT_DIR",
          "varnel-cli: 详见“varnel-cli export --help”"}},
        {{"export", dir / "a/12345", dir / "b/12345", dir / "empty", dir / "out2"},
         0,
         {"varnel-cli: " + (dir / "a/12345") + ": Oicq 数据导出完成！已导出 2 个数据流到 " + (dir / "out2/12345") +
              "。",
          "varnel-cli: " + (dir / "b/12345") + ": Oicq 数据导出完成！已导出 2 个数据流到 " + (dir / "out2/12345~2") +
              "。",
          "varnel-cli: " + (dir / "empty") + ": 已跳过，不是 OICQ 目录（既没有 user.db 也没有 friends.v30）",
          "varnel-cli: 3 个文件夹：2 个已导出, 1 个没有数据库"}},
        {{"expotr", dir / "a/12345", dir / "out"},
         2,
         {"varnel-cli: 未知的子命令“expotr”", "varnel-cli: 是不是要用“export”？",
          "varnel-cli: 子命令有：ls, cat, friends, export, check, scan, verify, help"}},
        {{"friends", "--json", "--utf8", dir / "a/12345"},
         2,
         {"varnel-cli: friends: --utf8 和 --json 不能同时使用",
          "varnel-cli: 用法：varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] "
          "OICQ_DIR...",
          "varnel-cli: 详见“varnel-cli friends --help”"}},
        {{"export", dir / "a/12345", dir / "out"},
         0,
         {"varnel-cli: " + (dir / "a/12345") + ": Oicq 数据导出完成！已导出 2 个数据流到 " + (dir / "out/12345") +
          "。"}},
        {{"friends", dir / "a/12345", "-o"},
         2,
         {"varnel-cli: friends: 选项 --output 需要一个值",
          "varnel-cli: 用法：varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] "
          "OICQ_DIR...",
          "varnel-cli: 详见“varnel-cli friends --help”"}},
        {{"check", "--json=x", db},
         2,
         {"varnel-cli: check: 选项 --json 不接受“x”这样的值",
          "varnel-cli: 用法：varnel-cli check [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: 详见“varnel-cli check --help”"}},
        {{"-z", "ls", db}, 2, {"varnel-cli: 未知的选项“-z”", "varnel-cli: 用法见“varnel-cli --help”"}},
        // The subcommand and the problem are parted as a path and its problem are.
        {{"ls", "--one", db},
         2,
         {"varnel-cli: ls: 未知的选项“--one”",
          "varnel-cli: 用法：varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB...",
          "varnel-cli: 详见“varnel-cli ls --help”"}},
        {{"cat"},
         2,
         {"varnel-cli: cat: 没有给出复合文件",
          "varnel-cli: 用法：varnel-cli cat [-q] [--image FILE [--partition N] [--inode N]] DB PATH...",
          "varnel-cli: 详见“varnel-cli cat --help”"}},
        {{"ls", dir / "text.db"}, 1, {"varnel-cli: " + (dir / "text.db") + ": 不是复合文档（没有复合文档签名）"}},
        {{"check", dir / "text.db"}, 1, {"varnel-cli: " + (dir / "text.db") + ": 不是复合文档（没有复合文档签名）"}},
    };
    test::writeFile(dir / "text.db", "not a compound file");
    expectMessages(cases);
    // A failure the core reports comes in Chinese too, the system's reason included.
    test::writeFile(dir / "blocked", "");
    CliRun r = runCli({"export", dir / "a/12345", dir / "blocked"});
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(lines(r.err).empty());
    // The first error line starts with the Chinese text for "cannot create the directory %s", the
    // one checked through tr above.
    EXPECT_EQ(lines(r.err)[0].rfind("varnel-cli: 无法创建目录 " + (dir / "blocked"), 0), 0u) << r.err;
    // Only when the C library's Chinese messages are installed can the system's reason be expected
    // in Chinese, so the English text is checked for only then.
    if (::access("/usr/share/locale/zh_CN/LC_MESSAGES/libc.mo", R_OK) == 0) {
        EXPECT_EQ(r.err.find("File exists"), std::string::npos) << "the C library has this reason in Chinese";
    }
}

// verify's findings, a damaged manifest and a usage error in Chinese; the lines on standard output
// stay as scripts read them.
TEST_F(ChineseLocale, VerifySpeaksChinese) {
    const std::string m = dir / "m.tsv";
    // --no-sync skips waiting for the disk; the manifest m.tsv is written next to the export.
    ASSERT_EQ(runCli({"export", "-q", "--no-sync", "--manifest", m, dir / "a/12345", dir / "out"}).code, 0);
    // Removing info makes one file missing, and adding extra makes one file that no manifest row
    // records.
    ASSERT_EQ(std::remove((dir / "out/12345/info").c_str()), 0);
    test::writeFile(dir / "out/12345/extra", "");
    const std::string bad = dir / "bad.tsv";
    // A header followed by a line with one field, which verify must skip as damaged.
    test::writeFile(bad, "file\tdatabase\tpath\tsize\tsha256\tstatus\nx\n");
    const std::vector<MessageCase> cases = {
        {{"verify", m}, 1, {"varnel-cli: " + m + ": 1 个文件与记录一致, 1 个缺失, 1 个多余；数据库：1 个未改变"}},
        {{"verify", bad, dir / "out/12345"},
         1,
         {"varnel-cli: " + bad + ":2: 已跳过损坏的行：有 1 个字段，而清单每行有 6 个",
          "varnel-cli: " + bad + ": 0 个文件与记录一致, 2 个多余, 清单中有 1 行损坏"}},
        {{"verify", bad},
         2,
         {"varnel-cli: verify: 没有运行记录 " + bad +
              ".provenance.json 指明清单中的路径从哪个文件夹算起；请以 TARGET 指定",
          "varnel-cli: 用法：varnel-cli verify [-q] [--json] MANIFEST [TARGET]",
          "varnel-cli: 详见“varnel-cli verify --help”"}},
    };
    expectMessages(cases);
    CliRun r = runCli({"verify", m});
    // The findings on standard output stay in English, tab-separated, whatever the locale.
    EXPECT_NE(r.out.find("missing\tinfo\n"), std::string::npos) << r.out;
}

TEST_F(ChineseLocale, HelpIsChineseWithCli11sOwnHeadings) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"help", "friends"}}) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.code, 0);
        // The headings and the help option's text must appear in Chinese.
        for (const char* chinese : {"用法：varnel-cli ", "选项:", "显示本帮助并退出"})
            EXPECT_NE(r.out.find(chinese), std::string::npos) << chinese << "\n" << r.out;
        // None of CLI11's English headings or its TEXT placeholder may remain.
        for (const char* english : {"Usage", "Options", "Positionals", "Subcommands", "Print this help", "TEXT"})
            EXPECT_EQ(r.out.find(english), std::string::npos) << english << "\n" << r.out;
    }
}

// The English words of a message line once the test's own paths and names are taken out.
std::vector<std::string> englishWords(std::string line, const std::string& dir) {
    // Removes every occurrence of the temporary directory's path, so words inside the test's own
    // paths are not counted.
    for (std::size_t at; (at = line.find(dir)) != std::string::npos;) line.erase(at, dir.size());
    // Hex numbers in the 0x form are removed first, or their letter digits would be read as a word
    // of three or more letters.
    static const std::regex number("0x[0-9A-F]+"), word("[A-Za-z]{3,}");
    line = std::regex_replace(line, number, "");
    // Names from the fixtures, the program and the compound-file format that may stand unchanged
    // inside a Chinese message.
    static const std::set<std::string> names = {"varnel", "cli",  "info", "friends", "v2k",  "user",  "cut",
                                                "chains", "none", "out",  "Oicq",    "OICQ", "DIFAT", "FAT"};
    std::vector<std::string> words;
    // Words shorter than three letters are never matched, so only longer runs of Latin letters
    // count as English.
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it)
        if (!names.count(it->str())) words.push_back(it->str());
    return words;
}

// Messages on standard error are Chinese; the report on standard output is a record, the same
// bytes in every locale: its reasons are English.
TEST_F(ChineseLocale, DamageIsReportedInChineseOnStandardErrorAndInEnglishInRecords) {
    // Damage of several kinds: a file cut short, and one whose chains run into each other.
    const std::string intact = test::readFile(dir / "a/12345/user.db");
    std::string cut = intact;
    cut.resize(cut.size() - 512);
    test::makeDirs(dir / "cut/12345");
    test::writeFile(dir / "cut/12345/user.db", cut);
    test::writeFile(
        dir / "chains.db",
        test::buildCompoundFile({{{"x"}, false, std::string(5000, 'x')}, {{"y"}, false, std::string(5000, 'y')}}, 3));
    std::string chains = test::readFile(dir / "chains.db");
    const test::CfbLayout l(chains);
    // Points y's start sector at x's, so the two streams' chains run into the same sectors.
    test::putLe32(chains, l.entry("y") + test::kEntryStart, test::getLe32(chains, l.entry("x") + test::kEntryStart));
    // Claims 9000 bytes for x, which needs 18 sectors (9000 / 512 rounded up), while its chain
    // still holds only 10.
    test::putLe32(chains, l.entry("x") + test::kEntrySize, 9000);
    test::writeFile(dir / "chains.db", chains);

    const std::string cutDb = dir / "cut/12345/user.db";
    const std::vector<std::vector<std::string>> runs = {
        {"ls", cutDb},
        {"cat", cutDb, "12345/friends.v2k", "12345/none"},
        {"friends", dir / "cut/12345"},
        {"export", dir / "cut/12345", dir / "out"},
        {"check", cutDb, dir / "chains.db"},
        {"cat", dir / "chains.db", "x"},
    };
    // Every run must fail, keep the prefix on each error line, and leave no English words on
    // standard error.
    for (const auto& args : runs) {
        CliRun r = runCli(args);
        const std::string what = testing::PrintToString(args);
        EXPECT_NE(r.code, 0) << what;
        expectMessageStyle(r, what);
        // Any English word left after englishWords is an untranslated message, and the whole word
        // list is printed on failure.
        for (const std::string& line : lines(r.err))
            EXPECT_EQ(englishWords(line, dir.path()), std::vector<std::string>{}) << line;
        if (args[0] == "check") {
            // The reasons in the report do not follow the locale: English, every byte ASCII.
            EXPECT_NE(r.out.find("\tdamaged: "), std::string::npos) << r.out;
            for (const std::string& line : lines(r.out)) {
                // The summary line is skipped; the reason starts after the 9 characters of
                // "damaged: ".
                const std::size_t reason = line.find("damaged: ");
                if (reason == std::string::npos || line.rfind("summary", 0) == 0) continue;
                const std::string text = line.substr(reason + 9);
                // The reason must contain English words, and every byte must have its high bit
                // clear, which means plain ASCII.
                EXPECT_NE(englishWords(text, dir.path()), std::vector<std::string>{}) << line;
                EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) << line;
            }
        }
    }
    // The JSON's problems as well, while the message says it in Chinese.
    CliRun r = runCli({"check", "--json", dir / "chains.db"});
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["elements"][0]["path"], "x");
    EXPECT_EQ(j["elements"][0]["problem"],
              "only 5120 of 9000 bytes can be read: its sector chain ends after 10 of 18 sectors");
    CliRun message = runCli({"cat", dir / "chains.db", "x"});
    // The same finding on standard error is in Chinese, with the same numbers.
    EXPECT_NE(message.err.find("它的扇区链只到 18 个扇区中的第 10 个就结束了"), std::string::npos) << message.err;
}

}  // namespace
}  // namespace varnel
