// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of archives: one read from the start serves every member a run opens, and what it unpacks is limited.
#include <gtest/gtest.h>

#include <cstdlib>

#include "source/Container.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"
#include "support/SmallDatabases.h"

namespace varnel::source {
namespace {

// Single quotes make the shell in SetUp take the temporary directory as one word.
std::string quote(const std::string& path) { return "'" + path + "'"; }

// A tar.gz holding OICQ/12345/user.db and msg.db, then 20 MiB of zeros (`zeros` in front, or none).
class TwoDatabases : public ::testing::Test {
protected:
    // The test is skipped rather than failed when python3 is not on the PATH. msg.db gets 512
    // extra NUL bytes so its size differs from user.db's, which a later test checks. The 20 MiB
    // "zeros" member comes after both databases, so a 10 MiB limit is reached only past them.
    void SetUp() override {
        if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
        test::writeFile(dir / "user.db", test::contactsDatabase());
        test::writeFile(dir / "msg.db", test::contactsDatabase() + std::string(512, '\0'));
        archive = dir / "oicq.tar.gz";
        // Python's tarfile writes the archive under member names different from the local file
        // names. system() must return 0, or no test runs on a missing archive.
        ASSERT_EQ(std::system(("cd " + quote(dir.path()) +
                               " && python3 -c \"import io, tarfile; t = tarfile.open('oicq.tar.gz', 'w:gz'); "
                               "t.add('user.db', 'OICQ/12345/user.db'); t.add('msg.db', 'OICQ/12345/msg.db'); "
                               "z = tarfile.TarInfo('zeros'); z.size = 20 << 20; "
                               "t.addfile(z, io.BytesIO(bytes(z.size))); t.close()\"")
                                  .c_str()),
                  0);
    }
    test::TempDir dir;
    std::string archive;
};

// The archivePasses difference counts the reads of the archive from its start. Exporting both
// databases of OICQ/12345 must need exactly one.
TEST_F(TwoDatabases, ExportOfBothDatabasesReadsTheArchiveOnce) {
    const std::uint64_t before = archivePasses();
    const test::CliRun run = test::runCli(
        {"export", "-q", "--no-sync", "--manifest", dir / "m.tsv", "--image", archive, "OICQ/12345", dir / "out"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(archivePasses() - before, 1u);
    EXPECT_EQ(test::readFile(dir / "out/12345/msg.dat"), test::patternBytes(6000, 3));
}

// The members are announced with expect() before any is opened, so the single pass keeps both. The
// msg path with a leading slash, "." and a doubled slash must resolve to the same member.
TEST_F(TwoDatabases, ExpectedMembersAWalkAndAMissingNameNeedNoSecondRead) {
    std::string error;
    auto container = openContainer(archive, &error);
    ASSERT_TRUE(container) << error;
    const std::uint64_t before = archivePasses();
    InnerName user, msg, nothing;
    user.path = "OICQ/12345/user.db";
    msg.path = "/OICQ/./12345//msg.db";
    nothing.path = "OICQ/12345/none.db";
    container->expect({user, msg});
    InnerFile found;
    auto userBytes = container->openFile(user, &found, &error);
    ASSERT_TRUE(userBytes) << error;
    EXPECT_EQ(found.member, "OICQ/12345/user.db");
    auto msgBytes = container->openFile(msg, &found, &error);
    ASSERT_TRUE(msgBytes) << error;
    EXPECT_EQ(msgBytes->size(), test::contactsDatabase().size() + 512);
    std::vector<std::string> walked;
    EXPECT_TRUE(container->walk([&](const InnerFile& f) { walked.push_back(f.path); }, nullptr, &error));
    // Walked paths start with "/" and follow archive order, including the non-database "zeros"
    // member.
    EXPECT_EQ(walked, (std::vector<std::string>{"/OICQ/12345/user.db", "/OICQ/12345/msg.db", "/zeros"}));
    bool missing = false;
    // A missing name is answered from the pass already made. It sets *missing, and the error names
    // the archive, "!" and the normalized inner path.
    EXPECT_FALSE(container->openFile(nothing, nullptr, &error, &missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(error, archive + "!/OICQ/12345/none.db: no such file in the archive");
    EXPECT_EQ(archivePasses() - before, 1u);
}

// 10 << 20 is 10485760 bytes, half of the zeros member. Reading up to the databases therefore fits
// within the limit, but reading on through the zeros does not.
TEST_F(TwoDatabases, WhatAReadMayUnpackIsLimited) {
    UnpackLimits limits;
    limits.bytes = 10 << 20;
    std::string error;
    auto container = openContainer(archive, &error, limits);
    ASSERT_TRUE(container) << error;
    // The databases lie before the zeros: they are read, and the walk that goes on is refused.
    InnerName user;
    user.path = "OICQ/12345/user.db";
    InnerFile found;
    ASSERT_TRUE(container->openFile(user, &found, &error)) << error;
    // The open itself succeeds. Its one note warns that nothing after this member can be read
    // within the limit.
    ASSERT_EQ(found.notes.size(), 1u);
    EXPECT_NE(found.notes[0].find("the archive cannot be read past this member (too large to hold"), std::string::npos)
        << found.notes[0];
    std::size_t walked = 0;
    // All three members are reported to the visitor before the walk fails on the limit. The error
    // names the option that raises it.
    EXPECT_FALSE(container->walk([&](const InnerFile&) { ++walked; }, nullptr, &error));
    EXPECT_EQ(walked, 3u);
    EXPECT_EQ(error,
              archive + ": too large to hold: it unpacks to more than 10 MiB (--max-decompress raises the limit)");
}

}  // namespace
}  // namespace varnel::source
