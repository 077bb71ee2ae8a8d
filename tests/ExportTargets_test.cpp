// SPDX-License-Identifier: GPL-3.0-or-later
// The export onto real targets: exFAT, refused names, a linked or swapped folder, free space, shared sectors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "common/Sha256.h"
#include "common/TargetFolder.h"
#include "export/ExportRun.h"
#include "export/ExportSummary.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/Mounts.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
    return s;
}

Files filesIn(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = entry.is_directory() || entry.is_symlink()
                                                      ? std::string("<not a file>")
                                                      : test::readFile(entry.path().string());
    return files;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// An OICQ folder "Oicq/12345" holding user.db, and an export folder, under `root`.
struct Export {
    explicit Export(std::string root) : root(std::move(root)) { test::makeDirs(oicq()); }
    std::string oicq() const { return root + "/Oicq/12345"; }
    std::string exportDir() const { return root + "/export"; }
    std::string target() const { return exportDir() + "/12345"; }
    void userDb(const std::vector<test::CfbElement>& elements) {
        test::writeFile(oicq() + "/user.db", test::buildCompoundFile(elements));
    }
    ExportReport run() const { return ExportRun(oicq(), exportDir()).run(); }
    std::string root;
};

using test::Mount;

TEST(ExportTargets, EscapeRefusedName) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"}, {"a:b", "a%3Ab"},       {"q?*", "q%3F%2A"}, {"<|>", "%3C%7C%3E"}, {"a\"b\\c", "a%22b%5Cc"},
        {"x.", "x%2E"},     {"x. .", "x%2E%20%2E"}, {"x.y", "x.y"},     {" lead", " lead"},   {"\x1b[2J", "%1B[2J"},
        {"a\x7f", "a%7F"},  {"好友", "好友"},       {"%3A", "%3A"},
    };
    for (const auto& [name, escaped] : cases) EXPECT_EQ(escapeRefusedName(name), escaped) << name;
}

// In a sound file every sector belongs to one chain. Here "S/first" owns a chain that later
// streams also reach: whole, from the middle, and after sectors of their own; two mini streams
// share mini sectors likewise.
TEST(ExportTargets, SharedSectorsAreWrittenOnceAndReported) {
    test::TempDir dir;
    Export e(dir.path());
    const std::string first = pattern(6000, 1), own = pattern(6000, 2), mini = pattern(300, 3);
    e.userDb({{{"S", "first"}, false, first},
              {{"whole"}, false, pattern(6000, 4)},
              {{"middle"}, false, pattern(5000, 5)},
              {{"tail"}, false, own},
              {{"m1"}, false, mini},
              {{"m2"}, false, pattern(300, 6)},
              {{"sound"}, false, "ok"}});
    const std::string db = e.oicq() + "/user.db";
    std::string bytes = test::readFile(db);
    const std::string original = bytes;
    test::CfbLayout l(original);
    const std::uint32_t firstStart = test::getLe32(original, l.entry("first") + test::kEntryStart);
    test::putLe32(bytes, l.entry("whole") + test::kEntryStart, firstStart);
    test::putLe32(bytes, l.entry("middle") + test::kEntryStart, l.chainSector(firstStart, 3));
    // "tail" keeps its first two sectors, then runs into the first stream's chain.
    const std::uint32_t tailStart = test::getLe32(original, l.entry("tail") + test::kEntryStart);
    test::putLe32(bytes, l.fatEntry(l.chainSector(tailStart, 1)), l.chainSector(firstStart, 5));
    test::putLe32(bytes, l.entry("m2") + test::kEntryStart, test::getLe32(original, l.entry("m1") + test::kEntryStart));
    test::writeFile(db, bytes);

    ExportReport report = e.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    const Files files = filesIn(e.target());
    EXPECT_EQ(files.at("first"), first);
    EXPECT_EQ(files.at("whole"), "");
    EXPECT_EQ(files.at("middle"), "");
    EXPECT_EQ(files.at("tail"), own.substr(0, 1024));
    EXPECT_EQ(files.at("m1"), mini);
    EXPECT_EQ(files.at("m2"), "");
    EXPECT_EQ(files.at("sound"), "ok");
    ASSERT_EQ(report.problems.size(), 4u) << exportSummary(report);
    for (const char* name : {"whole", "middle", "tail"})
        EXPECT_TRUE(anyContains(report.problems, std::string(": ") + name + "（已存为 " + name))
            << name << "\n"
            << exportSummary(report);
    EXPECT_EQ(std::count_if(report.problems.begin(), report.problems.end(),
                            [](const std::string& p) { return p.find("shares its data with S/first") != p.npos; }),
              3);
    EXPECT_TRUE(anyContains(report.problems, "shares its data with m1"));
    // Nothing is written twice: the files hold no more than the database.
    EXPECT_LE(report.bytesWritten, bytes.size());
}

