// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of varnel-cli check, run in-process: the line format, the summary and the exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel::test {
namespace {

// A file with a storage, streams on both sides of the mini-stream cutoff and a name that `ls`
// escapes.
std::string smallFile() {
    // "a", "b\tc" and "inner" are small enough for the mini stream. "big" takes 10 regular sectors
    // of 512 bytes and "big2" takes 9, since 4200 / 512 rounds up to 9. The final 3 is what the
    // JSON report shows as "version".
    return buildCompoundFile({{{"a"}, false, "xyz"},
                              {{"S", "b\tc"}, false, "bb"},
                              {{"S", "Lost", "inner"}, false, "lost"},
                              {{"big"}, false, std::string(5000, 'B')},
                              {{"big2"}, false, std::string(4200, 'C')}},
                             3);
}

// smallFile() with the storage "Lost" cut from the tree: "S" leads to "b\tc" alone, so "Lost" and
// "inner" are orphans and the rest is sound.
std::string withUnlinkedStorage(const std::string& intact) {
    // Pointing S's child at "b\tc" and clearing that entry's left and right links with 0xFFFFFFFF,
    // the format's no-entry value, leaves "Lost" unreachable. That makes "inner" below it
    // unreachable too.
    const CfbLayout l(intact);
    std::string bytes = intact;
    putLe32(bytes, l.entry("S") + kEntryChild, l.idOf("b\tc"));
    putLe32(bytes, l.entry("b\tc") + kEntryLeft, 0xFFFFFFFF);
    putLe32(bytes, l.entry("b\tc") + kEntryRight, 0xFFFFFFFF);
    return bytes;
}

// smallFile() with "big2"'s chain starting where "big"'s does: shared sectors, unused ones and a
// short read.
std::string withSharedStart(const std::string& intact) {
    const CfbLayout l(intact);
    std::string bytes = intact;
    // Only the start sector changes. big2 keeps its size of 4200, so it reads 9 sectors from the
    // start of big's chain.
    putLe32(bytes, l.entry("big2") + kEntryStart, getLe32(intact, l.entry("big") + kEntryStart));
    return bytes;
}

// A stream line gives the kind, database, path, size, readable bytes and state. A storage line has
// no sizes. The tab in "b\tc" is escaped as \x09, and elements follow the depth-first listing
// order.
TEST(CheckCommand, SoundFileGivesOneLinePerElementAndExitsZero) {
    TempDir dir;
    const std::string db = dir / "user.db";
    writeFile(db, smallFile());
    CliRun r = runCli({"check", db});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "stream\t" + db + "\ta\t3\t3\tok\n" +                 //
                         "storage\t" + db + "\tS\tok\n" +                  //
                         "stream\t" + db + "\tS/b\\x09c\t2\t2\tok\n" +     //
                         "storage\t" + db + "\tS/Lost\tok\n" +             //
                         "stream\t" + db + "\tS/Lost/inner\t4\t4\tok\n" +  //
                         "stream\t" + db + "\tbig\t5000\t5000\tok\n" +     //
                         "stream\t" + db + "\tbig2\t4200\t4200\tok\n" +    //
                         "summary\t" + db + "\tclean\tstorages=2 streams=5 damaged=0 orphans=0 shared=0 unused=0\n");
}

