// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of varnel-cli ls and cat, run in-process: output, exit codes and the one-line errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "common/Text.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel::test {
namespace {

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// A gsf file with nested storages, an empty stream and storage, names with capitals, Chinese
// and control characters, and a name with a backslash.
struct Database {
    TempDir dir;
    std::string path;
    Database() : path(dir / "user.db") {
        makeCompoundFile(path,
                         {{"friends.v2k", "friend data"},
                          {"empty", ""},
                          {"\x05SummaryInformation", "summary"},
                          {"好友/Big", std::string(5000, 'B')},
                          {"好友/Inner/x\\y", "backslash"},
                          {"Vacant/", ""}},
                         dir / "tree");
    }
};

TEST(CliStorage, LsListsDepthFirstInListingOrder) {
    Database db;
    CliRun r = runCli({"ls", db.path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Shorter names first: 好友 (2), empty (5), Vacant (6), friends.v2k (11), \x05... (19).
    EXPECT_EQ(r.out,
              "storage\t-\t好友\n"
              "stream\t5000\t好友/Big\n"
              "storage\t-\t好友/Inner\n"
              "stream\t9\t好友/Inner/x\\x5cy\n"
              "stream\t0\tempty\n"
              "storage\t-\tVacant\n"
              "stream\t11\tfriends.v2k\n"
              "stream\t7\t\\x05SummaryInformation\n");
}

TEST(CliStorage, LsEscapesEveryByteThatPathsCannotShow) {
    TempDir dir;
    const std::string path = dir / "names.db";
    writeFile(path, buildCompoundFile({{{"a/b"}, false, "1"},
                                       {{std::string("\x01\x1f\x7f", 3)}, false, "2"},
                                       {{"S", "c\\d"}, false, "3"},
                                       {{"tab\there"}, false, "4"}},
                                      4));
    CliRun r = runCli({"ls", path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "storage\t-\tS\n"
              "stream\t1\tS/c\\x5cd\n"
              "stream\t1\t\\x01\\x1f\\x7f\n"
              "stream\t1\ta\\x2fb\n"
              "stream\t1\ttab\\x09here\n");
    // Every listed path gives its stream back to cat.
    const std::pair<const char*, const char*> streams[] = {
        {"S/c\\x5cd", "3"}, {"\\x01\\x1f\\x7f", "2"}, {"a\\x2fb", "1"}, {"tab\\x09here", "4"}};
    for (const auto& [shown, data] : streams) {
        CliRun c = runCli({"cat", path, shown});
        EXPECT_EQ(c.code, 0) << shown << ": " << c.err;
        EXPECT_EQ(c.out, data) << shown;
    }
}

// True when the text is UTF-8 that holds no lone surrogate (which WTF-8 allows and UTF-8 does not).
bool validUtf8(const std::string& text) {
    std::u16string units;
    return utf8ToUtf16(text, &units) && withoutLoneSurrogates(text) == text;
}

// Names that are not valid UTF-16 beside ones that are, and the escapes ls already had: every
// text output (ls, check, the manifest) stays valid UTF-8 and tells the names apart, JSON keeps
// the exact code units, and the path of either ls form gives its stream back to cat.
TEST(CliStorage, NamesThatAreNotValidUtf16KeepEveryUnit) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;  // as ls, check and the manifest write it
        const char* utf16;  // name_utf16 in JSON; null: none
    };
    const Case cases[] = {
        {"lone high surrogate", "x\xed\xa0\x80", "x\\xed\\xa0\\x80", "0078d800"},
        {"lone low surrogate", "x\xed\xb0\x80", "x\\xed\\xb0\\x80", "0078dc00"},
        {"pair in the wrong order", "r\xed\xb0\x80\xed\xa0\x80", "r\\xed\\xb0\\x80\\xed\\xa0\\x80", "0072dc00d800"},
        {"valid pair", "p\xf0\x9f\x98\x80", "p\xf0\x9f\x98\x80", nullptr},
        {"control characters", "c\x01\x1f", "c\\x01\\x1f", nullptr},
        {"backslash", "b\\x", "b\\x5cx", nullptr},
    };
    TempDir dir;
    makeDirs(dir / "Oicq/12345");
    const std::string db = dir / "Oicq/12345/user.db";
    std::vector<CfbElement> elements;
    for (const Case& c : cases) elements.push_back({{c.name}, false, c.what});
    writeFile(db, buildCompoundFile(elements, 3));
    writeFile(dir / "Oicq/12345/msg.db", buildCompoundFile({{{"m"}, false, "m"}}, 3));

    CliRun text = runCli({"ls", db});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(validUtf8(text.out)) << text.out;
    CliRun json = runCli({"ls", "--json", db});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_TRUE(validUtf8(json.out)) << json.out;
    const nlohmann::json document = nlohmann::json::parse(json.out);
    CliRun check = runCli({"check", db});
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_TRUE(validUtf8(check.out)) << check.out;
    CliRun manifest = runCli({"export", "-q", "--no-sync", "--manifest", "-", dir / "Oicq/12345", dir / "out"});
    EXPECT_EQ(manifest.code, 0) << manifest.err;
    EXPECT_TRUE(validUtf8(manifest.out)) << manifest.out;

    for (const Case& c : cases) {
        EXPECT_NE(text.out.find("stream\t" + std::to_string(std::string(c.what).size()) + "\t" + c.shown + "\n"),
                  std::string::npos)
            << c.what << ": " << text.out;
        EXPECT_NE(check.out.find("stream\t" + db + "\t" + c.shown + "\t"), std::string::npos) << c.what;
        EXPECT_NE(manifest.out.find("\n" + c.shown + "\tuser.db\t" + c.shown + "\t"), std::string::npos)
            << c.what << ": " << manifest.out;
        const nlohmann::json* found = nullptr;
        for (const nlohmann::json& e : document["elements"])
            if (e["path"] == c.shown) found = &e;
        ASSERT_TRUE(found) << c.what << ": " << json.out;
        EXPECT_EQ((*found)["name"], withoutLoneSurrogates(c.name)) << c.what;
        if (c.utf16)
            EXPECT_EQ((*found)["name_utf16"], c.utf16) << c.what;
        else
            EXPECT_FALSE(found->contains("name_utf16")) << c.what;
        // The path as ls prints it and as JSON gives it: each finds its own stream.
        for (const std::string& path : {c.shown, (*found)["path"].get<std::string>()}) {
            CliRun back = runCli({"cat", db, path});
            EXPECT_EQ(back.code, 0) << c.what << ": " << back.err;
            EXPECT_EQ(back.out, c.what);
        }
    }
}

TEST(CliStorage, CatWritesTheStreamsBytes) {
    Database db;
    const std::pair<const char*, std::string> cases[] = {
        {"friends.v2k", "friend data"},         {"empty", ""},
        {"\\x05SummaryInformation", "summary"}, {"好友/Big", std::string(5000, 'B')},
        {"好友/Inner/x\\x5cy", "backslash"},
    };
    for (const auto& [path, data] : cases) {
        CliRun r = runCli({"cat", db.path, path});
        EXPECT_EQ(r.code, 0) << path << ": " << r.err;
        EXPECT_EQ(r.err, "") << path;
        EXPECT_EQ(r.out, data) << path;
    }
}

TEST(CliStorage, FailuresGiveOneLineNamingTheFile) {
    Database db;
    const std::string text = db.dir / "notes.txt";
    writeFile(text, "not a compound file at all");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {"ls of a missing file", {"ls", db.dir / "missing.db"}, "No such file or directory"},
        {"ls of a folder", {"ls", db.dir.path()}, "Is a directory"},
        {"ls of a text file", {"ls", text}, "not a compound file"},
        {"cat of a missing stream", {"cat", db.path, "friends.v30"}, "no stream friends.v30"},
        {"cat of a storage", {"cat", db.path, "好友"}, "好友 is a storage, not a stream"},
        {"cat of an unescaped control character", {"cat", db.path, "\x05SummaryInformation"}, "no stream"},
        {"cat of a missing file", {"cat", db.dir / "missing.db", "x"}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        CliRun r = runCli(c.args);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(lines(r.err), 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("varnel-cli: " + c.args[1] + ": ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(CliStorage, DamagedFilesListAndReadWhatTheyCanAndFail) {
    TempDir dir;
    std::string bytes = buildCompoundFile(
        {{{"a"}, false, "1"}, {{"big"}, false, std::string(5000, 'x')}, {{"S", "in"}, false, "2"}}, 3);
    const std::string original = bytes;
    CfbLayout l(original);
    // The storage's child points back to the storage, and "big" loses its chain after two sectors.
    putLe32(bytes, l.entry("S") + kEntryChild, l.idOf("S"));
    const std::uint32_t start = getLe32(original, l.entry("big") + kEntryStart);
    putLe32(bytes, l.fatEntry(l.chainSector(start, 1)), 0xFFFFFFFE);
    const std::string path = dir / "damaged.db";
    writeFile(path, bytes);

    CliRun ls = runCli({"ls", path});
    EXPECT_EQ(ls.code, 1);
    EXPECT_EQ(ls.out, "stream\t1\ta\nstorage\t-\tS\nstream\t5000\tbig\n");
    EXPECT_EQ(lines(ls.err), 1) << ls.err;
    EXPECT_NE(ls.err.find(path + ": S: directory entry"), std::string::npos) << ls.err;

    CliRun cat = runCli({"cat", path, "big"});
    EXPECT_EQ(cat.code, 1);
    EXPECT_EQ(cat.out, std::string(1024, 'x'));
    EXPECT_EQ(lines(cat.err), 1) << cat.err;
    EXPECT_NE(cat.err.find(path + ": big: only 1024 of 5000 bytes can be read: its sector chain ends after 2 of 10"),
              std::string::npos)
        << cat.err;

    CliRun intact = runCli({"cat", path, "a"});
    EXPECT_EQ(intact.code, 0) << intact.err;
    EXPECT_EQ(intact.out, "1");
}

// Real writers leave storages with an empty name (an embedded object's "\x01CompObj" in one).
// Paths join names with "/", so its children are "/NAME" and differ from a top-level "NAME".
TEST(CliStorage, EmptyStorageNamesKeepTheirPlaceInPaths) {
    TempDir dir;
    const std::string path = dir / "embedded.db";
    writeFile(path, buildCompoundFile({{{"\x01"
                                         "CompObj"},
                                        false,
                                        "top"},
                                       {{"",
                                         "\x01"
                                         "CompObj"},
                                        false,
                                        "inside empty"},
                                       {{"", "\x01Ole10Native"}, false, std::string(5000, 'n')},
                                       {{"A", "", "x"}, false, "deeper"}},
                                      3));
    CliRun ls = runCli({"ls", path});
    EXPECT_EQ(ls.code, 0) << ls.err;
    EXPECT_EQ(ls.err, "");
    EXPECT_EQ(ls.out,
              "storage\t-\t\n"
              "stream\t12\t/\\x01CompObj\n"
              "stream\t5000\t/\\x01Ole10Native\n"
              "storage\t-\tA\n"
              "storage\t-\tA/\n"
              "stream\t6\tA//x\n"
              "stream\t3\t\\x01CompObj\n");
    const std::pair<const char*, std::string> streams[] = {{"/\\x01CompObj", "inside empty"},
                                                           {"/\\x01Ole10Native", std::string(5000, 'n')},
                                                           {"A//x", "deeper"},
                                                           {"\\x01CompObj", "top"}};
    for (const auto& [shown, data] : streams) {
        CliRun c = runCli({"cat", path, shown});
        EXPECT_EQ(c.code, 0) << shown << ": " << c.err;
        EXPECT_EQ(c.out, data) << shown;
    }
    for (const char* missing : {"//\\x01CompObj", "A/x", "/x"}) {
        CliRun c = runCli({"cat", path, missing});
        EXPECT_EQ(c.code, 1) << missing;
        EXPECT_NE(c.err.find("no stream " + std::string(missing)), std::string::npos) << c.err;
    }
}

// A header that counts a mini allocation table sector that the chain does not hold hides
// nothing when no stream lives in the mini stream: one note, and success. With a stream in the
// mini stream the same header loses its bytes: a failure, as before.
TEST(CliStorage, InconsistenciesThatHideNothingAreNotes) {
    struct Case {
        const char* name;
        std::vector<CfbElement> elements;
        int code;
        const char* err;
    };
    const Case cases[] = {
        {"no mini stream", {{{"big"}, false, std::string(5000, 'b')}}, 0, "varnel-cli: note: "},
        {"a stream in the mini stream",
         {{{"big"}, false, std::string(5000, 'b')}, {{"small"}, false, "s"}},
         1,
         "varnel-cli: "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string bytes = buildCompoundFile(c.elements, 3);
        // header offset 60: first mini FAT sector; 64: number of mini FAT sectors
        putLe32(bytes, 60, 0xFFFFFFFE);
        putLe32(bytes, 64, 1);
        const std::string path = dir / "sheet.xls";
        writeFile(path, bytes);

        CliRun ls = runCli({"ls", path});
        EXPECT_EQ(ls.code, c.code) << c.name << ": " << ls.err;
        EXPECT_EQ(lines(ls.err), 1) << c.name << ": " << ls.err;
        EXPECT_EQ(ls.err.rfind(c.err + path + ": the mini allocation table is incomplete", 0), 0u)
            << c.name << ": " << ls.err;
        EXPECT_NE(ls.out.find("stream\t5000\tbig\n"), std::string::npos) << c.name;

        // check lists the note as a line of its own and fails only where bytes are lost.
        CliRun chk = runCli({"check", path});
        EXPECT_EQ(chk.code, c.code) << c.name << ": " << chk.out << chk.err;
        EXPECT_EQ(chk.out.find("note\t" + path + "\tthe mini allocation table is incomplete") != std::string::npos,
                  c.code == 0)
            << c.name << ": " << chk.out;

        CliRun cat = runCli({"cat", path, "big"});
        EXPECT_EQ(cat.code, 0) << c.name << ": " << cat.err;
        EXPECT_EQ(cat.out, std::string(5000, 'b')) << c.name;
        EXPECT_EQ(cat.err, "") << c.name;
        if (c.code != 0) {
            CliRun small = runCli({"cat", path, "small"});
            EXPECT_EQ(small.code, 1) << c.name;
            EXPECT_NE(small.err.find("only 0 of 1 bytes"), std::string::npos) << small.err;
        }
    }
}

TEST(CliStorage, UsageErrorsExitWithTwo) {
    Database db;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"ls"},
        {"ls", db.path, "--extra"},
        {"cat", db.path},
        {"cat"},
        {"help", "frobnicate"},
        {"help", "ls", "extra"},
        {"--no-such-option"},
    };
    for (const auto& args : cases) {
        CliRun r = runCli(args);
        EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(args);
        EXPECT_NE(r.err.find("varnel-cli"), std::string::npos) << testing::PrintToString(args);
    }
}

TEST(CliStorage, HelpAndVersion) {
    CliRun help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("ls"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("cat"), std::string::npos) << help.out;
    CliRun lsHelp = runCli({"ls", "--help"});
    EXPECT_EQ(lsHelp.code, 0);
    EXPECT_NE(lsHelp.out.find("DB"), std::string::npos) << lsHelp.out;
    for (const char* flag : {"--version", "-V"}) {
        CliRun version = runCli({flag});
        EXPECT_EQ(version.code, 0) << flag;
        EXPECT_EQ(version.out, std::string("varnel-cli ") + VARNEL_VERSION + "\n") << flag;
    }
    // The export's help shows its operands as its usage names them, without CLI11's option name.
    CliRun exportHelp = runCli({"export", "--help"});
    EXPECT_NE(exportHelp.out.find("\n  OICQ_DIR... EXPORT_DIR "), std::string::npos) << exportHelp.out;
    EXPECT_EQ(exportHelp.out.find("DIRS"), std::string::npos) << exportHelp.out;
}

// An exception from inside a command (here from an output stream set to throw when it fails)
// ends the program with one line and exit code 1.
TEST(CliStorage, AnExceptionEndsItWithOneLine) {
    Database db;
    struct FailingBuffer : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
    } buffer;
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(cli::run({"ls", db.path}, out, err), 1);
    EXPECT_EQ(lines(err.str()), 1) << err.str();
    EXPECT_EQ(err.str().rfind("varnel-cli: ", 0), 0u) << err.str();
}

// The writer lays a document out byte for byte as nlohmann-json's dump() lays out the same tree, on
// one line (JSON Lines): nesting, empty containers, every kind of scalar, and bytes that are not UTF-8.
TEST(JsonFields, WriterLaysOutADocumentAsDumpDoes) {
    std::ostringstream written;
    varnel::cli::JsonWriter w(written);
    w.beginObject().field("file", "a\xff\"b").field("opened", true).field("size", 5000u).field("problem", nullptr);
    w.key("empty").beginArray().endArray().key("root").beginObject().endObject();
    w.key("elements").beginArray();
    w.beginObject().field("kind", "stream").key("inner").beginArray().value("t\tx").value(-2).endArray().endObject();
    w.beginObject().endObject();
    w.endArray().strings("problems", {"one", "两"}).strings("notes", {}).endObject().finish();

    nlohmann::ordered_json j;
    j["file"] = "a\xff\"b";
    j["opened"] = true;
    j["size"] = 5000u;
    j["problem"] = nullptr;
    j["empty"] = nlohmann::ordered_json::array();
    j["root"] = nlohmann::ordered_json::object();
    nlohmann::ordered_json first;
    first["kind"] = "stream";
    first["inner"] = {"t\tx", -2};
    j["elements"] = {first, nlohmann::ordered_json::object()};
    j["problems"] = {"one", "两"};
    j["notes"] = nlohmann::ordered_json::array();
    EXPECT_EQ(written.str(), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

// The times and CLSIDs that ls --json and check --json write, before and after 1970 and on a leap day.
TEST(JsonFields, TimesAndClassIdsAreWrittenAsTheFileRecordsThem) {
    const std::pair<std::uint64_t, nlohmann::ordered_json> times[] = {
        {0, nullptr},
        {10000000, "1601-01-01T00:00:01Z"},
        {116444735990000000, "1969-12-31T23:59:59Z"},
        {116444736000000000 + 9999999, "1970-01-01T00:00:00Z"},  // whole seconds, never rounded up
        {125963012960000000, "2000-02-29T12:34:56Z"},
    };
    for (const auto& [fileTime, text] : times) EXPECT_EQ(varnel::cli::isoTime(fileTime), text) << fileTime;

    const varnel::cfb::UnixTime before = varnel::cfb::unixTimeOf(116444735990000001);
    EXPECT_EQ(before.seconds, -1);
    EXPECT_EQ(before.nanoseconds, 100);
    EXPECT_EQ(varnel::cfb::unixTimeOf(~0ULL).seconds, static_cast<std::int64_t>(~0ULL / 10000000) - 11644473600LL);

    const std::array<std::uint8_t, 16> clsid{0x20, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(varnel::cfb::clsidText(clsid), "00001020-0000-0000-C000-000000000046");
}

}  // namespace
}  // namespace varnel::test