std::string sha256Of(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

TEST(ExportTargets, SharedSectorsAreCutInEveryLayoutAndInTheHashedCopy) {
    // "copy" starts on the first stream's chain and "tail" runs into it after a sector of its own.
    test::TempDir dir;
    Export e(dir.path());
    const std::string first = pattern(6000, 1), own = pattern(6000, 2);
    e.userDb({{{"S", "first"}, false, first}, {{"copy"}, false, pattern(6000, 4)}, {{"T", "tail"}, false, own}});
    const std::string db = e.oicq() + "/user.db";
    std::string bytes = test::readFile(db);
    const std::string original = bytes;
    test::CfbLayout l(original);
    const std::uint32_t firstStart = test::getLe32(original, l.entry("first") + test::kEntryStart);
    test::putLe32(bytes, l.entry("copy") + test::kEntryStart, firstStart);
    const std::uint32_t tailStart = test::getLe32(original, l.entry("tail") + test::kEntryStart);
    test::putLe32(bytes, l.fatEntry(tailStart), l.chainSector(firstStart, 2));
    test::writeFile(db, bytes);

    struct Case {
        ExportRun::Layout layout;
        bool hash;
        std::string first, copy, tail;  // where each file lands under the target
    };
    const Case cases[] = {
        {ExportRun::Layout::Flat, false, "first", "copy", "tail"},
        {ExportRun::Layout::Flat, true, "first", "copy", "tail"},
        {ExportRun::Layout::Tree, true, "user.db/S/first", "user.db/copy", "user.db/T/tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + (c.hash ? " hashed" : ""));
        fs::remove_all(e.target());
        ExportRun run(e.oicq(), e.exportDir());
        run.layout = c.layout;
        run.hashFiles = c.hash;
        std::uint64_t lastTotal = 0, lastDone = 0;
        run.onProgress = [&](const ExportProgress& p) {
            lastTotal = p.bytesTotal;
            lastDone = p.bytesDone;
        };
        ExportReport report = run.run();
        ASSERT_TRUE(report.writeError.empty()) << report.writeError;
        EXPECT_EQ(test::readFile(e.target() + "/" + c.first), first);
        EXPECT_EQ(test::readFile(e.target() + "/" + c.copy), "");
        EXPECT_EQ(test::readFile(e.target() + "/" + c.tail), own.substr(0, 512));
        EXPECT_EQ(report.bytesWritten, 6000u + 512u);
        // The progress total is what is really written, and the run reaches it.
        EXPECT_EQ(lastTotal, 6000u + 512u);
        EXPECT_EQ(lastDone, lastTotal);
        EXPECT_EQ(std::count_if(report.problems.begin(), report.problems.end(),
                                [](const std::string& p) { return p.find("shares its data with S/first") != p.npos; }),
                  2);
        // The manifest's rows are of exactly the bytes in the files.
        ASSERT_EQ(report.files.size(), 3u);
        for (const ExportedFile& f : report.files) {
            std::string rel;
            for (const std::string& part : f.file) rel += (rel.empty() ? "" : "/") + part;
            const std::string written = test::readFile(e.target() + "/" + rel);
            EXPECT_EQ(f.size, written.size()) << rel;
            if (c.hash) {
                EXPECT_EQ(f.sha256, sha256Of(written)) << rel;
            }
            EXPECT_EQ(f.damage.empty(), rel == c.first) << rel << ": " << f.damage;
        }
    }
}

TEST(ExportTargets, ManyStreamsOnOneChainWriteItOnce) {
    // 200 storages, each with a stream pointing at one 64 KB chain.
    test::TempDir dir;
    Export e(dir.path());
    std::vector<test::CfbElement> elements{{{"big"}, false, pattern(64 << 10, 7)}};
    for (int i = 0; i < 200; ++i) elements.push_back({{"S" + std::to_string(i), "copy"}, false, "tiny stream data"});
    e.userDb(elements);
    const std::string db = e.oicq() + "/user.db";
    std::string bytes = test::readFile(db);
    const std::string original = bytes;
    test::CfbLayout l(original);
    const std::uint32_t start = test::getLe32(original, l.entry("big") + test::kEntryStart);
    std::string search = original;
    for (int i = 0; i < 200; ++i) {
        std::size_t at = test::findDirEntry(search, "copy");
        ASSERT_NE(at, std::string::npos);
        search[at] = 'X';
        test::putLe32(bytes, at + test::kEntryStart, start);
        test::putLe32(bytes, at + test::kEntrySize, 64 << 10);
    }
    test::writeFile(db, bytes);

    ExportReport report = e.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_EQ(report.streamsWritten, 201u);
    EXPECT_EQ(report.bytesWritten, 64u << 10);
    EXPECT_EQ(report.problems.size(), 200u);
}

TEST(ExportTargets, ALinkInTheTargetsPlaceIsRefused) {
    test::TempDir dir;
    Export e(dir.path());
    e.userDb({{{"a"}, false, "1"}});
    test::makeDirs(dir / "elsewhere");
    test::makeDirs(e.exportDir());
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), e.target().c_str()), 0);

    ExportReport report = e.run();
    EXPECT_NE(report.writeError.find(e.target() + ": a symbolic link stands in the folder's place"), std::string::npos)
        << report.writeError;
    EXPECT_EQ(report.streamsWritten, 0u);
    EXPECT_TRUE(filesIn(dir / "elsewhere").empty());
}

