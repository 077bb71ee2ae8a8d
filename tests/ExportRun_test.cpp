// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: the walk, damage, write failures, varnel-cli export.
#include "export/ExportRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "cli/Cli.h"
#include "export/ExportSummary.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test::Element;
using Files = std::map<std::string, std::string>;

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);  // holds zero bytes
    return s;
}

// Every file of a folder with its bytes; sub-folders are listed with the content "<dir>".
Files filesIn(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<dir>") : test::readFile(entry.path().string());
    return files;
}

// An OICQ directory ".../Oicq/12345" and an export directory ".../export" in a fresh folder.
class OicqFolder {
public:
    OicqFolder() { test::makeDirs(oicq()); }
    std::string oicq() const { return dir / "Oicq/12345"; }
    std::string exportDir() const { return dir / "export"; }
    std::string target() const { return dir / "export/12345"; }
    std::string userDb() const { return oicq() + "/user.db"; }
    std::string msgDb() const { return oicq() + "/msg.db"; }
    void make(const std::string& db, const std::vector<Element>& elements) {
        test::makeCompoundFile(db, elements, dir / ("work" + std::to_string(++works_)));
    }
    ExportReport run(const std::string& oicqText) const { return ExportRun(oicqText, exportDir()).run(); }
    ExportReport run() const { return run(oicq()); }

    test::TempDir dir;

private:
    int works_ = 0;
};

// user.db and msg.db with nested storages, a storage holding only storages, an empty stream,
// a stream over 4096 bytes with zero bytes in it, and names shared across storages and files.
const std::vector<Element> kUserDb = {
    {"A/dup", "from A"},        {"A/Inner/deep", "deep"}, {"B/dup", "from B"},       {"B/empty", ""},
    {"big", pattern(10000, 3)}, {"info", "user info"},    {"Only/X/Y/leaf", "leaf"},
};
const std::vector<Element> kMsgDb = {{"dup", "from msg"}, {"info", "msg info"}};
// Same names: the stream written last (msg.db is walked after user.db) keeps the plain name, as
// in the flat layout; the earlier ones take ~2, ~3 in write order.
const Files kExported = {
    {"dup~2", "from A"},     {"deep", "deep"}, {"dup~3", "from B"}, {"empty", ""},        {"big", pattern(10000, 3)},
    {"info~2", "user info"}, {"leaf", "leaf"}, {"dup", "from msg"}, {"info", "msg info"},
};

TEST(Export, EveryStreamIntoOneFolder) {
    OicqFolder f;
    f.make(f.userDb(), kUserDb);
    f.make(f.msgDb(), kMsgDb);
    // With and without a trailing separator: the same folder and the same files; a second run
    // rewrites the same files.
    for (const std::string& oicq : {f.oicq(), f.oicq() + "/", f.oicq()}) {
        ExportReport report = f.run(oicq);
        EXPECT_TRUE(report.complete()) << exportSummary(report);
        EXPECT_EQ(report.targetDirectory, f.target());
        EXPECT_EQ(report.streamsTotal, 9u);
        EXPECT_EQ(report.streamsWritten, 9u);
        EXPECT_EQ(report.renamed, 3u);
        EXPECT_EQ(filesIn(f.target()), kExported) << oicq;
        EXPECT_EQ(exportSummary(report), "Oicq 数据导出完成！\n\n有 3 个数据流与其他数据流同名，已另存为“名称~序号”。");
    }
    EXPECT_EQ(filesIn(f.exportDir()), (Files{{"12345", "<dir>"}}));  // storages make no folders
}

// A run that keeps no list of the files written (no manifest asked for) writes the same files
// and counts the same; only the list is left out.
TEST(Export, ListOfFilesOnlyWhenAsked) {
    OicqFolder f;
    f.make(f.userDb(), kUserDb);
    f.make(f.msgDb(), kMsgDb);
    for (bool list : {true, false}) {
        ExportRun run(f.oicq(), f.exportDir());
        run.listFiles = list;
        ExportReport report = run.run();
        EXPECT_TRUE(report.complete()) << exportSummary(report);
        EXPECT_EQ(report.streamsWritten, 9u);
        EXPECT_EQ(report.renamed, 3u);
        EXPECT_EQ(report.files.size(), list ? 9u : 0u);
        EXPECT_EQ(filesIn(f.target()), kExported) << list;
    }
}

