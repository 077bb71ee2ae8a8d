// SPDX-License-Identifier: GPL-3.0-or-later
// Export of chosen elements: folder trees, names that must not escape the folder, damage, cancel, errors.
#include "export/SelectionExport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/Mounts.h"
#include "support/SmallDatabases.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<cfb::CompoundFile> open(const std::string& path) {
    cfb::HResult hr = 0;
    std::string error;
    auto file = cfb::CompoundFile::openFile(path, &hr, &error);
    EXPECT_TRUE(file) << error;
    return file;
}

// Every file and folder below `folder`, relative, sorted; folders end in "/", links in "@".
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string name = e.path().lexically_relative(folder).string();
        if (e.is_symlink())
            name += '@';
        else if (e.is_directory())
            name += '/';
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string problemsOf(const ExportReport& report) {
    std::string out;
    for (const std::string& p : report.problems) out += (out.empty() ? "" : "\n") + p;
    return out;
}

// Streams become files, storages folders (the whole file: a folder named after it), in the
// chosen folder, byte for byte.
TEST(SelectionExport, WritesStreamsAndStorageTrees) {
    test::TempDir dir;
    test::writeFile(dir / "user.db", test::contactsDatabase());
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    int calls = 0;
    ExportProgress last;
    exporter.onProgress = [&](const ExportProgress& p) {
        ++calls;
        EXPECT_GE(p.bytesDone, last.bytesDone);
        last = p;
    };
    const ExportReport report = exporter.toFolder(
        {{file, test::idOf(*file, "Contacts")}, {file, test::idOf(*file, "msg.dat")}, {file, 0}}, dir / "out");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(problemsOf(report), "");
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{"Contacts/", "Contacts/alice", "Contacts/bob", "msg.dat", "user.db/",
                                        "user.db/Contacts/", "user.db/Contacts/alice", "user.db/Contacts/bob",
                                        "user.db/empty/", "user.db/msg.dat"}));
    EXPECT_EQ(test::readFile(dir / "out/Contacts/bob"), test::patternBytes(5000, 2));
    EXPECT_EQ(test::readFile(dir / "out/user.db/Contacts/alice"), test::patternBytes(100, 1));
    EXPECT_EQ(test::readFile(dir / "out/msg.dat"), test::patternBytes(6000, 3));
    EXPECT_EQ(report.streamsWritten, 6u);
    EXPECT_EQ(report.foldersMade, 4u);
    EXPECT_EQ(last.bytesTotal, (5000u + 100) + 6000 + (5000 + 100 + 6000));
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
    EXPECT_EQ(report.bytesWritten, last.bytesTotal);
    EXPECT_GE(calls, 5);
    EXPECT_FALSE(report.cancelled);
}

// A storage's folder carries the storage's modified time, as the tree layout's folders do; a
// storage without one keeps the time of its making.
TEST(SelectionExport, GivesFoldersTheStoragesTimes) {
    test::TempDir dir;
    std::string db = test::contactsDatabase();
    // 2001-09-09 01:46:40 UTC (Unix time 1,000,000,000) as a FILETIME.
    const std::uint64_t fileTime = (1000000000ULL + 11644473600ULL) * 10000000ULL;
    const std::size_t contacts = test::findDirEntry(db, "Contacts");
    test::putLe32(db, contacts + 108, static_cast<std::uint32_t>(fileTime));
    test::putLe32(db, contacts + 112, static_cast<std::uint32_t>(fileTime >> 32));
    test::writeFile(dir / "user.db", db);
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    const ExportReport report =
        exporter.toFolder({{file, test::idOf(*file, "Contacts")}, {file, test::idOf(*file, "empty")}}, dir / "out");
    EXPECT_EQ(report.writeError, "");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/Contacts").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long long>(st.st_mtime), 1000000000LL);
    ASSERT_EQ(::stat((dir / "out/empty").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000000000LL);
}

// Names that a file system would take as paths stay inside the folder; what is there already
// (a file, a link out of the folder) is neither overwritten nor followed: the new one takes ~N.
TEST(SelectionExport, StaysInsideTheChosenFolder) {
    test::TempDir dir;
    test::writeFile(dir / "odd.db", test::buildCompoundFile({{{".."}, false, "up"},
                                                             {{"a/b"}, false, "slash"},
                                                             {{"."}, true, {}},
                                                             {{".", "x"}, false, "in dot"},
                                                             {{"msg"}, false, "new"},
                                                             {{"link"}, true, {}},
                                                             {{"link", "y"}, false, "in link"}},
                                                            3));
    auto file = open(dir / "odd.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    test::makeDirs(dir / "elsewhere");
    test::writeFile(dir / "out/msg", "old");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "out/link").c_str()), 0);
    std::vector<ExportItem> items;
    for (std::uint32_t id : file->children(0)) items.push_back({file, id});
    SelectionExport exporter;
    const ExportReport report = exporter.toFolder(items, dir / "out");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"%2E%2E", "%2E/", "%2E/x", "a%2Fb", "link@", "link~2/",
                                                              "link~2/y", "msg", "msg~2"}));
    EXPECT_EQ(test::readFile(dir / "out/msg"), "old");
    EXPECT_EQ(test::readFile(dir / "out/msg~2"), "new");
    EXPECT_EQ(report.renamedOnTarget, 2u);  // msg and link: their names were taken
    EXPECT_EQ(report.escapedNames, 0u);
    EXPECT_EQ(test::readFile(dir / "out/%2E%2E"), "up");
    EXPECT_EQ(listing(dir / "elsewhere"), std::vector<std::string>());
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"elsewhere", "odd.db", "out"}));  // nothing beside the chosen folder
}