// A folder the run writes into trades places with a link to another folder once a few files exist,
// as another program could do at any moment: the folder's path then leads elsewhere. Every folder,
// the target and the tree layout's storage folders alike, was made and opened by descriptor, so
// every file still lands in the folder that was opened, now under the link's name.
struct FolderSwap {
    const char* name;
    ExportRun::Layout layout;
    std::vector<std::string> storage;  // where the streams lie in user.db
    const char* swapped;               // the folder swapped, below the target
    std::uint64_t swapAfter;           // streams written before the swap
};

class ExportFolderSwap : public ::testing::TestWithParam<FolderSwap> {};

TEST_P(ExportFolderSwap, ChangesNothing) {
    const FolderSwap& c = GetParam();
    test::TempDir dir;
    Export e(dir.path());
    std::vector<test::CfbElement> elements;
    Files expected;
    for (int i = 0; i < 20; ++i) {
        std::string name = "s" + std::to_string(100 + i);
        std::vector<std::string> path = c.storage;
        path.push_back(name);
        elements.push_back({path, false, pattern(100 + i, i)});
        expected[name] = pattern(100 + i, i);
    }
    e.userDb(elements);
    test::makeDirs(dir / "elsewhere");
    test::makeDirs(e.exportDir());
    const std::string decoy = e.exportDir() + "/decoy";
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), decoy.c_str()), 0);

    ExportRun run(e.oicq(), e.exportDir());
    run.layout = c.layout;
    const std::string folder = e.target() + c.swapped;
    bool swapped = false;
    int swapError = 0;
    run.onProgress = [&](const ExportProgress& p) {
        if (swapped || p.streamsDone < c.swapAfter) return;
        swapped = true;
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) != 0) swapError = errno;
    };
    ExportReport report = run.run();
    if (swapError == EINVAL || swapError == ENOSYS) GTEST_SKIP() << "the file system cannot exchange names";
    ASSERT_TRUE(swapped);
    ASSERT_EQ(swapError, 0) << std::strerror(swapError);
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_TRUE(filesIn(dir / "elsewhere").empty());
    EXPECT_EQ(filesIn(decoy), expected);
}

INSTANTIATE_TEST_SUITE_P(ExportTargets, ExportFolderSwap,
                         ::testing::Values(FolderSwap{"TargetFolder", ExportRun::Layout::Flat, {}, "", 5},
                                           FolderSwap{"TreeFolder", ExportRun::Layout::Tree, {"S"}, "/user.db/S", 3}),
                         [](const ::testing::TestParamInfo<FolderSwap>& info) { return info.param.name; });