TEST(Export, ExistingTargetKeepsOtherFiles) {
    OicqFolder f;
    f.make(f.userDb(), {{"info", "new"}});
    test::makeDirs(f.target());
    test::writeFile(f.target() + "/info", "an older and longer content");
    test::writeFile(f.target() + "/other", "not ours");
    ExportReport report = f.run();
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(exportSummary(report), kExportDoneMessage);
    EXPECT_EQ(filesIn(f.target()), (Files{{"info", "new"}, {"other", "not ours"}}));
}

TEST(Export, MissingDatabases) {
    // No user.db, even with msg.db there: nothing happens.
    OicqFolder f;
    f.make(f.msgDb(), kMsgDb);
    ExportRun run(f.oicq(), f.exportDir());
    EXPECT_FALSE(run.hasUserDb());
    ExportReport report = run.run();
    EXPECT_FALSE(report.started);
    EXPECT_FALSE(fs::exists(f.exportDir()));

    // No msg.db: user.db alone, and the plain completion.
    OicqFolder g;
    g.make(g.userDb(), {{"info", "x"}});
    report = g.run();
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(exportSummary(report), kExportDoneMessage);
    EXPECT_EQ(filesIn(g.target()), (Files{{"info", "x"}}));
}

TEST(Export, TargetName) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string oicq, target;
    };
    const Case cases[] = {
        {"/data/Oicq/12345", "/out/12345"},
        {"/data/Oicq/12345/", "/out/12345"},
        {"12345", "/out/12345"},
        // An OICQ directory whose last component cannot name a subfolder: its real name.
        {"/data/Oicq/12345//", "/out/12345"},
        {"/data/Oicq/12345/.", "/out/12345"},
        {"/data/Oicq/12345/sub/..", "/out/12345"},
        {"", "/out/" + fs::path(cwd).filename().string()},
        {"/", "/out/OICQ"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExportRun(c.oicq, "/out").targetDirectory(), c.target) << c.oicq;
    EXPECT_EQ(ExportRun("/data/12345", "/out/").targetDirectory(), "/out/12345");
    EXPECT_EQ(ExportRun("/data/12345", "/out/").userDbPath(), "/data/12345/user.db");
    EXPECT_EQ(ExportRun("", "/out").msgDbPath(), "msg.db");
}

TEST(Export, NeverWritesIntoTheOicqDirectory) {
    OicqFolder f;
    f.make(f.userDb(), {{"msg.db", "would replace the database"}});
    f.make(f.msgDb(), kMsgDb);
    const std::string msgBefore = test::readFile(f.msgDb());
    // The export directory is the OICQ directory's parent: the target would be the OICQ directory.
    ExportReport report = ExportRun(f.oicq(), f.dir / "Oicq").run();
    EXPECT_NE(report.writeError.find("就是 OICQ 目录"), std::string::npos) << report.writeError;
    EXPECT_TRUE(report.inputRefused);
    EXPECT_EQ(report.streamsWritten, 0u);
    EXPECT_EQ(test::readFile(f.msgDb()), msgBefore);
}

// Patches the UTF-16 name of a directory entry in place (same or shorter length).
void renameEntry(std::string& bytes, const std::string& from, const std::u16string& to) {
    std::size_t entry = test::findDirEntry(bytes, from);
    ASSERT_NE(entry, std::string::npos) << from;
    for (std::size_t i = 0; i < 32; ++i) test::putLe16(bytes, entry + 2 * i, i < to.size() ? to[i] : 0);
    test::putLe16(bytes, entry + 64, static_cast<std::uint16_t>(2 * (to.size() + 1)));
}

TEST(Export, NamesThatCannotBeFileNames) {
    OicqFolder f;
    f.make(f.userDb(), {{"aXb", "slash"}, {"zz", "dot dot"}, {"q", "empty name"}, {"d", "dot"}, {"ok", "ok"}});
    std::string bytes = test::readFile(f.userDb());
    renameEntry(bytes, "aXb", u"a/b");
    renameEntry(bytes, "zz", u"..");
    renameEntry(bytes, "q", u"");
    renameEntry(bytes, "d", u".");
    test::writeFile(f.userDb(), bytes);

    ExportReport report = f.run();
    EXPECT_TRUE(report.complete()) << exportSummary(report);
    EXPECT_EQ(filesIn(f.target()),
              (Files{{"a%2Fb", "slash"}, {"%2E%2E", "dot dot"}, {"%00", "empty name"}, {"%2E", "dot"}, {"ok", "ok"}}));
    EXPECT_EQ(filesIn(f.exportDir()), (Files{{"12345", "<dir>"}}));
}

