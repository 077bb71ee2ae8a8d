// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing Varnel writes reaches what it reads: the writing policy's check, and the commands' refusals.
#include "common/ProtectedInputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "cli/Messages.h"
#include "common/FileWrite.h"
#include "common/Sha256.h"
#include "common/TargetFolder.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::runCli;

// Every file below a folder with the SHA-256 of its bytes: what the inputs hold, and that
// nothing was added.
std::map<std::string, std::string> hashesBelow(const std::string& folder) {
    std::map<std::string, std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            hashes[entry.path().string()] = "<dir>";
            continue;
        }
        const std::string bytes = test::readFile(entry.path().string());
        Sha256 sha;
        sha.update(bytes.data(), bytes.size());
        hashes[entry.path().string()] = sha.hexDigest();
    }
    return hashes;
}

// Runs the rest of a test in another current folder, and goes back.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// A folder "in" that is an input with a file in it, an input file beside it with a hard link,
// a link to the input folder, and a free folder "out".
struct Inputs {
    Inputs() {
        test::makeDirs(dir / "in");
        test::makeDirs(dir / "out");
        test::writeFile(dir / "in/user.db", "database");
        test::writeFile(dir / "other.db", "other");
        EXPECT_EQ(::link((dir / "other.db").c_str(), (dir / "hard").c_str()), 0);
        EXPECT_EQ(::symlink("in", (dir / "link").c_str()), 0);
    }
    test::TempDir dir;
};

TEST(ProtectedInputs, ReachedByPathDeviceAndInode) {
    CatalogueScope english(cli::kGettextCatalogue);  // the messages' ids, in the test's C locale
    Inputs f;
    const std::string& d = f.dir.path();
    {
        ProtectedInputs inputs;
        inputs.add(d + "/in");
        inputs.add(d + "/other.db");
        inputs.add(d + "/not-there");  // nothing to keep
        struct Case {
            std::string path;
            bool holds;
            std::string refusal;  // empty: allowed
        };
        const Case cases[] = {
            {d + "/in", false, d + "/in: refused: it is " + d + "/in, which this run reads"},
            {d + "/in/user.db", false, d + "/in/user.db: refused: it lies in " + d + "/in, which this run reads"},
            {d + "/in/new/deeper", false, d + "/in/new/deeper: refused: it lies in " + d + "/in, which this run reads"},
            {d + "/out/../in/x", false, d + "/out/../in/x: refused: it lies in " + d + "/in, which this run reads"},
            {d + "/link/user.db", false, d + "/link/user.db: refused: it lies in " + d + "/in, which this run reads"},
            {d + "/other.db", false, d + "/other.db: refused: it is " + d + "/other.db, which this run reads"},
            {d + "/hard", false, d + "/hard: refused: it is " + d + "/other.db, which this run reads"},
            {d, true, d + ": refused: it holds " + d + "/in, which this run reads"},
            {d, false, ""},
            {d + "/out/file", false, ""},
            {d + "/out", true, ""},
            {d + "/new/folder", true, ""},
            {d + "/inner", false, ""},  // shares the input's name as a prefix only
        };
        for (const Case& c : cases) EXPECT_EQ(inputReachedBy(c.path, c.holds), c.refusal) << c.path;

        // Every writer of the policy refuses before anything is opened, made or emptied.
        std::string error;
        OutputFile out;
        EXPECT_FALSE(out.open(d + "/in/user.db", &error));
        EXPECT_EQ(error, d + "/in/user.db: refused: it lies in " + d + "/in, which this run reads");
        EXPECT_FALSE(writeFileBytes(d + "/hard", "text", &error));
        EXPECT_EQ(error, d + "/hard: refused: it is " + d + "/other.db, which this run reads");
        EXPECT_FALSE(writeFileBytes(d + "/in/new.txt", "text", &error));
        EXPECT_FALSE(MakeDirPath(d + "/in/sub/deeper", &error));
        EXPECT_FALSE(fs::exists(d + "/in/sub"));
        TargetFolder folder;
        EXPECT_FALSE(folder.open(d + "/in", &error));
        EXPECT_EQ(error, d + "/in: refused: it is " + d + "/in, which this run reads");
        EXPECT_FALSE(folder.openFollowing(d + "/link", &error));
        ASSERT_TRUE(folder.open(d, &error)) << error;
        UniqueFd fd;
        EXPECT_EQ(folder.create("other.db", &fd, &error), TargetFolder::Created::Failed);
        EXPECT_EQ(error, d + "/other.db: refused: it is " + d + "/other.db, which this run reads");
        EXPECT_EQ(folder.create("hard", &fd, &error), TargetFolder::Created::Failed);
        TargetFolder child;
        EXPECT_EQ(folder.makeFolder("in", &child, &error), TargetFolder::Created::Failed);
        EXPECT_EQ(error, d + "/in: refused: it is " + d + "/in, which this run reads");
        EXPECT_EQ(folder.create("fresh", &fd, &error), TargetFolder::Created::Ok) << error;
    }
    EXPECT_EQ(test::readFile(d + "/in/user.db"), "database");
    EXPECT_EQ(test::readFile(d + "/other.db"), "other");
    EXPECT_FALSE(fs::exists(d + "/in/new.txt"));
    // Once the inputs are out of force, the same writes go through.
    EXPECT_EQ(inputReachedBy(d + "/in/user.db"), "");
    std::string error;
    EXPECT_TRUE(writeFileBytes(d + "/in/new.txt", "text", &error)) << error;
}