TEST(ExportTargets, LinksInPlaceOfTreeAndOrphanFoldersAreRefused) {
    struct Case {
        const char* what;
        bool tree;
        std::string link;  // relative to the export folder
    };
    const Case cases[] = {
        {"a storage's folder", true, "12345/user.db/P"},
        {"the database's folder", true, "12345/user.db"},
        {"the orphans' folder", false, "12345.orphans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Export e(dir.path());
        std::string bytes = test::buildCompoundFile({{{"keep"}, false, "kept"}, {{"P", "lost"}, false, "orphan"}});
        test::CfbLayout layout(bytes);
        if (!c.tree) test::putLe32(bytes, layout.entry("P") + test::kEntryChild, 0xFFFFFFFF);  // P loses its child
        test::writeFile(e.oicq() + "/user.db", bytes);
        test::makeDirs(dir / "elsewhere");
        const std::string link = e.exportDir() + "/" + c.link;
        test::makeDirs(fs::path(link).parent_path().string());
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), link.c_str()), 0);

        ExportRun run(e.oicq(), e.exportDir());
        run.layout = c.tree ? ExportRun::Layout::Tree : ExportRun::Layout::Flat;
        run.recoverOrphans = !c.tree;
        ExportReport report = run.run();
        EXPECT_NE(report.writeError.find(link + ": a symbolic link stands in its place"), std::string::npos)
            << report.writeError;
        EXPECT_TRUE(filesIn(dir / "elsewhere").empty());
    }
}

TEST(ExportTargets, AHardLinkedFileIsReplacedNotWrittenThrough) {
    test::TempDir dir;
    Export e(dir.path());
    e.userDb({{{"a"}, false, "new bytes"}});
    test::makeDirs(e.target());
    test::writeFile(dir / "outside", "keep me");
    ASSERT_EQ(::link((dir / "outside").c_str(), (e.target() + "/a").c_str()), 0);

    ExportReport report = e.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_EQ(test::readFile(dir / "outside"), "keep me");
    EXPECT_EQ(test::readFile(e.target() + "/a"), "new bytes");
}

TEST(ExportTargets, NamesInMessagesAreEscaped) {
    test::TempDir dir;
    Export e(dir.path());
    const std::string evil = "\x1b]0;owned\x07\x1b[2J";
    e.userDb({{{"S" + evil, evil}, false, pattern(5000, 1)}});
    const std::string db = e.oicq() + "/user.db";
    std::string bytes = test::readFile(db);
    test::CfbLayout l(bytes);
    test::putLe32(bytes, l.entry(evil) + test::kEntrySize, 9000);  // claims more than its chain holds
    test::writeFile(db, bytes);

    ExportReport report = e.run();
    ASSERT_EQ(report.problems.size(), 1u);
    const std::string summary = exportSummary(report);
    EXPECT_EQ(summary.find('\x1b'), std::string::npos) << summary;
    EXPECT_EQ(summary.find('\x07'), std::string::npos) << summary;
    const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J";
    EXPECT_NE(summary.find(": S" + shown + "/" + shown + "（已存为 " + shown), std::string::npos) << summary;
}

TEST(ExportTargets, AnExportThatCannotFitWritesNothing) {
    test::TempDir dir;
    Mount mount;
    const std::string why = mount.tmpfs(dir / "small", "1m");
    if (!why.empty()) GTEST_SKIP() << why;
    Export e(dir / "small");
    e.userDb({{{"a"}, false, "1"}});
    // user.db lives on the same 1 MB file system; the export needs more than is left.
    test::writeFile(e.oicq() + "/msg.db", test::buildCompoundFile({{{"big"}, false, pattern(900 << 10, 1)}}));

    ExportReport report = e.run();
    EXPECT_NE(report.writeError.find("所在磁盘空间不足：导出需要 "), std::string::npos) << report.writeError;
    EXPECT_NE(report.writeError.find(" 字节可用；未写出任何文件。"), std::string::npos) << report.writeError;
    EXPECT_EQ(report.streamsWritten, 0u);
    EXPECT_TRUE(filesIn(e.target()).empty());
    // The tree layout counts the same bytes.
    ExportRun tree(e.oicq(), e.exportDir());
    tree.layout = ExportRun::Layout::Tree;
    report = tree.run();
    EXPECT_NE(report.writeError.find("所在磁盘空间不足：导出需要 "), std::string::npos) << report.writeError;
    EXPECT_TRUE(filesIn(e.target()).empty());

    // What fits is exported.
    ::unlink((e.oicq() + "/msg.db").c_str());
    report = e.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_EQ(filesIn(e.target()), (Files{{"a", "1"}}));
}

