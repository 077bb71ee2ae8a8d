// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of varnel-cli check, run in-process: the line format, the summary and the exit codes.
#include <gtest/gtest.h>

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
    std::string orphaned = intact;
    putLe32(orphaned, l.entry("S") + kEntryChild, l.idOf("b\tc"));
    putLe32(orphaned, l.entry("b\tc") + kEntryLeft, 0xFFFFFFFF);
    putLe32(orphaned, l.entry("b\tc") + kEntryRight, 0xFFFFFFFF);
    writeFile(dir / "orphaned.db", orphaned);
    // A stream whose chain starts in another's: shared sectors, unused ones, a short read.
    std::string shared = intact;
    putLe32(shared, l.entry("big2") + kEntryStart, getLe32(intact, l.entry("big") + kEntryStart));
    writeFile(dir / "shared.db", shared);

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

TEST(CheckCommand, UsageErrorExitsTwo) {
    CliRun r = runCli({"check"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("DB"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnel::test