// Real writers leave storages with an empty name (an embedded object's "\x01CompObj" sits in
// one). Their streams are exported in both layouts; in the tree the storage is the folder "%00".
TEST(Export, StorageWithAnEmptyName) {
    OicqFolder f;
    f.make(f.userDb(), {{"Q/\x01"
                         "CompObj",
                         "object"},
                        {"Q/R/x", "deeper"},
                        {"top", "top"}});
    std::string bytes = test::readFile(f.userDb());
    renameEntry(bytes, "Q", u"");
    renameEntry(bytes, "R", u"");
    test::writeFile(f.userDb(), bytes);

    ExportReport flat = f.run();
    EXPECT_TRUE(flat.complete()) << exportSummary(flat);
    EXPECT_EQ(flat.streamsTotal, 3u);
    EXPECT_EQ(filesIn(f.target()), (Files{{"\x01"
                                           "CompObj",
                                           "object"},
                                          {"x", "deeper"},
                                          {"top", "top"}}));

    fs::remove_all(f.target());
    ExportRun tree(f.oicq(), f.exportDir());
    tree.layout = ExportRun::Layout::Tree;
    ExportReport report = tree.run();
    EXPECT_TRUE(report.complete()) << exportSummary(report);
    EXPECT_EQ(filesIn(f.target() + "/user.db"), (Files{{"%00", "<dir>"}, {"top", "top"}}));
    EXPECT_EQ(filesIn(f.target() + "/user.db/%00"), (Files{{"\x01"
                                                            "CompObj",
                                                            "object"},
                                                           {"%00", "<dir>"}}));
    EXPECT_EQ(filesIn(f.target() + "/user.db/%00/%00"), (Files{{"x", "deeper"}}));
}

// Cuts the sector chain of the stream `name` after `keep` sectors (a regular-sector stream in a
// small version 3 file whose allocation table is one sector).
void cutChain(std::string& bytes, const std::string& name, int keep) {
    std::size_t entry = test::findDirEntry(bytes, name);
    ASSERT_NE(entry, std::string::npos);
    std::uint32_t sector = test::getLe32(bytes, entry + 116);
    const std::size_t fat = (test::getLe32(bytes, 76) + 1) * 512;
    for (int i = 1; i < keep; ++i) sector = test::getLe32(bytes, fat + 4 * sector);
    ASSERT_LT(sector, 128u);
    test::putLe32(bytes, fat + 4 * sector, kEndOfChain);
}

TEST(Export, DamageIsReportedAndTheRestExported) {
    OicqFolder f;
    f.make(f.userDb(), {{"before", "b"}, {"long", pattern(5000, 1)}, {"S/lost", "x"}, {"zafter", "a"}});
    std::string bytes = test::readFile(f.userDb());
    cutChain(bytes, "long", 2);
    // The storage S points to a child beyond the directory.
    test::putLe32(bytes, test::findDirEntry(bytes, "S") + 76, 9999);
    test::writeFile(f.userDb(), bytes);
    test::writeFile(f.msgDb(), "not a compound file");

    ExportReport report = f.run();
    EXPECT_FALSE(report.complete());
    EXPECT_TRUE(report.writeError.empty());
    ASSERT_EQ(report.problems.size(), 3u) << exportSummary(report);
    const std::string expected[] = {
        f.userDb() + ": long（已存为 long，只读出 1024 / 5000 字节）: ",
        "存储中的元素未能全部列出 " + f.userDb() + ": S: ",
        "无法打开数据库 " + f.msgDb() + ": not a compound file",
    };
    for (const std::string& e : expected) {
        bool found = std::any_of(report.problems.begin(), report.problems.end(),
                                 [&e](const std::string& p) { return p.find(e) != std::string::npos; });
        EXPECT_TRUE(found) << e << "\n" << exportSummary(report);
    }
    // What can be read is kept: the first 1024 bytes of the cut stream.
    EXPECT_EQ(filesIn(f.target()),
              (Files{{"before", "b"}, {"long", pattern(5000, 1).substr(0, 1024)}, {"zafter", "a"}}));

    const std::string summary = exportSummary(report);
    EXPECT_EQ(summary.rfind("Oicq 数据导出完成，但有 3 处数据无法完整读出：\n", 0), 0u) << summary;
    for (const std::string& p : report.problems) EXPECT_NE(summary.find(p), std::string::npos);
    EXPECT_EQ(summary.find("Oicq 数据导出完成！"), std::string::npos);  // never the bare success
    const std::string shortened = exportSummary(report, 1);
    EXPECT_NE(shortened.find("……另有 2 处未列出。"), std::string::npos) << shortened;
}