// Orphans are listed by "#" and entry index, with "-" for a storage's sizes. They are left out of
// the summary's element counts, which is why it reads storages=1 streams=4.
TEST(CheckCommand, DamageOrphansAndSharedSectorsExitOne) {
    TempDir dir;
    const std::string intact = smallFile();
    const CfbLayout l(intact);

    // An unlinked storage: its entries are orphans, the rest is sound.
    writeFile(dir / "orphaned.db", withUnlinkedStorage(intact));
    // A stream whose chain starts in another's: shared sectors, unused ones, a short read.
    writeFile(dir / "shared.db", withSharedStart(intact));

    CliRun r = runCli({"check", dir / "orphaned.db"});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string db = dir / "orphaned.db";
    EXPECT_NE(r.out.find("orphan\t" + db + "\t#" + std::to_string(l.idOf("Lost")) + "\tstorage\tLost\t-\t-\tok\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("orphan\t" + db + "\t#" + std::to_string(l.idOf("inner")) + "\tstream\tinner\t4\t4\tok\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("summary\t" + db + "\torphans\tstorages=1 streams=4 damaged=0 orphans=2 shared=0 unused=0\n"),
              std::string::npos)
        << r.out;

    r = runCli({"check", dir / "shared.db"});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string db2 = dir / "shared.db";
    // The start sectors are read from the intact file, so the expectations do not depend on where
    // the writer placed each chain.
    const std::uint32_t big = getLe32(intact, l.entry("big") + kEntryStart);
    const std::uint32_t big2 = getLe32(intact, l.entry("big2") + kEntryStart);
    // big2 (9 sectors) runs through big's 10 and is read whole; its own 9 sectors lie unused.
    EXPECT_NE(r.out.find("shared\t" + db2 + "\tsector\t" + std::to_string(big) + "\t9\t/big\t/big2\n"),
              std::string::npos)
        << r.out;
    // The 9 sectors big2's own chain held are now reached by no stream and count as unused.
    EXPECT_NE(r.out.find("unused\t" + db2 + "\tsector\t" + std::to_string(big2) + "\t9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary\t" + db2 + "\tdamaged\tstorages=2 streams=5 damaged=0 orphans=0 shared=9 unused=9\n"),
              std::string::npos)
        << r.out;
}

// A size of 6000 needs 12 sectors of 512 bytes, but big's chain holds 10. Only 10 × 512 = 5120
// bytes are readable, and the line gives that reason after "damaged: ".
TEST(CheckCommand, ShortStreamIsDamagedWithItsReason) {
    TempDir dir;
    std::string bytes = smallFile();
    putLe32(bytes, CfbLayout(bytes).entry("big") + kEntrySize, 6000);
    writeFile(dir / "short.db", bytes);
    CliRun r = runCli({"check", dir / "short.db"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("stream\t" + dir / "short.db" +
                         "\tbig\t6000\t5120\tdamaged: only 5120 of 6000 bytes can be read: its sector chain ends "
                         "after 10 of 12 sectors\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\tdamaged\tstorages=2 streams=5 damaged=1 "), std::string::npos) << r.out;
}

// Every database gets its own summary even after a failure. A text file and a missing path are
// both "unreadable", and the exit code is 1 while the sound file alone would give 0.
TEST(CheckCommand, EveryDatabaseIsCheckedAndTheWorstCodeWins) {
    TempDir dir;
    writeFile(dir / "good.db", smallFile());
    writeFile(dir / "text.db", "not a compound file");
    CliRun r = runCli({"check", dir / "good.db", dir / "text.db", dir / "missing.db"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("summary\t" + dir / "good.db" + "\tclean\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary\t" + dir / "text.db" + "\tunreadable\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary\t" + dir / "missing.db" + "\tunreadable\t"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(dir / "text.db" + ": not a compound file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir / "missing.db"), std::string::npos) << r.err;

    // A database path with a line break cannot break the line format.
    writeFile(dir / "odd\nname.db", smallFile());
    // The line feed in the path is escaped as \x0a. A name with a line feed would otherwise break
    // the one-line-per-finding format.
    r = runCli({"check", dir / "odd\nname.db"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("summary\t" + dir / "odd\\x0aname.db" + "\tclean\t"), std::string::npos) << r.out;
}

// The documents of several databases: one a line (JSON Lines), each line ended by a line feed.
std::vector<nlohmann::json> documents(const std::string& out) {
    // Each line is parsed on its own. A last document without a line feed would still parse, so
    // the trailing line feed is checked separately.
    std::vector<nlohmann::json> all;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    return all;
}

TEST(CheckCommand, JsonGivesTheSameFindingsAsTheLines) {
    TempDir dir;
    const std::string intact = smallFile();
    const CfbLayout l(intact);
    writeFile(dir / "good.db", intact);
    writeFile(dir / "orphaned.db", withUnlinkedStorage(intact));
    // Besides the shared start, big's size is raised to 6000, so this document also holds one
    // damaged stream.
    std::string shared = withSharedStart(intact);
    putLe32(shared, l.entry("big") + kEntrySize, 6000);
    writeFile(dir / "shared.db", shared);
    writeFile(dir / "text.db", "not a compound file");

    CliRun r = runCli({"check", "--json", dir / "good.db", dir / "orphaned.db", dir / "shared.db", dir / "text.db"});
    EXPECT_EQ(r.code, 1);
    const std::vector<nlohmann::json> docs = documents(r.out);
    ASSERT_EQ(docs.size(), 4u) << r.out;

    const nlohmann::json& good = docs[0];
    EXPECT_EQ(good["file"], dir / "good.db");
    EXPECT_EQ(good["opened"], true);
    EXPECT_EQ(good["version"], 3);
    EXPECT_EQ(good["state"], "clean");
    EXPECT_EQ(good["root"]["index"], 0);
    // The 7 elements are a, S, b\tc, Lost, inner, big and big2. Index 1 is storage S, which has
    // null size and readable, and index 5 is big.
    ASSERT_EQ(good["elements"].size(), 7u);
    // Named as ls --json names them: the escaped path, the UTF-8 name, the entry's record.
    const nlohmann::json& escaped = good["elements"][2];
    EXPECT_EQ(escaped["kind"], "stream");
    EXPECT_EQ(escaped["path"], "S/b\\x09c");
    EXPECT_EQ(escaped["name"], "b\tc");
    EXPECT_EQ(escaped["index"], l.idOf("b\tc"));
    EXPECT_EQ(escaped["size"], 2);
    EXPECT_EQ(escaped["readable"], 2);
    EXPECT_EQ(escaped["clsid"], "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(escaped["problem"].is_null());
    EXPECT_TRUE(good["elements"][1]["size"].is_null());
    EXPECT_TRUE(good["elements"][1]["readable"].is_null());
    for (const char* empty : {"orphans", "shared", "unused", "problems", "notes"})
        EXPECT_TRUE(good[empty].empty()) << empty;
    EXPECT_EQ(good["summary"], nlohmann::json::parse(R"({"storages":2,"streams":5,"damaged":0,"orphans":0,)"
                                                     R"("shared":0,"unused":0})"));

    const nlohmann::json& orphans = docs[1];
    EXPECT_EQ(orphans["state"], "orphans");
    ASSERT_EQ(orphans["orphans"].size(), 2u);
    EXPECT_EQ(orphans["orphans"][0]["kind"], "storage");
    EXPECT_EQ(orphans["orphans"][0]["name"], "Lost");
    EXPECT_EQ(orphans["orphans"][0]["index"], l.idOf("Lost"));
    // An orphan has no path because no storage leads to it. It is named by its entry name and
    // index instead.
    EXPECT_FALSE(orphans["orphans"][0].contains("path"));
    EXPECT_EQ(orphans["orphans"][1]["name"], "inner");
    EXPECT_EQ(orphans["orphans"][1]["readable"], 4);
    EXPECT_EQ(orphans["summary"]["orphans"], 2);

    const nlohmann::json& damaged = docs[2];
    EXPECT_EQ(damaged["state"], "damaged");
    const std::uint32_t big = getLe32(intact, l.entry("big") + kEntryStart);
    const std::uint32_t big2 = getLe32(intact, l.entry("big2") + kEntryStart);
    ASSERT_EQ(damaged["shared"].size(), 1u) << damaged.dump();
    EXPECT_EQ(damaged["shared"][0],
              nlohmann::json::parse("{\"unit\":\"sector\",\"first\":" + std::to_string(big) +
                                    ",\"count\":9,\"first_user\":\"/big\",\"later_user\":\"/big2\"}"));
    ASSERT_EQ(damaged["unused"].size(), 1u);
    EXPECT_EQ(damaged["unused"][0]["first"], big2);
    EXPECT_EQ(damaged["unused"][0]["count"], 9);
    const nlohmann::json& shortStream = damaged["elements"][5];
    EXPECT_EQ(shortStream["path"], "big");
    EXPECT_EQ(shortStream["size"], 6000);
    EXPECT_EQ(shortStream["readable"], 5120);
    EXPECT_EQ(shortStream["problem"],
              "only 5120 of 6000 bytes can be read: its sector chain ends after 10 of 12 sectors");
    EXPECT_EQ(damaged["summary"]["damaged"], 1);
    EXPECT_EQ(damaged["summary"]["shared"], 9);

    const nlohmann::json& unreadable = docs[3];
    // A file that cannot be opened still yields a document: opened is false, and its one problem
    // carries the reason in full.
    EXPECT_EQ(unreadable["opened"], false);
    EXPECT_EQ(unreadable["state"], "unreadable");
    ASSERT_EQ(unreadable["problems"].size(), 1u);
    EXPECT_EQ(unreadable["problems"][0], dir / "text.db" + ": not a compound file (no compound-file signature)");
    // The reason goes to standard error as well, once.
    EXPECT_EQ(r.err, "varnel-cli: " + dir / "text.db" + ": not a compound file (no compound-file signature)\n");
}

// A listed element whose type byte is no storage's or stream's hides what its entry points at:
// check calls it damage and names its index, type and size; ls leaves it out and fails.
TEST(CheckCommand, ElementOfUnknownTypeIsDamage) {
    // "b" is a 100-byte stream whose type byte is overwritten with each of two values that mean
    // neither storage nor stream.
    const std::string intact = buildCompoundFile(
        {{{"a"}, false, "xyz"}, {{"b"}, false, std::string(100, 'b')}, {{"big"}, false, std::string(5000, 'B')}}, 3);
    const CfbLayout l(intact);
    const std::string b = std::to_string(l.idOf("b"));
    for (int type : {7, 9}) {
        TempDir dir;
        const std::string db = dir / "unknown.db";
        std::string bytes = intact;
        bytes[l.entry("b") + kEntryType] = static_cast<char>(type);
        writeFile(db, bytes);
        const std::string problem =
            "directory entry " + b + " is of unknown type " + std::to_string(type) +
            ", neither a storage nor a stream; its entry gives 100 bytes from sector 0x" + [&] {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", getLe32(intact, l.entry("b") + kEntryStart));
                return std::string(hex);
            }();

        CliRun r = runCli({"check", db});
        EXPECT_EQ(r.code, 1) << type;
        // The unknown line adds the entry index and the raw type after the path. It reports 100
        // readable bytes because the entry's chain is followed like a stream's.
        EXPECT_NE(r.out.find("unknown\t" + db + "\tb\t#" + b + "\t" + std::to_string(type) +
                             "\t100\t100\tdamaged: " + problem + "\n"),
                  std::string::npos)
            << r.out;
        // Its bytes are read as a stream's would be, so no sector of it counts as unused.
        EXPECT_NE(
            r.out.find("summary\t" + db + "\tdamaged\tstorages=0 streams=2 damaged=1 orphans=0 shared=0 unused=0\n"),
            std::string::npos)
            << r.out;

        r = runCli({"check", "--json", db});
        EXPECT_EQ(r.code, 1);
        const nlohmann::json document = nlohmann::json::parse(r.out);
        EXPECT_EQ(document["state"], "damaged");
        ASSERT_EQ(document["elements"].size(), 3u) << r.out;
        const nlohmann::json& unknown = document["elements"][1];
        EXPECT_EQ(unknown["kind"], "unknown");
        EXPECT_EQ(unknown["type"], type);
        EXPECT_EQ(unknown["path"], "b");
        EXPECT_EQ(unknown["index"], l.idOf("b"));
        EXPECT_EQ(unknown["size"], 100);
        EXPECT_EQ(unknown["readable"], 100);
        EXPECT_EQ(unknown["problem"], problem);
        EXPECT_EQ(document["summary"]["damaged"], 1);

        // ls lists the two remaining streams and then fails. Its error is prefixed with the
        // element's path "b".
        r = runCli({"ls", db});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "stream\t3\ta\nstream\t5000\tbig\n");
        EXPECT_EQ(r.err, "varnel-cli: " + db + ": b: " + problem + "\n");
        r = runCli({"ls", "--json", db});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(nlohmann::json::parse(r.out)["problems"], nlohmann::json::array({"b: " + problem}));
    }
}

// Inconsistencies that hide nothing: a note line (and a JSON note), the file stays clean, exit 0.
TEST(CheckCommand, InconsistenciesThatHideNothingAreNotes) {
    const std::string intact = smallFile();
    const CfbLayout l(intact);
    const std::string a = std::to_string(l.idOf("a")), big = std::to_string(l.idOf("big"));
    // A sector after the file's last, whose last link points to itself: a DIFAT chain's loop.
    const std::uint32_t extra = static_cast<std::uint32_t>(intact.size() / 512 - 1);
    // The name "a" takes 4 bytes, one UTF-16 character and its terminator. "big" takes 8.
    const std::string rule = " (a name ends at its first NUL, after at most 31 characters)";
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        std::string note;
        std::string path = "";  // the stream the name patch renames, as listed afterwards
    };
    const Case cases[] = {
        {"name length 0xFFFF", [&](std::string& b) { putLe16(b, l.entry("a") + 64, 0xFFFF); },
         "directory entry " + a + " (\"a\"): its name length field says 65535 bytes, where the name takes 4" + rule},
        {"odd name length", [&](std::string& b) { putLe16(b, l.entry("big") + 64, 7); },
         "directory entry " + big + " (\"big\"): its name length field says 7 bytes, where the name takes 8" + rule},
        {"characters after a NUL",
         [&](std::string& b) {
             // "big" becomes "e", NUL, "x", the length counting all three and the terminator.
             const std::size_t at = l.entry("big");
             putLe16(b, at, 'e');
             putLe16(b, at + 2, 0);
             putLe16(b, at + 4, 'x');
             putLe16(b, at + 64, 8);
         },
         "directory entry " + big + " (\"e\"): its name length field says 8 bytes, where the name takes 4" + rule, "e"},
        {"DIFAT loops after the sectors it needs",
         [&](std::string& b) {
             // The appended sector's last 4-byte slot, at 508, points back to the sector itself.
             // Header offset 68 makes it the first DIFAT sector, and offset 72 sets the DIFAT
             // count to 0x10000, which is 65536.
             std::string sector(512, '\0');
             putLe32(sector, 508, extra);
             b += sector;
             putLe32(b, 68, extra);
             putLe32(b, 72, 0x10000);
         },
         "the DIFAT chain goes on after the 0 sectors it needs and loops (sector 0x" +
             [&] {
                 char hex[16];
                 std::snprintf(hex, sizeof hex, "%08X", extra);
                 return std::string(hex);
             }() +
             " is met twice); the header counts 65536"},
        {"DIFAT count beyond its chain", [&](std::string& b) { putLe32(b, 72, 0x10000); },
         "the header counts 65536 DIFAT sectors where the DIFAT chain holds 0"},
    };
    // Each case must leave the file clean with exit 0, yet print its note line. The renamed case
    // also checks that cat, asked for "e", still returns big's 5000 bytes.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string db = dir / "noted.db";
        std::string bytes = intact;
        c.patch(bytes);
        writeFile(db, bytes);
        CliRun r = runCli({"check", db});
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find("note\t" + db + "\t" + c.note + "\n"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find("summary\t" + db + "\tclean\tstorages=2 streams=5 damaged=0 "), std::string::npos)
            << c.what << ": " << r.out;
        if (!c.path.empty()) {
            EXPECT_NE(r.out.find("stream\t" + db + "\t" + c.path + "\t5000\t5000\tok\n"), std::string::npos) << r.out;
            CliRun cat = runCli({"cat", db, c.path});
            EXPECT_EQ(cat.out, std::string(5000, 'B')) << c.what;
        }
        // The JSON report must carry the same single note in its notes array and keep the state
        // clean.
        r = runCli({"check", "--json", db});
        EXPECT_EQ(r.code, 0) << c.what;
        const nlohmann::json document = nlohmann::json::parse(r.out);
        EXPECT_EQ(document["state"], "clean") << c.what;
        EXPECT_EQ(document["notes"], nlohmann::json::array({c.note})) << c.what;
        // ls succeeds too, with the note on standard error.
        r = runCli({"ls", db});
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_NE(r.err.find("note: " + db + ": " + c.note), std::string::npos) << c.what << ": " << r.err;
    }
}

// Without a database argument, check writes nothing to standard output and exits 2. The usage text
// on standard error names the DB argument.
TEST(CheckCommand, UsageErrorExitsTwo) {
    CliRun r = runCli({"check"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("DB"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnel::test