TEST(ProtectedInputs, LiesIn) {
    Inputs f;
    const std::string& d = f.dir.path();
    EXPECT_TRUE(liesIn(d + "/out/a", d + "/out"));
    EXPECT_TRUE(liesIn(d + "/out", d + "/out/"));
    EXPECT_TRUE(liesIn(d + "/link/user.db", d + "/in"));
    EXPECT_TRUE(liesIn(d + "/x/y/z", d + "/x/y"));  // neither exists yet
    EXPECT_TRUE(liesIn(d + "/x/../out/q", d + "/out"));
    EXPECT_FALSE(liesIn(d + "/outer", d + "/out"));
    EXPECT_FALSE(liesIn(d + "/out", d + "/out/a"));
    EXPECT_FALSE(liesIn(d + "/in/user.db", d + "/x"));
    EXPECT_FALSE(liesIn(d + "/x/yz", d + "/x/y"));
}

// The reproductions of the commands that wrote over their own inputs: each is refused before
// anything is written (exit 2, one line naming both paths), and every file in the case's
// folder keeps its bytes, with nothing added.
TEST(ProtectedInputs, CommandsNeverWriteOverWhatTheyRead) {
    // A database holding a storage "K" with the streams "msg.db" and "user.db".
    const std::string nestedDb = test::buildCompoundFile(
        {{{"K", "msg.db"}, false, std::string(460, 'm')}, {{"K", "user.db"}, false, std::string(300, 'u')}});
    const std::string plainDb = test::buildCompoundFile({{{"version"}, false, "1"}, {{"info"}, false, "user info"}});
    // The folder OICQ holding user.db.
    const auto oicqFolder = [&](const std::string& root) {
        test::makeDirs(root + "/OICQ");
        test::writeFile(root + "/OICQ/user.db", plainDb);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> make;
        std::string cwd;  // below the case's folder
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"an OICQ directory inside the tree the export writes",
         [&](const std::string& root) {
             test::makeDirs(root + "/nest/K/user.db/K");
             test::writeFile(root + "/nest/K/user.db/K/user.db", nestedDb);
             test::writeFile(root + "/nest/K/user.db/K/msg.db", plainDb);
         },
         "nest",
         {"export", "--tree", "K/user.db/K", "."},
         2,
         "varnel-cli: ./K: refused: it holds K/user.db/K, which this run reads; nothing was exported\n"},
        {"one folder's export holding the other folder",
         [&](const std::string& root) {
             test::makeDirs(root + "/A");
             test::writeFile(root + "/A/user.db", test::buildCompoundFile({{{"S", "user.db"}, false, "A's"}}));
             test::makeDirs(root + "/out/A/user.db/S");
             test::writeFile(root + "/out/A/user.db/S/user.db", plainDb);
         },
         "",
         {"export", "--tree", "A", "out/A/user.db/S", "out"},
         2,
         "varnel-cli: out/A: refused: it holds out/A/user.db/S, which this run reads; nothing was exported\n"},
        {"the manifest over the database",
         oicqFolder,
         "",
         {"export", "--manifest", "OICQ/user.db", "OICQ", "out"},
         2,
         "varnel-cli: OICQ/user.db: refused: it is OICQ/user.db, which this run reads; nothing was exported\n"},
        {"the manifest in the OICQ directory",
         oicqFolder,
         "",
         {"export", "--manifest", "OICQ/manifest.tsv", "OICQ", "out"},
         2,
         "varnel-cli: OICQ/manifest.tsv: refused: it lies in OICQ, which this run reads; nothing was exported\n"},
        {"the manifest over a file the export writes",
         [&](const std::string& root) {
             test::makeDirs(root + "/12345");
             test::writeFile(root + "/12345/user.db", plainDb);
         },
         "",
         {"export", "--manifest", "TARGET/12345/version", "12345", "TARGET"},
         2,
         "varnel-cli: TARGET/12345/version: refused: it lies in TARGET/12345, where this run exports; nothing was "
         "exported\n"},
        {"the export into the OICQ directory",
         oicqFolder,
         "",
         {"export", "OICQ", "OICQ/backup"},
         2,
         "varnel-cli: OICQ/backup/OICQ: refused: it lies in OICQ, which this run reads; nothing was exported\n"},
        {"the saved list over the database",
         oicqFolder,
         "",
         {"friends", "-o", "OICQ/user.db", "OICQ"},
         2,
         "varnel-cli: OICQ/user.db: refused: it is OICQ/user.db, which this run reads\n"},
        {"the saved list in the face folder",
         [&](const std::string& root) {
             test::makeDirs(root + "/Oicq/12345");
             test::makeDirs(root + "/Oicq/newface");
             test::writeFile(root + "/Oicq/12345/user.db", plainDb);
             test::writeFile(root + "/Oicq/newface/1-1.bmp", "BM");
         },
         "",
         {"friends", "-o", "Oicq/newface/1-1.bmp", "Oicq/12345"},
         2,
         "varnel-cli: Oicq/newface/1-1.bmp: refused: it lies in Oicq/newface/, which this run reads\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        c.make(dir.path());
        const auto before = hashesBelow(dir.path());
        CliRun r;
        {
            CurrentFolder cwd(dir / c.cwd);
            r = runCli(c.args);
        }
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(hashesBelow(dir.path()), before) << c.what;
    }
}

// A hard link of the database that an earlier run left in the target is found when the export
// meets it: the run stops there and the database keeps its bytes.
TEST(ProtectedInputs, AHardLinkOfTheDatabaseInTheTargetIsNotWritten) {
    test::TempDir dir;
    test::makeDirs(dir / "Oicq/12345");
    test::writeFile(dir / "Oicq/12345/user.db", test::buildCompoundFile({{{"a"}, false, "new bytes"}}));
    test::makeDirs(dir / "out/12345");
    ASSERT_EQ(::link((dir / "Oicq/12345/user.db").c_str(), (dir / "out/12345/a").c_str()), 0);
    const auto before = hashesBelow(dir / "Oicq");
    CliRun r = runCli({"export", dir / "Oicq/12345", dir / "out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(dir / "out/12345/a: refused: it is " + dir / "Oicq/12345/user.db, which this run reads"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(hashesBelow(dir / "Oicq"), before);
}

}  // namespace
}  // namespace varnel