// Files from real writers: streams below a storage with an empty name are counted by the first
// pass and exported like any other, and the damage of one names its path ("A//x"). A header
// that counts a mini allocation table sector the file does not hold hides nothing here (no
// stream lives in the mini stream), so it is no problem of the run, even beside real damage.
TEST(Export, RealWritersOddsEndsLoseNothing) {
    OicqFolder f;
    const std::string top(4096, 't'), inside(4100, 'e'), deep = pattern(5000, 2);
    std::string bytes = test::buildCompoundFile({{{"\x01"
                                                   "CompObj"},
                                                  false,
                                                  top},
                                                 {{"", "\x01Ole10Native"}, false, inside},
                                                 {{"A", "", "x"}, false, deep}},
                                                3);
    // header offset 60: first mini FAT sector; 64: number of mini FAT sectors
    test::putLe32(bytes, 60, kEndOfChain);
    test::putLe32(bytes, 64, 1);
    test::writeFile(f.userDb(), bytes);

    ExportRun run(f.oicq(), f.exportDir());
    std::uint64_t total = 0;
    run.onProgress = [&total](const ExportProgress& p) { total = p.streamsTotal; };
    ExportReport report = run.run();
    EXPECT_TRUE(report.complete()) << exportSummary(report);
    EXPECT_EQ(exportSummary(report), kExportDoneMessage);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(report.streamsTotal, 3u);
    const Files files = filesIn(f.target());
    std::vector<std::string> names;
    for (const auto& kv : files) names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{"\x01"
                                               "CompObj",
                                               "\x01Ole10Native", "x"}));
    EXPECT_TRUE(files.count("x") && files.at("x") == deep);
    EXPECT_TRUE(files.count("\x01"
                            "CompObj") &&
                files.at("\x01"
                         "CompObj") == top);
    EXPECT_TRUE(files.count("\x01Ole10Native") && files.at("\x01Ole10Native") == inside);

    cutChain(bytes, "x", 2);
    test::writeFile(f.userDb(), bytes);
    report = f.run();
    ASSERT_EQ(report.problems.size(), 1u) << exportSummary(report);
    EXPECT_NE(report.problems[0].find(f.userDb() + ": A//x（已存为 x，只读出 1024 / 5000 字节）"), std::string::npos)
        << report.problems[0];
}

// The progress starts at nothing, never goes back and ends at everything, whether the run copies
// each stream itself (then it is told after each piece too) or on other threads.
TEST(Export, StreamsLargerThanOnePieceWithProgress) {
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE("copy threads: " + std::to_string(threads));
        OicqFolder f;
        const std::string large = pattern(3 * ExportRun::kPieceSize + 5, 9);
        f.make(f.userDb(), {{"a", "1"}, {"large", large}, {"z", ""}});
        ExportRun run(f.oicq(), f.exportDir());
        run.copyThreads = threads;
        std::vector<ExportProgress> seen;
        run.onProgress = [&seen](const ExportProgress& p) { seen.push_back(p); };
        ExportReport report = run.run();
        EXPECT_TRUE(report.complete());
        EXPECT_EQ(test::readFile(f.target() + "/large"), large);
        EXPECT_EQ(report.bytesWritten, large.size() + 1);

        // The start, three pieces inside "large" when the run copies it itself, and after each stream.
        ASSERT_GE(seen.size(), threads == 0 ? 6u : 4u);
        EXPECT_EQ(seen.front().streamsDone, 0u);
        EXPECT_EQ(seen.front().bytesDone, 0u);
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
            EXPECT_GE(seen[i].streamsDone, seen[i - 1].streamsDone);
            EXPECT_EQ(seen[i].streamsTotal, 3u);
            EXPECT_EQ(seen[i].bytesTotal, large.size() + 1);
        }
        EXPECT_EQ(seen.back().streamsDone, 3u);
        EXPECT_EQ(seen.back().bytesDone, large.size() + 1);
    }
}