// On a target that folds case and refuses characters (exFAT), a storage's tree loses nothing:
// names differing only in case get ~N, refused characters are written as %XX, both counted.
TEST(SelectionExport, WritesOntoACaseInsensitiveRefusingTarget) {
    test::TempDir dir;
    test::Mount mount;
    const std::string why = mount.exfat(dir / "stick.img", dir / "stick");
    if (!why.empty()) GTEST_SKIP() << "no exFAT target: " << why;
    test::writeFile(dir / "odd.db", test::buildCompoundFile({{{"S", "Data"}, false, "upper"},
                                                             {{"S", "data"}, false, "lower"},
                                                             {{"S", "a:b"}, false, "colon"},
                                                             {{"S", "Data~2"}, false, "real"}},
                                                            3));
    auto file = open(dir / "odd.db");
    ASSERT_TRUE(file);
    SelectionExport exporter;
    const ExportReport report = exporter.toFolder({{file, test::idOf(*file, "S")}}, dir / "stick");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(report.streamsWritten, 4u);
    EXPECT_EQ(report.escapedNames, 1u);
    EXPECT_EQ(report.renamedOnTarget, 1u);
    EXPECT_EQ(test::readFile(dir / "stick/S/a%3Ab"), "colon");
    EXPECT_EQ(test::readFile(dir / "stick/S/Data~2"), "real");
    std::vector<std::string> contents;
    for (const auto& e : fs::directory_iterator(dir / "stick/S")) contents.push_back(test::readFile(e.path().string()));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"colon", "lower", "real", "upper"}));
}

// A damaged stream's file holds the bytes before the damage; the run goes on and names it.
TEST(SelectionExport, KeepsWhatADamagedStreamGives) {
    test::TempDir dir;
    std::string db = test::contactsDatabase();
    const std::uint32_t start = test::getLe32(db, test::findDirEntry(db, "bob") + 116);
    test::putLe32(db, test::fatEntryOffset(db, start + 1), 0x00FFFFFF);
    test::writeFile(dir / "user.db", db);
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    ExportProgress last;
    exporter.onProgress = [&](const ExportProgress& p) { last = p; };
    const ExportReport report = exporter.toFolder({{file, 0}}, dir / "out");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(test::readFile(dir / "out/user.db/Contacts/bob"), test::patternBytes(5000, 2).substr(0, 1024));
    EXPECT_EQ(test::readFile(dir / "out/user.db/msg.dat"), test::patternBytes(6000, 3));
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].rfind(dir / "user.db: Contacts/bob: ", 0), 0u) << report.problems[0];
    EXPECT_NE(report.problems[0].find("outside the file"), std::string::npos) << report.problems[0];
    EXPECT_EQ(last.bytesDone, last.bytesTotal);  // the part that could not be read counts as done
    EXPECT_EQ(report.streamsWritten, 3u);
}

// Two streams whose chains share sectors (a crafted file): the later one is cut where the
// sharing starts, so a small file cannot be made to write far more than it holds.
TEST(SelectionExport, CutsAStreamThatSharesSectors) {
    test::TempDir dir;
    std::string db = test::contactsDatabase();
    const std::uint32_t bobStart = test::getLe32(db, test::findDirEntry(db, "bob") + 116);
    test::putLe32(db, test::findDirEntry(db, "msg.dat") + 116, bobStart);
    test::writeFile(dir / "user.db", db);
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    const ExportReport report = exporter.toFolder({{file, 0}}, dir / "out");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(test::readFile(dir / "out/user.db/msg.dat").size(), 5120u);  // bob's ten sectors, then the chain ends
    EXPECT_EQ(test::readFile(dir / "out/user.db/Contacts/bob"), "");
    const std::string problems = problemsOf(report);
    EXPECT_NE(problems.find(": Contacts/bob: "), std::string::npos) << problems;
    EXPECT_NE(problems.find("shares its data with msg.dat"), std::string::npos) << problems;
}

// Cancel stops within the stream being copied and removes its unfinished file; finished
// files stay.
TEST(SelectionExport, CancelsMidStream) {
    test::TempDir dir;
    const std::string big = test::patternBytes(3 * SelectionExport::kPieceSize + 5, 4);
    test::writeFile(dir / "big.db", test::buildCompoundFile({{{"a"}, false, "small"}, {{"big"}, false, big}}, 4));
    auto file = open(dir / "big.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    exporter.onProgress = [&](const ExportProgress& p) {
        if (p.bytesDone > 5 && p.bytesDone < big.size()) exporter.cancel();
    };
    const ExportReport report =
        exporter.toFolder({{file, test::idOf(*file, "a")}, {file, test::idOf(*file, "big")}}, dir / "out");
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.streamsWritten, 1u);
    EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"a"});
    EXPECT_EQ(report.removedFile, dir / "out/big");
    EXPECT_EQ(report.writeError, "");
}

