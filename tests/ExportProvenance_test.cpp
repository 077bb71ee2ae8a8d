// SPDX-License-Identifier: GPL-3.0-or-later
// The export's provenance: same names, the manifest and its hashes, the tree layout, orphan recovery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/Cli.h"
#include "export/ExportRun.h"
#include "export/ExportSummary.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every file below a folder, by its path relative to it; folders as "<dir>".
Files treeOf(const std::string& root) {
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        files[rel] = e.is_directory() ? std::string("<dir>") : test::readFile(e.path().string());
    }
    return files;
}

using test::CliRun;
using test::runCli;

std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// The sample's shape: msg.db keeps one storage per contact with the same stream names; user.db
// has the friend list, two storages with a stream "info" and a top-level stream really named
// "info~2".
class Sample {
public:
    Sample() {
        test::makeDirs(oicq());
        writeUserDb(test::buildCompoundFile({{{"friends.v2k"}, false, "friends"},
                                             {{"A", "info"}, false, "A's info"},
                                             {{"B", "info"}, false, "B's info"},
                                             {{"info~2"}, false, "the real info~2"}}));
        test::writeFile(oicq() + "/msg.db", test::buildCompoundFile({{{"10001", "0"}, false, "first 0"},
                                                                     {{"10001", "1"}, false, "first 1"},
                                                                     {{"10002", "0"}, false, std::string(5000, 'z')},
                                                                     {{"10002", "1"}, false, "second 1"}}));
    }
    std::string oicq() const { return dir / "Oicq/12345"; }
    std::string exportDir() const { return dir / "export"; }
    std::string target() const { return dir / "export/12345"; }
    std::string userDb() const { return oicq() + "/user.db"; }
    void writeUserDb(const std::string& bytes) const { test::writeFile(userDb(), bytes); }

    test::TempDir dir;
};

// Flat: the stream written last keeps a shared name, the real "info~2" keeps its own.
const Files kFlat = {
    {"friends.v2k", "friends"}, {"info~3", "A's info"}, {"info", "B's info"},          {"info~2", "the real info~2"},
    {"0~2", "first 0"},         {"1~2", "first 1"},     {"0", std::string(5000, 'z')}, {"1", "second 1"},
};

TEST(ExportProvenance, SameNamesKeepTheFlatLayoutsFiles) {
    Sample s;
    ExportReport report = ExportRun(s.oicq(), s.exportDir()).run();
    EXPECT_TRUE(report.complete()) << exportSummary(report);
    EXPECT_EQ(report.renamed, 3u);
    EXPECT_EQ(treeOf(s.target()), kFlat);
    EXPECT_EQ(exportSummary(report), "Oicq 数据导出完成！\n\n有 3 个数据流与其他数据流同名，已另存为“名称~序号”。");
    // The same input gives the same names on every run.
    ExportRun(s.oicq(), s.exportDir()).run();
    EXPECT_EQ(treeOf(s.target()), kFlat);
}

TEST(ExportProvenance, ManifestTracesEveryFileAndItsHash) {
    Sample s;
    const std::string manifest = s.dir / "manifest.tsv";
    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--manifest", manifest});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(treeOf(s.target()), kFlat);  // the hashing copy writes the same files

    const auto rows = rowsOf(test::readFile(manifest));
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "database", "path", "size", "sha256", "status"}));
    std::map<std::string, std::vector<std::string>> byFile;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u);
        byFile[rows[i][0]] = rows[i];
        // The hash of exactly the file's bytes, by an independent program.
        auto [status, sum] = test::runCommand({"/usr/bin/sha256sum", s.target() + "/" + rows[i][0]});
        ASSERT_EQ(status, 0);
        EXPECT_EQ(rows[i][4], sum.substr(0, 64)) << rows[i][0];
        EXPECT_EQ(rows[i][3], std::to_string(fs::file_size(s.target() + "/" + rows[i][0]))) << rows[i][0];
        EXPECT_EQ(rows[i][5], "ok");
    }
    EXPECT_EQ(byFile["info~3"][1], "user.db");
    EXPECT_EQ(byFile["info~3"][2], "A/info");
    EXPECT_EQ(byFile["info"][2], "B/info");
    EXPECT_EQ(byFile["info~2"][2], "info~2");
    EXPECT_EQ(byFile["0~2"][1], "msg.db");
    EXPECT_EQ(byFile["0~2"][2], "10001/0");
    EXPECT_EQ(byFile["0"][2], "10002/0");
    EXPECT_EQ(byFile["0"][3], "5000");

    // "-": the manifest on standard output, the summary still on standard error.
    r = runCli({"export", s.oicq(), s.exportDir(), "--manifest", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, test::readFile(manifest));
}