TEST(Export, CancelStopsAfterTheCurrentStream) {
    OicqFolder f;
    f.make(f.userDb(), {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    f.make(f.msgDb(), kMsgDb);
    ExportRun run(f.oicq(), f.exportDir());
    run.onProgress = [&run](const ExportProgress& p) {
        if (p.streamsDone == 1) run.cancel();
    };
    ExportReport report = run.run();
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.complete());
    EXPECT_EQ(filesIn(f.target()), (Files{{"a", "1"}}));
    EXPECT_EQ(exportSummary(report),
              "Oicq 数据导出已取消：已导出 1 个数据流（共 5 个），已写出的文件保留在 " + f.target() + "。");
}

// What a report says, field by field, for comparing two runs.
std::string described(const ExportReport& r) {
    std::ostringstream out;
    out << r.started << ' ' << r.targetDirectory << ' ' << r.streamsTotal << ' ' << r.streamsWritten << ' '
        << r.bytesWritten << ' ' << r.renamed << ' ' << r.renamedOnTarget << ' ' << r.escapedNames << ' '
        << r.orphansWritten << ' ' << r.cancelled << ' ' << r.notOnDisk << " [" << r.writeError << "]\n";
    for (const ExportedFile& file : r.files) {
        for (const std::string& name : file.file) out << name << '/';
        out << ' ' << file.database << ' ';
        for (const std::string& name : file.path) out << name << '/';
        out << ' ' << file.orphanEntry << ' ' << file.size << ' ' << file.sha256 << " [" << file.damage << "] "
            << file.writeFailed << '\n';
    }
    for (const std::string& problem : r.problems) out << problem << '\n';
    return out.str() + exportSummary(r);
}

// The files are committed without a sync of their own and the run syncs the target's file system
// once, after the last file and before it reports: a sync that fails makes the run a failure that
// names the folder and the reason, and says the files may not be on the disk. A run told not to
// sync never calls it, even where it would fail, and writes the same files with the same report.
TEST(Export, SyncsTheTargetOnceBeforeReporting) {
    OicqFolder f;
    f.make(f.userDb(), kUserDb);
    f.make(f.msgDb(), kMsgDb);
    struct Case {
        bool syncAtEnd;
        int failure;  // what the sync gives
    };
    // The synced run comes first: the runs without a sync are compared with its report.
    const Case cases[] = {{true, 0}, {true, EIO}, {false, 0}, {false, EIO}};
    std::string syncedReport;
    for (const Case& c : cases) {
        const std::string what = "syncAtEnd " + std::to_string(c.syncAtEnd) + ", failure " + std::to_string(c.failure);
        fs::remove_all(f.exportDir());
        ExportRun run(f.oicq(), f.exportDir());
        run.syncAtEnd = c.syncAtEnd;
        run.hashFiles = true;  // the report then holds every file's hash too
        std::vector<Files> seenAtSync;
        std::vector<bool> isTarget;
        run.syncFileSystem = [&](int fd) {
            seenAtSync.push_back(filesIn(f.target()));
            struct stat a {
            }, b{};
            isTarget.push_back(::fstat(fd, &a) == 0 && ::stat(f.target().c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                               a.st_ino == b.st_ino);
            errno = c.failure;
            return c.failure == 0 ? 0 : -1;
        };
        ExportReport report = run.run();
        EXPECT_EQ(filesIn(f.target()), kExported) << what;
        EXPECT_EQ(report.streamsWritten, 9u) << what;
        if (!c.syncAtEnd) {
            EXPECT_EQ(seenAtSync.size(), 0u) << what;
            EXPECT_TRUE(report.complete()) << what << ": " << exportSummary(report);
            EXPECT_FALSE(report.notOnDisk) << what;
            EXPECT_EQ(described(report), syncedReport) << what;
            continue;
        }
        ASSERT_EQ(seenAtSync.size(), 1u) << what;
        EXPECT_EQ(seenAtSync[0], kExported) << "every file whole when the sync comes";
        EXPECT_TRUE(isTarget[0]);
        if (c.failure == 0) {
            EXPECT_TRUE(report.complete()) << exportSummary(report);
            EXPECT_FALSE(report.notOnDisk);
            ASSERT_EQ(report.files.size(), 9u);
            EXPECT_EQ(report.files[0].sha256.size(), 64u);
            syncedReport = described(report);
            continue;
        }
        EXPECT_FALSE(report.complete());
        EXPECT_TRUE(report.notOnDisk);
        EXPECT_EQ(report.writeError, "已写出的文件可能未写入磁盘：无法同步 " + f.target() + ": Input/output error");
        EXPECT_EQ(exportErrorText(report),
                  report.writeError + "\n已写出的 9 个文件留在 " + f.target() + "，但可能未完整写入磁盘。");
    }

    // A cancelled run syncs what it wrote too; the tree layout's folders share the target's file
    // system, so it is still synced once.
    fs::remove_all(f.exportDir());
    ExportRun run(f.oicq(), f.exportDir());
    run.layout = ExportRun::Layout::Tree;
    int syncs = 0;
    run.syncFileSystem = [&](int) { return ++syncs, 0; };
    run.onProgress = [&run](const ExportProgress& p) {
        if (p.streamsDone == 2) run.cancel();
    };
    ExportReport report = run.run();
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.streamsWritten, 2u);
    EXPECT_EQ(syncs, 1);
}

// Runs `body` in a child process and returns the text it gave back (empty when the child died
// before giving any): for limits and filters that must not touch the test process.
std::string textFromChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Runs an export in a child process prepared by `prepare`; returns what the report says.
struct ChildReport {
    std::string writeError;
    std::uint64_t written = 0;
    std::string errorText;
};
ChildReport exportInChild(const OicqFolder& f, const std::function<void()>& prepare,
                          const std::function<ExportReport()>& run = nullptr) {
    const std::string out = textFromChild([&] {
        prepare();
        ExportReport report = run ? run() : f.run();
        return std::to_string(report.streamsWritten) + '\0' + report.writeError + '\0' + exportErrorText(report);
    });
    std::size_t first = out.find('\0');
    std::size_t second = first == std::string::npos ? first : out.find('\0', first + 1);
    if (second == std::string::npos) return {"the child died", 0, {}};
    return {out.substr(first + 1, second - first - 1), std::stoull(out.substr(0, first)), out.substr(second + 1)};
}

TEST(Export, DiskFullEndsTheRunNamingTheFile) {
    OicqFolder f;
    f.make(f.userDb(), {{"a", pattern(5000, 1)}, {"b", pattern(9000, 2)}, {"c", "never written"}});
    std::string bytes = test::readFile(f.userDb());
    cutChain(bytes, "a", 2);  // damage met before the failure is still told
    test::writeFile(f.userDb(), bytes);
    // A file size limit of 4096 bytes stands for a full disk.
    ChildReport child = exportInChild(f, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(child.writeError, "无法写入文件 " + f.target() + "/b: File too large");
    EXPECT_EQ(child.written, 1u);
    EXPECT_EQ(child.errorText,
              child.writeError + "\n此前已有 1 处数据无法完整读出。\n已写出的 1 个文件保留在 " + f.target() + "。");
    Files files = filesIn(f.target());
    EXPECT_EQ(files["a"], pattern(5000, 1).substr(0, 1024));
    EXPECT_EQ(files["b"].size(), 4096u);  // what was written before the failure stays
    EXPECT_EQ(files.count("c"), 0u);
}

// The names and sizes of files, to show first where two sets differ.
std::string shape(const Files& files) {
    std::string text;
    for (const auto& [name, data] : files) text += name + " " + std::to_string(data.size()) + "\n";
    return text;
}

// A run that ends early leaves what a run copying each stream itself leaves, while streams after
// the end may already be named, created and copied on other threads: after a failed write the
// files before it and the part of it that was written, after a cancel the files told done, and
// never a file that was there before emptied without being written.
TEST(Export, ARunThatEndsEarlyLeavesWhatItReports) {
    std::vector<Element> streams;
    auto name = [](int i) { return "s" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i); };
    for (int i = 0; i < 120; ++i) streams.push_back({name(i), pattern(i == 80 ? 9000 : 200 + i, i)});
    for (const unsigned threads : {0u, 2u}) {
        for (const bool oldFiles : {false, true}) {
            SCOPED_TRACE("copy threads " + std::to_string(threads) + (oldFiles ? ", old files there" : ""));
            OicqFolder f;
            f.make(f.userDb(), streams);
            test::makeDirs(f.target());
            if (oldFiles)
                for (int i = 0; i < 120; ++i) test::writeFile(f.target() + "/" + name(i), "old " + name(i));
            auto run = [&] {
                ExportRun r(f.oicq(), f.exportDir());
                r.copyThreads = threads;
                return r.run();
            };
            // A file size limit of 8192 bytes stands for a full disk: s080 is the first too large.
            ChildReport child = exportInChild(
                f,
                [] {
                    ::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit limit {
                        8192, 8192
                    };
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                },
                run);
            EXPECT_EQ(child.writeError, "无法写入文件 " + f.target() + "/s080: File too large");
            EXPECT_EQ(child.written, 80u);
            Files expected;
            for (int i = 0; i < 120; ++i) {
                if (i < 80) expected[name(i)] = streams[i].data;
                if (i == 80) expected[name(i)] = streams[i].data.substr(0, 8192);
                if (i > 80 && oldFiles) expected[name(i)] = "old " + name(i);
            }
            EXPECT_EQ(shape(filesIn(f.target())), shape(expected));
            EXPECT_EQ(filesIn(f.target()), expected);
        }

        // A cancel once 50 streams are done.
        OicqFolder f;
        f.make(f.userDb(), streams);
        ExportRun run(f.oicq(), f.exportDir());
        run.copyThreads = threads;
        run.onProgress = [&run](const ExportProgress& p) {
            if (p.streamsDone == 50) run.cancel();
        };
        ExportReport report = run.run();
        EXPECT_TRUE(report.cancelled);
        EXPECT_EQ(report.streamsWritten, 50u);
        Files expected;
        for (int i = 0; i < 50; ++i) expected[name(i)] = streams[i].data;
        EXPECT_EQ(filesIn(f.target()), expected);
    }
}

// Files handed to the copying threads stay open until copied: a process allowed few descriptors
// still exports every stream.
TEST(Export, FewDescriptorsAllowedStillExportEverything) {
    OicqFolder f;
    std::vector<Element> streams;
    Files expected;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "s" + std::to_string(1000 + i);
        streams.push_back({name, pattern(100 + i, i)});
        expected[name] = streams.back().data;
    }
    f.make(f.userDb(), streams);
    ChildReport child = exportInChild(f, [] {
        struct rlimit limit {
            64, 64
        };
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(child.writeError, "");
    EXPECT_EQ(child.written, 400u);
    EXPECT_EQ(filesIn(f.target()), expected);
}

TEST(Export, UnwritableTarget) {
    OicqFolder f;
    f.make(f.userDb(), {{"a", "1"}});
    // Without the right to override file permissions (even as root), the modes below apply.
    auto dropPrivileges = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ::syscall(SYS_capset, &header, data);
    };
    test::makeDirs(f.target());
    ::chmod(f.target().c_str(), 0555);
    ChildReport child = exportInChild(f, dropPrivileges);
    EXPECT_EQ(child.writeError, "无法写入文件 " + f.target() + "/a: Permission denied");
    EXPECT_EQ(child.written, 0u);
    EXPECT_EQ(child.errorText, child.writeError);

    ::chmod(f.target().c_str(), 0755);
    fs::remove(f.target());
    ::chmod(f.exportDir().c_str(), 0555);
    EXPECT_EQ(exportInChild(f, dropPrivileges).writeError, "无法创建目录 " + f.target() + ": Permission denied");
    ::chmod(f.exportDir().c_str(), 0755);

    // The export directory is a file.
    fs::remove_all(f.exportDir());
    test::writeFile(f.exportDir(), "");
    ExportReport report = f.run();
    EXPECT_EQ(report.writeError, "无法创建目录 " + f.exportDir() + ": File exists");
    EXPECT_EQ(exportErrorText(report), report.writeError);
}

using test::CliRun;
using test::runCli;

TEST(ExportCli, ExitCodesAndMessages) {
    OicqFolder f;
    f.make(f.userDb(), kUserDb);
    f.make(f.msgDb(), kMsgDb);
    CliRun r = runCli({"export", f.oicq(), f.exportDir()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Which streams were renamed, and where each went.
    EXPECT_EQ(r.err, "varnel-cli: " + f.oicq() +
                         ": 3 streams had the names of other streams and were saved as NAME~N\n"
                         "varnel-cli: " +
                         f.oicq() + ": user.db A/dup -> dup~2\nvarnel-cli: " + f.oicq() +
                         ": user.db B/dup -> dup~3\nvarnel-cli: " + f.oicq() +
                         ": user.db info -> info~2\nvarnel-cli: " + f.oicq() + ": exported 9 streams into " +
                         f.target() + "\n");
    EXPECT_EQ(runCli({"export", "-q", f.oicq(), f.exportDir()}).err, "");
    EXPECT_EQ(shape(filesIn(f.target())), shape(kExported));
    EXPECT_EQ(filesIn(f.target()), kExported);

    r = runCli({"export", f.oicq(), ""});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("varnel-cli: export: the export directory is empty\n", 0), 0u) << r.err;
    EXPECT_EQ(runCli({"export", f.oicq()}).code, 2);
    EXPECT_EQ(runCli({"export"}).code, 2);

    r = runCli({"export", f.dir / "nowhere", f.exportDir()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(f.dir / "nowhere/user.db"), std::string::npos) << r.err;

    std::string bytes = test::readFile(f.userDb());
    test::writeFile(f.msgDb(), "damaged");
    r = runCli({"export", f.oicq(), f.exportDir()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("varnel-cli: cannot open the database " + f.msgDb() + ": not a compound file", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("varnel-cli: " + f.oicq() + ": exported into " + f.target() +
                         ", but 1 item above could not be read whole\n"),
              std::string::npos)
        << r.err;

    test::writeFile(f.exportDir() + "/blocked", "");
    r = runCli({"export", f.oicq(), f.exportDir() + "/blocked"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "varnel-cli: cannot create the directory " + f.exportDir() +
                         "/blocked: File exists\nvarnel-cli: " + f.oicq() + ": nothing was exported\n");
}

// Runs varnel-cli in a child process in which every fsync, fdatasync, syncfs and sync fails with
// EIO, as on a drive that fails its writes; nullopt when the system cannot filter system calls.
std::optional<CliRun> runCliWhereSyncsFail(const std::vector<std::string>& args) {
    const std::string out = textFromChild([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 4, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_syncfs, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sync, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        std::string text = "-";
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
            CliRun r = runCli(args);
            text = std::to_string(r.code) + '\0' + r.out + '\0' + r.err;
        }
        return text;
    });
    const std::size_t first = out.find('\0'), second = out.find('\0', first + 1);
    if (out == "-" || second == std::string::npos) return std::nullopt;
    return CliRun{std::stoi(out.substr(0, first)), out.substr(first + 1, second - first - 1), out.substr(second + 1)};
}

// --no-sync: the same files, messages and manifest as the default run, but nothing is synced, so
// a drive whose syncs fail does not fail the export; the default run does fail there, naming the
// folder, and so does its manifest.
TEST(ExportCli, NoSyncWritesTheSameWithoutWaitingForTheDisk) {
    OicqFolder f;
    f.make(f.userDb(), kUserDb);
    f.make(f.msgDb(), kMsgDb);
    const std::string summary = "varnel-cli: " + f.oicq() +
                                ": 3 streams had the names of other streams and were saved as NAME~N\n"
                                "varnel-cli: " +
                                f.oicq() + ": user.db A/dup -> dup~2\nvarnel-cli: " + f.oicq() +
                                ": user.db B/dup -> dup~3\nvarnel-cli: " + f.oicq() +
                                ": user.db info -> info~2\nvarnel-cli: " + f.oicq() + ": exported 9 streams into " +
                                f.target() + "\n";
    const std::string manifest = f.dir / "manifest.tsv";
    CliRun plain = runCli({"export", f.oicq(), f.exportDir(), "--manifest", manifest});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, summary);
    const std::string plainManifest = test::readFile(manifest);
    ASSERT_EQ(std::count(plainManifest.begin(), plainManifest.end(), '\n'), 10) << plainManifest;

    const std::string notSynced = "varnel-cli: the files written may not be on the disk: cannot sync " + f.target() +
                                  ": Input/output error\nvarnel-cli: " + f.oicq() +
                                  ": export stopped; the 9 files written stay in " + f.target() + "\n";
    struct Case {
        std::vector<std::string> options;
        bool syncsFail;
        int code;
        std::string err;  // the manifest's failure comes last: it is written after the export
    };
    const Case cases[] = {
        {{"--no-sync"}, false, 0, summary},
        {{"--no-sync", "--manifest", manifest}, false, 0, summary},
        {{"--manifest", manifest, "--no-sync"}, true, 0, summary},
        {{}, true, 1, notSynced},
        {{"--manifest", manifest},
         true,
         1,
         notSynced + "varnel-cli: --manifest: cannot write the manifest " + manifest +
             ": Input/output error\nvarnel-cli: cannot write the record of the run " + manifest +
             ".provenance.json: Input/output error\n"},
    };
    for (const Case& c : cases) {
        const std::string what = testing::PrintToString(c.options) + (c.syncsFail ? " where syncs fail" : "");
        fs::remove_all(f.exportDir());
        fs::remove(manifest);
        std::vector<std::string> args = {"export", f.oicq(), f.exportDir()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::optional<CliRun> r = c.syncsFail ? runCliWhereSyncsFail(args) : std::optional<CliRun>(runCli(args));
        if (!r) GTEST_SKIP() << "system calls cannot be filtered here (seccomp), so syncs cannot be made to fail";
        EXPECT_EQ(r->code, c.code) << what << "\n" << r->err;
        EXPECT_EQ(r->err, c.err) << what;
        EXPECT_EQ(filesIn(f.target()), kExported) << what;
        if (std::find(c.options.begin(), c.options.end(), "--manifest") != c.options.end()) {
            EXPECT_EQ(test::readFile(manifest), plainManifest) << what << ": the manifest is complete";
        }
    }
}

}  // namespace
}  // namespace varnel