// What a cancel leaves tells its story: a cancel before or within the first stream leaves no
// file and no folder the run made; a cancel that comes once the last piece is written leaves
// the whole export and is no cancel at all.
struct CancelCase {
    const char* name;
    int when;  // 0: before the run, 1: within the stream, 2: after its last piece
    bool toFile;
    std::vector<std::string> left;
    bool cancelled;
    std::string removed;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SelectionCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(SelectionCancel, TellsWhatItLeft) {
    const CancelCase& c = GetParam();
    test::TempDir dir;
    const std::string big = test::patternBytes(2 * SelectionExport::kPieceSize + 5, 6);
    test::writeFile(dir / "big.db", test::buildCompoundFile({{{"S", "big"}, false, big}}, 4));
    auto file = open(dir / "big.db");
    ASSERT_TRUE(file);
    test::makeDirs(dir / "out");
    SelectionExport exporter;
    if (c.when == 0) exporter.cancel();
    exporter.onProgress = [&](const ExportProgress& p) {
        if ((c.when == 1 && p.bytesDone > 0 && p.bytesDone < p.bytesTotal) ||
            (c.when == 2 && p.bytesTotal > 0 && p.bytesDone == p.bytesTotal))
            exporter.cancel();
    };
    const ExportReport report = c.toFile
                                    ? exporter.streamToFile({file, test::idOf(*file, "S/big")}, dir / "out/big.bin")
                                    : exporter.toFolder({{file, test::idOf(*file, "S")}}, dir / "out");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(listing(dir / "out"), c.left);
    EXPECT_EQ(report.cancelled, c.cancelled);
    EXPECT_EQ(report.removedFile, c.removed.empty() ? std::string() : dir / "out/" + c.removed);
    EXPECT_EQ(report.streamsWritten, c.cancelled ? 0u : 1u);
    if (!c.cancelled) {
        EXPECT_EQ(test::readFile(dir / (c.toFile ? "out/big.bin" : "out/S/big")), big);
    }
}

INSTANTIATE_TEST_SUITE_P(SelectionExport, SelectionCancel,
                         testing::Values(CancelCase{"StorageBeforeTheRun", 0, false, {}, true, ""},
                                         CancelCase{"StorageWithinItsStream", 1, false, {}, true, "S/big"},
                                         CancelCase{"StorageAfterTheLastPiece", 2, false, {"S/", "S/big"}, false, ""},
                                         CancelCase{"OneStreamWithinIt", 1, true, {}, true, "big.bin"},
                                         CancelCase{"OneStreamAfterTheLastPiece", 2, true, {"big.bin"}, false, ""}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// One stream to the file the user named: replaced when it is a regular file, refused when a
// link or a folder stands there, and the message names the path and the reason.
TEST(SelectionExport, WritesOneStreamToAFile) {
    test::TempDir dir;
    test::writeFile(dir / "user.db", test::contactsDatabase());
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    const ExportItem bob{file, test::idOf(*file, "Contacts/bob")};
    test::writeFile(dir / "bob.bin", "previous content, longer than nothing");
    SelectionExport exporter;
    ExportReport report = exporter.streamToFile(bob, dir / "bob.bin");
    EXPECT_EQ(report.writeError, "");
    EXPECT_EQ(test::readFile(dir / "bob.bin"), test::patternBytes(5000, 2));

    test::writeFile(dir / "target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    report = exporter.streamToFile(bob, dir / "link");
    EXPECT_EQ(report.writeError, dir / "link" + ": a symbolic link stands in its place");
    EXPECT_EQ(test::readFile(dir / "target"), "keep");

    test::makeDirs(dir / "folder");
    report = exporter.streamToFile(bob, dir / "folder");
    EXPECT_EQ(report.writeError.rfind(dir / "folder" + ": ", 0), 0u) << report.writeError;

    report = exporter.streamToFile({file, test::idOf(*file, "Contacts")}, dir / "c.bin");
    EXPECT_NE(report.writeError, "");
    EXPECT_FALSE(fs::exists(dir / "c.bin"));
}

TEST(SelectionExport, ReportsAFolderThatCannotBeUsed) {
    test::TempDir dir;
    test::writeFile(dir / "user.db", test::contactsDatabase());
    auto file = open(dir / "user.db");
    ASSERT_TRUE(file);
    SelectionExport exporter;
    const ExportReport report = exporter.toFolder({{file, 0}}, dir / "missing");
    EXPECT_EQ(report.writeError, dir / "missing" + ": No such file or directory");
    EXPECT_EQ(report.streamsWritten, 0u);
}

}  // namespace
}  // namespace varnel