TEST(ExportTargets, CaseSensitiveFolderKeepsBothNames) {
    test::TempDir dir;
    TargetFolder folder;
    std::string error;
    ASSERT_TRUE(folder.open(dir.path(), &error)) << error;
    if (folder.caseInsensitive()) GTEST_SKIP() << "the temporary folder folds case";
    UniqueFd file;
    EXPECT_EQ(folder.create("Data", &file, &error), TargetFolder::Created::Ok) << error;
    EXPECT_EQ(folder.create("data", &file, &error), TargetFolder::Created::Ok) << error;
    // A name that only the target refuses is an ordinary failure where it is allowed.
    EXPECT_EQ(folder.create("a:b", &file, &error), TargetFolder::Created::Ok) << error;
    file = UniqueFd();
    EXPECT_EQ(filesIn(dir.path()), (Files{{"Data", ""}, {"a:b", ""}, {"data", ""}}));  // the probe is gone
    // A name that is not a file is refused without blocking.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(folder.create("fifo", &file, &error), TargetFolder::Created::Failed);
    EXPECT_EQ(error, dir / "fifo" + ": not a regular file");  // not the errno of a FIFO without a reader
    ASSERT_EQ(::symlink("Data", (dir / "link").c_str()), 0);
    EXPECT_EQ(folder.create("link", &file, &error), TargetFolder::Created::Failed);
    EXPECT_EQ(error, dir / "link" + ": a symbolic link stands in its place");
}

// A folder that keeps what was there before answers Taken for it (file, folder or link) and
// leaves it alone; what the object made itself is SameFile; folders it makes keep the rule.
TEST(ExportTargets, AFolderThatKeepsExistingNamesTakesNothingThatWasThere) {
    test::TempDir dir;
    test::writeFile(dir / "old", "kept");
    test::makeDirs(dir / "oldDir");
    ASSERT_EQ(::symlink("old", (dir / "link").c_str()), 0);
    TargetFolder folder;
    std::string error;
    ASSERT_TRUE(folder.open(dir.path(), &error)) << error;
    folder.keepExisting();
    UniqueFd file;
    for (const char* name : {"old", "oldDir", "link"}) {
        EXPECT_EQ(folder.create(name, &file, &error), TargetFolder::Created::Taken) << name;
        TargetFolder child;
        EXPECT_EQ(folder.makeFolder(name, &child, &error), TargetFolder::Created::Taken) << name;
    }
    EXPECT_EQ(folder.create("new", &file, &error), TargetFolder::Created::Ok) << error;
    EXPECT_EQ(folder.create("new", &file, &error), TargetFolder::Created::SameFile);
    TargetFolder made;
    ASSERT_EQ(folder.makeFolder("made", &made, &error), TargetFolder::Created::Ok) << error;
    TargetFolder again;
    EXPECT_EQ(folder.makeFolder("made", &again, &error), TargetFolder::Created::SameFile);
    test::writeFile(dir / "made/planted", "planted");
    EXPECT_EQ(made.create("planted", &file, &error), TargetFolder::Created::Taken);
    file = UniqueFd();
    EXPECT_EQ(test::readFile(dir / "old"), "kept");
    EXPECT_EQ(test::readFile(dir / "made/planted"), "planted");
    EXPECT_EQ(filesIn(dir.path()).size(), 5u);  // old, oldDir, link, new, made
}

