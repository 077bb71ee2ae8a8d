// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of varnel-cli check, run in-process: the line format, the summary and the exit codes.
#include <gtest/gtest.h>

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
    putLe32(bytes, l.entry("big2") + kEntryStart, getLe32(intact, l.entry("big") + kEntryStart));
    return bytes;
}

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
    const std::uint32_t big = getLe32(intact, l.entry("big") + kEntryStart);
    const std::uint32_t big2 = getLe32(intact, l.entry("big2") + kEntryStart);
    // big2 (9 sectors) runs through big's 10 and is read whole; its own 9 sectors lie unused.
    EXPECT_NE(r.out.find("shared\t" + db2 + "\tsector\t" + std::to_string(big) + "\t9\t/big\t/big2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("unused\t" + db2 + "\tsector\t" + std::to_string(big2) + "\t9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary\t" + db2 + "\tdamaged\tstorages=2 streams=5 damaged=0 orphans=0 shared=9 unused=9\n"),
              std::string::npos)
        << r.out;
}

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
    r = runCli({"check", dir / "odd\nname.db"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("summary\t" + dir / "odd\\x0aname.db" + "\tclean\t"), std::string::npos) << r.out;
}

// The documents of several databases, one after the other.
std::vector<nlohmann::json> documents(const std::string& out) {
    std::vector<nlohmann::json> all;
    std::istringstream in(out);
    while (in >> std::ws, !in.eof()) {
        nlohmann::json document;
        in >> document;
        all.push_back(std::move(document));
    }
    return all;
}

TEST(CheckCommand, JsonGivesTheSameFindingsAsTheLines) {
    TempDir dir;
    const std::string intact = smallFile();
    const CfbLayout l(intact);
    writeFile(dir / "good.db", intact);
    writeFile(dir / "orphaned.db", withUnlinkedStorage(intact));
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
    EXPECT_EQ(unreadable["opened"], false);
    EXPECT_EQ(unreadable["state"], "unreadable");
    ASSERT_EQ(unreadable["problems"].size(), 1u);
    EXPECT_EQ(unreadable["problems"][0], dir / "text.db" + ": not a compound file (no compound-file signature)");
    // The reason goes to standard error as well, once.
    EXPECT_EQ(r.err, "varnel-cli: " + dir / "text.db" + ": not a compound file (no compound-file signature)\n");
}

TEST(CheckCommand, UsageErrorExitsTwo) {
    CliRun r = runCli({"check"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("DB"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnel::test