TEST(ExportProvenance, ManifestOfAShortStreamHashesWhatWasWritten) {
    Sample s;
    std::string bytes = test::buildCompoundFile({{{"long"}, false, std::string(5000, 'L')}, {{"ok"}, false, "fine"}});
    test::CfbLayout layout(bytes);
    test::putLe32(bytes, layout.entry("long") + test::kEntrySize, 9000);  // claims more than its chain holds
    s.writeUserDb(bytes);
    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--manifest", "-"});
    EXPECT_EQ(r.code, 1);
    const auto rows = rowsOf(r.out);
    bool seen = false;
    for (const auto& row : rows) {
        if (row[0] != "long") continue;
        seen = true;
        EXPECT_EQ(row[3], "5120");
        EXPECT_EQ(row[5], "damaged: its sector chain ends after 10 of 18 sectors");
        auto [status, sum] = test::runCommand({"/usr/bin/sha256sum", s.target() + "/long"});
        EXPECT_EQ(row[4], sum.substr(0, 64));
        // The summary gives the same reason.
        EXPECT_NE(r.err.find("its sector chain ends after 10 of 18 sectors"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(seen) << r.out;
}

TEST(ExportProvenance, ManifestIsWrittenWhenTheExportFailsPartway) {
    Sample s;
    // The last user.db stream's file cannot be created: a directory stands in its place.
    test::makeDirs(s.target() + "/friends.v2k");
    const std::string manifest = s.dir / "manifest.tsv";
    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--manifest", manifest});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(s.target() + "/friends.v2k"), std::string::npos) << r.err;
    const auto rows = rowsOf(test::readFile(manifest));
    // The header and the three streams written before the failure, in write order.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], "info~3");
    EXPECT_EQ(rows[2][0], "info");
    EXPECT_EQ(rows[3][0], "info~2");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][5], "ok");
}

// Runs `sha256sum --strict -c FILE` in folder; its exit status and output.
std::pair<int, std::string> sha256sumCheck(const std::string& folder, const std::string& file) {
    return test::runCommand(
        {"/bin/sh", "-c", "cd \"$1\" && exec sha256sum --strict -c \"$2\" 2>&1", "sh", folder, file});
}

// Every regular file below folder.
std::size_t filesBelow(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

// The checksum file: sha256sum -c, run where its paths start, finds every file the export wrote
// under every name, in both layouts, with the orphans' folder beside the target, and in a batch
// (paths from the export directory, as in the manifest).
TEST(ExportProvenance, ChecksumFilePassesSha256sumForEveryName) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool batch;
    };
    const Case cases[] = {
        {"flat", {}, false},
        {"tree", {"--tree"}, false},
        {"flat with orphans recovered", {"--recover"}, false},
        {"batch of two folders of one name", {"--tree"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample s;
        std::string bytes = test::hostileNamesCompoundFile();
        if (std::find(c.options.begin(), c.options.end(), "--recover") != c.options.end()) {
            test::CfbLayout layout(bytes);
            test::putLe32(bytes, layout.entry("S1") + test::kEntryChild, 0xFFFFFFFF);  // S1 loses "dup"
        }
        s.writeUserDb(bytes);
        std::vector<std::string> args{"export",           "--no-sync",  "--checksums",
                                      s.dir / "sums.txt", "--manifest", s.dir / "manifest.tsv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(s.oicq());
        if (c.batch) {
            test::makeDirs(s.dir / "other/12345");
            fs::copy_file(s.userDb(), s.dir / "other/12345/user.db");
            args.push_back(s.dir / "other/12345");
        }
        args.push_back(s.exportDir());
        CliRun r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;

        const std::string sums = test::readFile(s.dir / "sums.txt");
        const std::string root = c.batch ? s.exportDir() : s.target();
        auto [status, output] = sha256sumCheck(root, s.dir / "sums.txt");
        EXPECT_EQ(status, 0) << output << "\n" << sums;
        // One line for each file written, as the manifest lists them, and each found OK.
        const std::size_t written = filesBelow(s.exportDir());
        EXPECT_EQ(rowsOf(test::readFile(s.dir / "manifest.tsv")).size(), written + 1);
        std::size_t ok = 0;
        for (std::size_t at = 0; (at = output.find(": OK\n", at)) != std::string::npos; ++at) ++ok;
        EXPECT_EQ(ok, written) << output;
        // The lines are those sha256sum itself writes for the files (the flat layout: every file
        // in the target), escapes included.
        if (c.options.empty()) {
            std::vector<std::string> command{"/bin/sh", "-c", "cd \"$1\" && shift && exec sha256sum \"$@\"", "sh",
                                             s.target()};
            for (const auto& e : fs::directory_iterator(s.target())) command.push_back(e.path().filename());
            auto [own, ownLines] = test::runCommand(command);
            ASSERT_EQ(own, 0);
            auto sorted = [](const std::string& text) {
                std::vector<std::string> lines;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                std::sort(lines.begin(), lines.end());
                return lines;
            };
            EXPECT_EQ(sorted(sums), sorted(ownLines));
            EXPECT_NE(sums.find("\n\\"), std::string::npos) << "no escaped line tried: " << sums;
        }
    }
}

// The closing lines name the first ten renamed streams and the file each went into, then count
// the rest and say where they are listed; -q leaves them out.
TEST(ExportProvenance, ClosingLinesNameTheRenamedStreams) {
    Sample s;
    std::vector<test::CfbElement> elements;
    for (int i = 1; i <= 13; ++i) elements.push_back({{"S" + std::to_string(i), "x\\y"}, false, std::to_string(i)});
    s.writeUserDb(test::buildCompoundFile(elements));
    struct Case {
        std::vector<std::string> options;
        std::string last;  // the line after the ten
    };
    const Case cases[] = {
        {{}, ": and 4 more: --manifest lists every file with its stream"},
        {{"--manifest", s.dir / "m.tsv"}, ": and 4 more: see the manifest"},
    };
    for (const Case& c : cases) {
        fs::remove_all(s.exportDir());
        std::vector<std::string> args{"export", "--no-sync", s.oicq(), s.exportDir()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // user.db's 12 renamed streams (S13's keeps the name) and msg.db's two.
        std::string expected =
            "varnel-cli: " + s.oicq() + ": 14 streams had the names of other streams and were saved as NAME~N\n";
        std::vector<std::string> storages;
        for (int i = 1; i <= 12; ++i) storages.push_back("S" + std::to_string(i));
        std::sort(storages.begin(), storages.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;  // the format's name order
        });
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string file = "x\\x5cy~" + std::to_string(i + 2);
            expected += "varnel-cli: " + s.oicq() + ": user.db " + storages[i] + "/x\\x5cy -> " + file + "\n";
            EXPECT_EQ(test::readFile(s.target() + "/x\\y~" + std::to_string(i + 2)), storages[i].substr(1))
                << "the line names the file that holds the stream";
        }
        expected += "varnel-cli: " + s.oicq() + c.last + "\n";
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_EQ(runCli({"export", "-q", "--no-sync", s.oicq(), s.exportDir()}).err, "");
    }
}

// Beside each manifest or checksum file, the record of the run: each database's path, size, time
// and SHA-256 (checked against sha256sum and stat), the version, the command line and the times.
TEST(ExportProvenance, RunRecordTiesTheExportToItsDatabases) {
    Sample s;
    const std::string msgDb = s.oicq() + "/msg.db";
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, msgDb.c_str(), times, 0), 0);
    const std::vector<std::string> args{"export",     "--no-sync",     "--checksums", s.dir / "sums.txt",
                                        "--manifest", s.dir / "m.tsv", s.oicq(),      s.exportDir()};
    CliRun r = runCli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string record = test::readFile(s.dir / "sums.txt.provenance.json");
    EXPECT_EQ(test::readFile(s.dir / "m.tsv.provenance.json"), record);
    const nlohmann::json doc = nlohmann::json::parse(record);
    EXPECT_EQ(doc["program"], "varnel-cli");
    EXPECT_EQ(doc["version"], VARNEL_VERSION);
    std::vector<std::string> commandLine{"varnel-cli"};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    EXPECT_EQ(doc["command_line"].get<std::vector<std::string>>(), commandLine);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");
    const std::string started = doc["started"], ended = doc["ended"];
    EXPECT_TRUE(std::regex_match(started, iso)) << started;
    EXPECT_TRUE(std::regex_match(ended, iso)) << ended;
    EXPECT_LE(started, ended);
    EXPECT_EQ(doc["files_relative_to"], s.target());
    ASSERT_EQ(doc["databases"].size(), 2u) << record;
    for (const auto& [i, path] : {std::pair<int, std::string>{0, s.userDb()}, {1, msgDb}}) {
        const nlohmann::json& d = doc["databases"][i];
        EXPECT_EQ(d["oicq_directory"], s.oicq());
        EXPECT_EQ(d["export_directory"], s.target());
        EXPECT_EQ(d["path"], path);
        EXPECT_EQ(d["size"], fs::file_size(path));
        auto [status, sum] = test::runCommand({"/usr/bin/sha256sum", path});
        ASSERT_EQ(status, 0);
        EXPECT_EQ(d["sha256"], sum.substr(0, 64));
        EXPECT_TRUE(d["error"].is_null());
    }
    EXPECT_EQ(doc["databases"][1]["modified"], "2001-09-09T01:46:40.123456789Z");

    // It is created before anything is exported, as the manifest is.
    fs::remove_all(s.exportDir());
    fs::remove(s.dir / "sums.txt.provenance.json");
    test::makeDirs(s.dir / "sums.txt.provenance.json");
    r = runCli(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("varnel-cli: cannot write the record of the run " + (s.dir / "sums.txt.provenance.json")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; nothing was exported\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.exportDir()));
}