TEST(ExportTargets, CaseInsensitiveAndRefusingTargetLosesNothing) {
    test::TempDir dir;
    Mount mount;
    const std::string why = mount.exfat(dir / "stick.img", dir / "stick");
    if (!why.empty()) GTEST_SKIP() << "no exFAT target: " << why;

    // The folder layer alone: a refused name, and a name that reaches a file written before.
    {
        TargetFolder folder;
        std::string error;
        ASSERT_TRUE(folder.open(dir / "stick", &error)) << error;
        EXPECT_TRUE(folder.windowsNames());
        EXPECT_TRUE(folder.caseInsensitive());
        UniqueFd file;
        EXPECT_EQ(folder.create("Data", &file, &error), TargetFolder::Created::Ok) << error;
        EXPECT_EQ(folder.create("dATA", &file, &error), TargetFolder::Created::SameFile);
        EXPECT_EQ(folder.create("a:b", &file, &error), TargetFolder::Created::Refused) << error;
        file = UniqueFd();
        ::unlinkat(folder.fd(), "Data", 0);
    }

    Export e(dir.path());
    e.userDb({{{"Data"}, false, "upper"},
              {{"data"}, false, "lower"},
              {{"\xc3\x89t\xc3\xa9"}, false, "E acute"},
              {{"\xc3\xa9t\xc3\xa9"}, false, "e acute"},
              {{"a:b"}, false, "colon"},
              {{"ask?"}, false, "question"},
              {{"dot."}, false, "trailing dot"},
              {{"zlast"}, false, "after them all"}});
    // The export folder is on the stick, the databases are not.
    ExportReport report = ExportRun(e.oicq(), dir / "stick").run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_EQ(report.streamsWritten, 8u);
    // No two streams share a name: the renames are the target's doing, and say so.
    EXPECT_EQ(report.renamed, 0u);
    EXPECT_EQ(report.renamedOnTarget, 2u);
    EXPECT_EQ(report.escapedNames, 3u);
    const Files files = filesIn(dir / "stick/12345");
    EXPECT_EQ(files.size(), 8u);
    std::multiset<std::string> contents;
    for (const auto& [name, data] : files) contents.insert(data);
    EXPECT_EQ(contents, (std::multiset<std::string>{"upper", "lower", "E acute", "e acute", "colon", "question",
                                                    "trailing dot", "after them all"}));
    EXPECT_EQ(files.at("a%3Ab"), "colon");
    EXPECT_EQ(files.at("ask%3F"), "question");
    EXPECT_EQ(files.at("dot%2E"), "trailing dot");
    const std::string summary = exportSummary(report);
    EXPECT_NE(summary.find("已另存为“名称~N”"), std::string::npos) << summary;
    EXPECT_NE(summary.find("写作 %XX"), std::string::npos) << summary;

    // The tree layout: storages whose names differ in case get folders of their own, the
    // runtime rename passes by a real name ("Sub~2"), and a refused storage name is escaped.
    e.userDb({{{"Sub", "x"}, false, "upper x"},
              {{"sub", "x"}, false, "lower x"},
              {{"Sub~2"}, false, "real Sub~2"},
              {{"q:r", "x"}, false, "colon x"}});
    ExportRun tree(e.oicq(), dir / "stick");
    tree.layout = ExportRun::Layout::Tree;
    report = tree.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    const std::string base = dir / "stick/12345/user.db";
    const Files top = filesIn(base);
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(base)) listing += entry.path().string() + "\n";
    EXPECT_EQ(report.renamedOnTarget, 0u) << listing;  // storages are not counted: the message counts streams
    EXPECT_EQ(top.size(), 4u);
    EXPECT_EQ(top.at("Sub~2"), "real Sub~2");
    std::multiset<std::string> xs;
    std::size_t thirds = 0;
    for (const auto& [name, data] : top) {
        if (data != "<not a file>") continue;
        xs.insert(test::readFile(base + "/" + name + "/x"));
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "~3") == 0) ++thirds;
    }
    EXPECT_EQ(xs, (std::multiset<std::string>{"upper x", "lower x", "colon x"}));
    EXPECT_EQ(thirds, 1u);  // "Sub~2" is a real name, so the folded folder took ~3
    EXPECT_EQ(test::readFile(base + "/q%3Ar/x"), "colon x");

    // A recovered orphan with a refused name lands beside the target, escaped.
    std::string bytes = test::buildCompoundFile({{{"keep"}, false, "kept"}, {{"P", "lost:1"}, false, "orphan"}});
    test::CfbLayout layout(bytes);
    test::putLe32(bytes, layout.entry("P") + test::kEntryChild, 0xFFFFFFFF);  // P loses its child
    const std::uint32_t lost = layout.idOf("lost:1");
    test::writeFile(e.oicq() + "/user.db", bytes);
    ExportRun recover(e.oicq(), dir / "stick");
    recover.recoverOrphans = true;
    report = recover.run();
    EXPECT_TRUE(report.writeError.empty()) << report.writeError;
    EXPECT_EQ(report.orphansWritten, 1u);
    EXPECT_EQ(test::readFile(dir / "stick/12345.orphans/user.db/" + std::to_string(lost) + "-lost%3A1"), "orphan");
}

}  // namespace
}  // namespace varnel