TEST(ExportProvenance, TreeMirrorsTheListing) {
    Sample s;
    // A storage's recorded modification time goes to its directory.
    std::string bytes = test::readFile(s.userDb());
    const std::uint64_t filetime = 132000000000000000ull;  // 2019-04-19 21:20:00 UTC
    const std::size_t a = test::CfbLayout(bytes).entry("A");
    test::putLe32(bytes, a + 108, static_cast<std::uint32_t>(filetime));
    test::putLe32(bytes, a + 112, static_cast<std::uint32_t>(filetime >> 32));
    s.writeUserDb(bytes);

    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--tree", "--manifest", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    // No same names within one directory: only the closing line.
    EXPECT_EQ(r.err, "varnel-cli: " + s.oicq() + ": exported 8 streams into " + s.target() + "\n");

    // Every element that ls lists is there: storages as directories, streams with their bytes.
    for (const char* db : {"user.db", "msg.db"}) {
        CliRun ls = runCli({"ls", s.oicq() + "/" + db});
        ASSERT_EQ(ls.code, 0);
        Files expected;
        for (const auto& row : rowsOf(ls.out)) {
            CliRun cat = runCli({"cat", s.oicq() + "/" + db, row[2]});
            expected[std::string(db) + "/" + row[2]] = row[0] == "storage" ? "<dir>" : cat.out;
        }
        Files actual;
        for (const auto& [path, content] : treeOf(s.target()))
            if (path.rfind(std::string(db) + "/", 0) == 0) actual[path] = content;
        EXPECT_EQ(actual, expected) << db;
    }
    struct stat st {};
    ASSERT_EQ(::stat((s.target() + "/user.db/A").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, static_cast<time_t>(filetime / 10000000 - 11644473600ll));

    // The manifest's file column holds the path below the target.
    bool seen = false;
    for (const auto& row : rowsOf(r.out))
        if (row[0] == "msg.db/10001/0") {
            seen = true;
            EXPECT_EQ(row[2], "10001/0");
        }
    EXPECT_TRUE(seen) << r.out;
}

TEST(ExportProvenance, TreeRenamesSiblingsThatShareAFileName) {
    Sample s;
    // "a/b" and a literal "a%2Fb" in one storage: one file name.
    std::string bytes = test::buildCompoundFile({{{"S", "a/b"}, false, "slash"}, {{"S", "a%2Fb"}, false, "literal"}});
    s.writeUserDb(bytes);
    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--tree"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Listing order: the shorter name first.
    EXPECT_EQ(test::readFile(s.target() + "/user.db/S/a%2Fb~2"), "slash");
    EXPECT_EQ(test::readFile(s.target() + "/user.db/S/a%2Fb"), "literal");
}

TEST(ExportProvenance, RecoverWritesOrphansBesideTheTarget) {
    Sample s;
    std::string bytes = test::buildCompoundFile({{{"keep"}, false, "kept"},
                                                 {{"P", "lost"}, false, std::string(4500, 'l')},
                                                 {{"P", "small"}, false, "small orphan"}});
    test::CfbLayout layout(bytes);
    test::putLe32(bytes, layout.entry("P") + test::kEntryChild, 0xFFFFFFFF);  // P loses its children
    const std::uint32_t lost = layout.idOf("lost"), small = layout.idOf("small");
    s.writeUserDb(bytes);

    // Without --recover nothing more is written, but what is left behind is told, also under
    // -q, and the exit status stays 0.
    for (const bool quiet : {false, true}) {
        std::vector<std::string> args{"export", s.oicq(), s.exportDir()};
        if (quiet) args.push_back("-q");
        CliRun r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("varnel-cli: " + s.oicq() +
                             "/user.db: 2 orphaned streams (4512 bytes) were not exported; --recover saves them\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(s.target() + ".orphans"));
    }

    CliRun r = runCli({"export", s.oicq(), s.exportDir(), "--recover", "--manifest", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("orphaned streams"), std::string::npos) << r.err;
    const std::string orphans = s.target() + ".orphans";
    EXPECT_EQ(treeOf(orphans), (Files{{"user.db", "<dir>"},
                                      {"user.db/" + std::to_string(lost) + "-lost", std::string(4500, 'l')},
                                      {"user.db/" + std::to_string(small) + "-small", "small orphan"}}));
    EXPECT_NE(r.err.find(": 2 streams of entries the database no longer reaches were recovered into " + orphans),
              std::string::npos)
        << r.err;
    bool seen = false;
    for (const auto& row : rowsOf(r.out)) {
        if (row[2] != "#" + std::to_string(lost)) continue;
        seen = true;
        EXPECT_EQ(row[0], "../12345.orphans/user.db/" + std::to_string(lost) + "-lost");
        EXPECT_EQ(row[1], "user.db");
        EXPECT_EQ(row[3], "4500");
        EXPECT_EQ(row[5], "ok");
        auto [status, sum] = test::runCommand({"/usr/bin/sha256sum", s.target() + "/" + row[0]});
        EXPECT_EQ(row[4], sum.substr(0, 64));
    }
    EXPECT_TRUE(seen) << r.out;
}

// An element of unknown type is left out of the export, and the export says so; --recover saves
// the bytes its entry reaches beside the orphans, by the same rule.
TEST(ExportProvenance, ElementOfUnknownTypeIsAProblemAndRecovered) {
    Sample s;
    std::string bytes = test::buildCompoundFile({{{"keep"}, false, "kept"}, {{"b"}, false, std::string(100, 'b')}});
    test::CfbLayout layout(bytes);
    bytes[layout.entry("b") + test::kEntryType] = 7;
    const std::string b = std::to_string(layout.idOf("b"));
    s.writeUserDb(bytes);
    const std::string problem = "the element " + s.userDb() + ": b is left out: directory entry " + b +
                                " is of unknown type 7, neither a storage nor a stream; its entry gives 100 bytes";

    CliRun r = runCli({"export", s.oicq(), s.exportDir()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.target() + "/b"));
    EXPECT_EQ(test::readFile(s.target() + "/keep"), "kept");

    r = runCli({"export", s.oicq(), s.exportDir(), "--recover", "--manifest", "-"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
    const std::string orphans = s.target() + ".orphans";
    EXPECT_EQ(treeOf(orphans), (Files{{"user.db", "<dir>"}, {"user.db/" + b + "-b", std::string(100, 'b')}}));
    bool seen = false;
    for (const auto& row : rowsOf(r.out)) {
        if (row[2] != "#" + b) continue;
        seen = true;
        EXPECT_EQ(row[0], "../12345.orphans/user.db/" + b + "-b");
        EXPECT_EQ(row[3], "100");
        EXPECT_EQ(row[5], "ok");
    }
    EXPECT_TRUE(seen) << r.out;
}

}  // namespace
}  // namespace varnel
