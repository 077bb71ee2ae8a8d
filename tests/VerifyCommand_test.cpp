// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli verify: an export checked against its manifest and the record of its run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "common/Text.h"
#include "source/Spool.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/RunCli.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::runCli;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The manifest's file column, in its order.
std::vector<std::string> listedFiles(const std::string& manifest) {
    std::vector<std::string> files;
    const std::vector<std::string> lines = linesOf(test::readFile(manifest));
    for (std::size_t i = 1; i < lines.size(); ++i) files.push_back(lines[i].substr(0, lines[i].find('\t')));
    return files;
}

// Every path below a folder with its type, size and modification time: what a run that writes
// nothing leaves as it was.
std::map<std::string, std::string> stateOf(const std::string& root) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        state[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return state;
}

class Export {
public:
    Export() {
        test::makeDirs(oicq());
        test::writeFile(userDb(), test::hostileNamesCompoundFile());
        test::writeFile(msgDb(), test::buildCompoundFile(
                                     {{{"10001", "0"}, false, "first 0"}, {{"10002", "0"}, false, "second 0"}}));
    }
    std::string oicq() const { return dir / "Oicq/12345"; }
    std::string userDb() const { return oicq() + "/user.db"; }
    std::string msgDb() const { return oicq() + "/msg.db"; }
    std::string exportDir() const { return dir / "export"; }
    std::string target() const { return dir / "export/12345"; }
    std::string manifest() const { return dir / "m.tsv"; }

    // Exports with a manifest and the options given; the OICQ directories are oicq() and `more`.
    void run(const std::vector<std::string>& options = {}, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args{"export", "-q", "--no-sync", "--manifest", manifest()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(oicq());
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(exportDir());
        CliRun r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }

    test::TempDir dir;
};

// An export as it was written is as recorded, in every layout and in a batch (whose paths start
// at the export directory): every listed file "ok", every database unchanged, nothing extra,
// exit 0; the folder comes from the record of the run, or is named. Nothing is written.
TEST(VerifyCommand, ExportAsWrittenIsAsRecorded) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool batch;
    };
    const Case cases[] = {
        {"flat", {}, false},
        {"tree", {"--tree"}, false},
        {"flat with an orphan recovered beside the target", {"--recover"}, false},
        {"batch of two folders of one name and one that is skipped", {"--recover"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        std::string bytes = test::hostileNamesCompoundFile();
        test::CfbLayout layout(bytes);
        test::putLe32(bytes, layout.entry("S1") + test::kEntryChild, 0xFFFFFFFF);  // S1 loses "dup"
        test::writeFile(e.userDb(), bytes);
        std::vector<std::string> more;
        std::vector<std::string> databases{e.userDb(), e.msgDb()};
        if (c.batch) {
            test::makeDirs(e.dir / "other/12345");
            test::makeDirs(e.dir / "other/newface");
            fs::copy_file(e.userDb(), e.dir / "other/12345/user.db");
            more = {e.dir / "other/12345", e.dir / "other/newface"};
            databases.push_back(e.dir / "other/12345/user.db");
        }
        e.run(c.options, more);
        const std::vector<std::string> files = listedFiles(e.manifest());
        ASSERT_GT(files.size(), 10u);
        std::string expected;
        for (const std::string& file : files) expected += "ok\t" + file + "\n";
        for (const std::string& db : databases) expected += "database\tunchanged\t" + db + "\n";
        const std::string closing = "varnel-cli: " + e.manifest() + ": " + std::to_string(files.size()) +
                                    " files as recorded; databases: " + std::to_string(databases.size()) +
                                    " unchanged\n";

        const auto before = stateOf(e.dir.path());
        CliRun r = runCli({"verify", e.manifest()});
        EXPECT_EQ(r.code, 0) << r.err << r.out;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, closing);
        EXPECT_EQ(stateOf(e.dir.path()), before) << "verify wrote something";

        // Named, the folder gives the same; -q leaves the closing line out.
        r = runCli({"verify", "-q", e.manifest(), c.batch ? e.exportDir() : e.target()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

// A copy moved elsewhere is checked where it is now, with the folder named; its databases at their
// recorded paths still count. A database that is no longer there is told, and is no difference.
TEST(VerifyCommand, MovedCopyAndDatabasesGone) {
    Export e;
    e.run();
    fs::rename(e.target(), e.dir / "copy");
    fs::remove(e.msgDb());
    CliRun r = runCli({"verify", e.manifest(), e.dir / "copy"});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("database\tunchanged\t" + e.userDb() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("database\tabsent\t" + e.msgDb() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("; databases: 1 unchanged, 1 no longer at its recorded path\n"), std::string::npos) << r.err;
    // Without the record, and without the folder, there is nothing to say where the paths start.
    fs::remove(e.manifest() + ".provenance.json");
    r = runCli({"verify", e.manifest()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesOf(r.err).at(0), "varnel-cli: verify: no record of the run " + e.manifest() +
                                        ".provenance.json names the folder the manifest's paths start from; name "
                                        "it as TARGET");
    r = runCli({"verify", e.manifest(), e.dir / "copy"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("database"), std::string::npos) << r.out;
}

// Each difference is reported on its own line under the name the manifest gives it, and in the
// closing line: a file changed, one removed, one in its place that is a link, files added (in
// the target and in the orphans' folder beside it), a database changed; exit 1.
TEST(VerifyCommand, ReportsEachDifference) {
    Export e;
    std::string bytes = test::hostileNamesCompoundFile();
    test::CfbLayout layout(bytes);
    test::putLe32(bytes, layout.entry("S1") + test::kEntryChild, 0xFFFFFFFF);
    test::writeFile(e.userDb(), bytes);
    e.run({"--recover"});
    const std::string changed = e.target() + "/line\nfeed";
    const std::string removed = e.target() + "/back\\slash";
    const std::string linked = e.target() + "/c\x01\x1f";
    ASSERT_EQ(test::readFile(changed), "line feed");
    test::writeFile(changed, "line feeD");  // same size, other bytes
    fs::remove(removed);
    fs::remove(linked);
    fs::create_symlink(e.target() + "/return\r", linked);  // a link to a file with other bytes
    test::writeFile(e.target() + "/new\x7f", "added");
    test::makeDirs(e.target() + "/sub");
    test::writeFile(e.target() + "/sub/deeper", "added below");
    test::writeFile(e.target() + ".orphans/user.db/left", "added");
    test::writeFile(e.msgDb(), test::readFile(e.msgDb()) + "x");

    CliRun r = runCli({"verify", e.manifest()});
    EXPECT_EQ(r.code, 1) << r.err;
    std::map<std::string, std::string> stateOfFile;
    std::vector<std::string> extra;
    for (const std::string& line : linesOf(r.out)) {
        const std::size_t tab = line.find('\t');
        if (line.substr(0, tab) == "extra")
            extra.push_back(line.substr(tab + 1));
        else
            stateOfFile[line.substr(tab + 1)] = line.substr(0, tab);
    }
    EXPECT_EQ(stateOfFile["line\\x0afeed"], "changed");
    EXPECT_EQ(stateOfFile["back\\x5cslash"], "missing");
    EXPECT_EQ(stateOfFile["c\\x01\\x1f"], "changed");
    EXPECT_EQ(stateOfFile["return\\x0d"], "ok");
    EXPECT_EQ(stateOfFile["unchanged\t" + e.userDb()], "database");
    EXPECT_EQ(stateOfFile["changed\t" + e.msgDb()], "database");
    // In name order, folder by folder.
    EXPECT_EQ(extra, (std::vector<std::string>{"new\\x7f", "sub/deeper", "../12345.orphans/user.db/left"}));
    const std::size_t ok = listedFiles(e.manifest()).size() - 3;
    EXPECT_EQ(r.err, "varnel-cli: " + e.manifest() + ": " + std::to_string(ok) +
                         " files as recorded, 2 changed, 1 missing, 3 extra; databases: 1 unchanged, 1 changed\n");
    // Under -q the closing line stays: it reports a failure.
    EXPECT_EQ(runCli({"verify", "-q", e.manifest()}).err, r.err);
}

// --json: one document with every file, the extra ones, the databases and the counts.
TEST(VerifyCommand, JsonGivesEveryFindingAndWhatWasFound) {
    Export e;
    e.run();
    test::writeFile(e.target() + "/line\nfeed", "longer than before");
    fs::remove(e.target() + "/0");
    test::writeFile(e.target() + "/\x01new", "");
    CliRun r = runCli({"verify", "--json", e.manifest()});
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["manifest"], e.manifest());
    EXPECT_EQ(doc["record"], e.manifest() + ".provenance.json");
    EXPECT_EQ(doc["target"], e.target());
    EXPECT_EQ(doc["damaged_lines"], nlohmann::json::array());
    const std::vector<std::string> files = listedFiles(e.manifest());
    ASSERT_EQ(doc["files"].size(), files.size());
    std::map<std::string, nlohmann::json> byFile;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(doc["files"][i]["file"], files[i]);
        byFile[files[i]] = doc["files"][i];
    }
    const nlohmann::json& changed = byFile["line\\x0afeed"];
    EXPECT_EQ(changed["state"], "changed");
    EXPECT_EQ(changed["size"], 9);
    EXPECT_EQ(changed["found_size"], 18);
    auto [status, sum] = test::runCommand({"/usr/bin/sha256sum", e.target() + "/line\nfeed"});
    ASSERT_EQ(status, 0);
    EXPECT_EQ(changed["found_sha256"], sum.substr(sum[0] == '\\' ? 1 : 0, 64));
    EXPECT_NE(changed["sha256"], changed["found_sha256"]);
    EXPECT_EQ(byFile["0"]["state"], "missing");
    EXPECT_TRUE(byFile["0"]["found_size"].is_null());
    EXPECT_EQ(byFile["return\\x0d"]["state"], "ok");
    EXPECT_EQ(byFile["return\\x0d"]["found_sha256"], byFile["return\\x0d"]["sha256"]);
    EXPECT_EQ(doc["extra"], nlohmann::json::array({"\\x01new"}));
    ASSERT_EQ(doc["databases"].size(), 2u);
    EXPECT_EQ(doc["databases"][1]["path"], e.msgDb());
    EXPECT_EQ(doc["databases"][1]["state"], "unchanged");
    EXPECT_EQ(doc["databases"][1]["size"], fs::file_size(e.msgDb()));
    EXPECT_EQ(doc["summary"]["ok"], files.size() - 2);
    EXPECT_EQ(doc["summary"]["changed"], 1);
    EXPECT_EQ(doc["summary"]["missing"], 1);
    EXPECT_EQ(doc["summary"]["extra"], 1);
    EXPECT_EQ(doc["summary"]["databases_unchanged"], 2);
    EXPECT_EQ(doc["as_recorded"], false);
}

// A damaged manifest: each damaged line is named by file and line and left out, the others are
// still checked (exit 1); a file that is no manifest, or none at all, is a usage error (exit 2).
TEST(VerifyCommand, DamagedManifestIsNamedByLine) {
    test::TempDir dir;
    test::makeDirs(dir / "t");
    test::writeFile(dir / "t/a\\b", "abc");
    const std::string m = dir / "m.tsv";
    const std::string header = "file\tdatabase\tpath\tsize\tsha256\tstatus\n";
    const std::string sum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // of "abc"
    const std::string good = "a\\x5cb\tuser.db\ta\\x5cb\t3\t" + sum + "\tok\n";
    auto line = [&sum](const std::string& file, const std::string& size = "3", const std::string& sha = "",
                       const std::string& status = "ok") {
        return file + "\tuser.db\tx\t" + size + "\t" + (sha.empty() ? sum : sha) + "\t" + status + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string message;  // the first line on standard error
    };
    const Case cases[] = {
        {"too few fields", header + good + "a\tb\n", 1,
         m + ":3: damaged line left out: 2 fields where the manifest has 6"},
        {"a cut escape", header + line("x\\x4") + good, 1,
         m + ":2: damaged line left out: the file's name is not written as the manifest escapes names"},
        {"an escape in capitals", header + line("x\\x5C") + good, 1,
         m + ":2: damaged line left out: the file's name is not written as the manifest escapes names"},
        {"a raw control byte", header + line("x\x01y") + good, 1,
         m + ":2: damaged line left out: the file's name is not written as the manifest escapes names"},
        {"an escaped byte that needs none", header + line("\\x41") + good, 1,
         m + ":2: damaged line left out: the file's name is not written as the manifest escapes names"},
        {"a path that climbs", header + line("a/../../etc/passwd") + good, 1,
         m + ":2: damaged line left out: the file's path has an empty, \".\" or \"..\" component"},
        {"an absolute path", header + line("/etc/passwd") + good, 1,
         m + ":2: damaged line left out: the file's path has an empty, \".\" or \"..\" component"},
        {"slashes escaped to climb", header + line("..\\x2f..\\x2fetc\\x2fpasswd") + good, 1,
         m + ":2: damaged line left out: the file's name holds \"/\" or a NUL byte, or is \".\" or \"..\", once "
             "unescaped"},
        {"an escaped NUL", header + line("a\\x00b") + good, 1,
         m + ":2: damaged line left out: the file's name holds \"/\" or a NUL byte, or is \".\" or \"..\", once "
             "unescaped"},
        {"a climb not into the orphans' folder", header + line("../etc/passwd") + good, 1,
         m + ":2: damaged line left out: the file's path leaves the folder other than into the orphans' folder "
             "beside it"},
        {"the orphans' folder itself", header + line("../t.orphans") + good, 1,
         m + ":2: damaged line left out: the file's path leaves the folder other than into the orphans' folder "
             "beside it"},
        {"a line longer than a manifest's longest", header + line(std::string((1 << 20) + 1, 'a')) + good, 1,
         m + ":2: damaged line left out: the line is longer than 1048576 bytes"},
        {"a size that is no number", header + good + line("a", "3x"), 1,
         m + ":3: damaged line left out: the size '3x' is not a number"},
        {"a hash in capitals", header + good + line("a", "3", std::string(64, 'A')), 1,
         m + ":3: damaged line left out: the SHA-256 '" + std::string(64, 'A') + "' is not 64 lowercase hex digits"},
        {"an unknown status", header + good + line("a", "3", "", "fine"), 1,
         m + ":3: damaged line left out: the status 'fine' is none of ok, damaged: and failed:"},
        {"cut short", header + good + line("a").substr(0, 20), 1,
         m + ":3: damaged line left out: the line is cut short: no line feed ends it"},
        {"no header", good, 2,
         m + ":1: not a manifest: the first line is not the header that export --manifest writes"},
        {"empty", "", 2, m + ":1: not a manifest: the first line is not the header that export --manifest writes"},
        {"the header and more on its line", header.substr(0, header.size() - 1) + "\textra\n" + good, 2,
         m + ":1: not a manifest: the first line is not the header that export --manifest writes"},
        {"no line feed after the header", header.substr(0, header.size() - 1), 2,
         m + ":1: not a manifest: the first line is not the header that export --manifest writes"},
        {"junk without a line feed", std::string(3 << 20, 'x'), 2,
         m + ":1: not a manifest: the first line is not the header that export --manifest writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(m, c.text);
        CliRun r = runCli({"verify", m, dir / "t"});
        EXPECT_EQ(r.code, c.code) << r.err;
        ASSERT_FALSE(linesOf(r.err).empty());
        EXPECT_EQ(linesOf(r.err)[0], "varnel-cli: " + c.message);
        // The good line is still checked; after a usage error nothing is.
        EXPECT_EQ(r.out, c.code == 1 ? "ok\ta\\x5cb\n" : "") << r.out;
    }
    // No manifest at all; a record of the run that cannot be used is told and left aside.
    CliRun r = runCli({"verify", dir / "none.tsv", dir / "t"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "varnel-cli: cannot read the manifest " + (dir / "none.tsv") + ": No such file or directory\n");
    test::writeFile(m, header + good);
    test::writeFile(m + ".provenance.json", "{\"databases\": [{\"path\": 3}]}");
    r = runCli({"verify", m, dir / "t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ok\ta\\x5cb\n");
    EXPECT_EQ(linesOf(r.err).at(0), "varnel-cli: " + m +
                                        ".provenance.json: not a record of the run that export writes; it is left "
                                        "aside");
    // The manifest and its record are no extra files where they lie in the folder checked.
    fs::remove(m + ".provenance.json");
    test::writeFile(dir / "t/m.tsv", header + good);
    r = runCli({"verify", dir / "t/m.tsv"});
    EXPECT_EQ(r.code, 2);
    r = runCli({"verify", dir / "t/m.tsv", dir / "t"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ok\ta\\x5cb\n");
}

// A file the export could not finish is listed as failed and not read; one that cannot be read
// now is told with the reason.
TEST(VerifyCommand, FailedAndUnreadableFiles) {
    test::TempDir dir;
    test::makeDirs(dir / "t");
    test::writeFile(dir / "t/a", "abc");
    test::writeFile(dir / "t/b", "abc");
    const std::string m = dir / "m.tsv";
    const std::string sum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    test::writeFile(m,
                    "file\tdatabase\tpath\tsize\tsha256\tstatus\n"
                    "a\tuser.db\ta\t3\t" +
                        sum +
                        "\tdamaged: its sector chain ends early\n"
                        "b\tuser.db\tb\t3\t" +
                        sum +
                        "\tfailed: No space left on device\n"
                        "c\tmsg.db\tc\t3\t" +
                        sum + "\tok\n");
    test::makeDirs(dir / "t/c");  // a folder where the file was
    CliRun r = runCli({"verify", m, dir / "t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ok\ta\nfailed\tb\nchanged\tc\n");
    EXPECT_EQ(r.err, "varnel-cli: " + m + ": 1 file as recorded, 1 changed, 1 not written by the export\n");
    if (::geteuid() != 0) {
        fs::remove(dir / "t/c");
        test::writeFile(dir / "t/c", "abc");
        fs::permissions(dir / "t/c", fs::perms::none);
        r = runCli({"verify", m, dir / "t"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("unreadable\tc\n"), std::string::npos) << r.out;
        EXPECT_EQ(linesOf(r.err).at(0), "varnel-cli: " + (dir / "t/c") + ": Permission denied");
    }
}

// Hostile manifests and records, and links planted in the export: nothing outside the target and
// its orphans' folder is ever read or listed. A canary file lies outside; its bytes must never be
// hashed (its SHA-256 never reported) and its name never listed as extra, whatever the lines say.
TEST(VerifyCommand, NothingOutsideTheTargetIsRead) {
    const std::string canary = "canary: read from outside the export\n";
    const std::string zeros(64, '0');
    const std::string header = "file\tdatabase\tpath\tsize\tsha256\tstatus\n";
    const std::string good = "a\tuser.db\ta\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\tok\n";
    auto line = [&zeros](const std::string& file) { return file + "\tuser.db\tx\t0\t" + zeros + "\tok\n"; };
    struct Case {
        const char* what;
        std::string lines;                         // after the header and the good line
        std::string record;                        // the record of the run ("" for none); T stands for the target
        std::map<std::string, std::string> links;  // link (relative to the test's folder) -> what it points to
        bool named;                                // TARGET given
        int code;
        std::string state;  // the hostile line's state, "damaged", or "" where there is no hostile line
    };
    const Case cases[] = {
        {"slashes escaped to climb", line("..\\x2f..\\x2fcanary\\x2fsecret.txt"), "", {}, true, 1, "damaged"},
        {"slashes escaped in the orphans' folder",
         line("../12345.orphans/..\\x2f..\\x2fcanary\\x2fsecret.txt"),
         "",
         {},
         true,
         1,
         "damaged"},
        {"a climb beside the target", line("../canary/secret.txt"), "", {}, true, 1, "damaged"},
        {"a folder of the export is a link out",
         line("msg.db/secret.txt"),
         "",
         {{"out/12345/msg.db", "../../canary"}},
         true,
         1,
         "changed"},
        {"a folder deeper down is a link out",
         line("msg.db/s/secret.txt"),
         "",
         {{"out/12345/msg.db/s", "../../../canary"}},
         true,
         1,
         "changed"},
        {"the orphans' folder is a link out",
         line("../12345.orphans/secret.txt"),
         "",
         {{"out/12345.orphans", "../canary"}},
         true,
         1,
         "changed"},
        {"a folder in the orphans' folder is a link out",
         line("../12345.orphans/user.db/secret.txt"),
         "",
         {{"out/12345.orphans/user.db", "../../canary"}},
         true,
         1,
         "changed"},
        {"the file itself is a link out",
         line("secret.txt"),
         "",
         {{"out/12345/secret.txt", "../../canary/secret.txt"}},
         true,
         1,
         "changed"},
        {"a record whose export directories climb",
         "",
         R"({"files_relative_to": "T", "databases": [
              {"path": "x/user.db", "export_directory": "../..", "size": 0, "sha256": null},
              {"path": "x/user.db", "export_directory": "T/..", "size": 0, "sha256": null},
              {"path": "x/user.db", "export_directory": "/", "size": 0, "sha256": null}]})",
         {},
         true,
         0,
         ""},
        {"a record that names the root",
         "",
         R"({"files_relative_to": "/", "databases": [
              {"path": "x/user.db", "export_directory": "/", "size": 0, "sha256": null}]})",
         {},
         false,
         2,
         ""},
        {"a record that names the root, the target named",
         line("..\\x2fcanary\\x2fsecret.txt"),
         R"({"files_relative_to": "/", "databases": [
              {"path": "x/user.db", "export_directory": "/", "size": 0, "sha256": null}]})",
         {},
         true,
         1,
         "damaged"},
        {"a record whose database is any file",
         "",
         R"({"files_relative_to": "T", "databases": [
              {"path": "C/secret.txt", "export_directory": "T", "size": 0, "sha256": ")" +
             zeros + R"("}]})",
         {},
         true,
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::makeDirs(dir / "canary");
        test::writeFile(dir / "canary/secret.txt", canary);
        test::makeDirs(dir / "out/12345");
        test::writeFile(dir / "out/12345/a", "abc");
        for (const auto& [link, to] : c.links) {
            test::makeDirs(fs::path(dir / link).parent_path());
            fs::create_symlink(to, dir / link);
        }
        const std::string target = dir / "out/12345";
        const std::string m = dir / "m.tsv";
        test::writeFile(m, header + good + c.lines);
        if (!c.record.empty()) {
            std::string record = c.record;
            for (std::size_t at; (at = record.find("\"T")) != std::string::npos;) record.replace(at + 1, 1, target);
            for (std::size_t at; (at = record.find("\"C")) != std::string::npos;)
                record.replace(at + 1, 1, dir / "canary");
            test::writeFile(m + ".provenance.json", record);
        }
        auto [sumCode, sum] = test::runCommand({"/usr/bin/sha256sum", dir / "canary/secret.txt"});
        ASSERT_EQ(sumCode, 0);
        const std::string canaryHash = sum.substr(0, 64);
        std::vector<std::string> args{"verify", "--json", m};
        if (c.named) args.push_back(target);
        CliRun r = runCli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.find(canaryHash), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(canaryHash), std::string::npos) << r.out;
        if (c.code == 2) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        ASSERT_FALSE(doc["files"].empty());
        EXPECT_EQ(doc["files"][0]["file"], "a");
        EXPECT_EQ(doc["files"][0]["state"], "ok");
        // A link in a folder's place is itself extra; nothing it leads to is.
        for (const nlohmann::json& extra : doc["extra"])
            EXPECT_EQ(extra.get<std::string>().find("secret"), std::string::npos) << extra;
        if (c.state == "damaged") {
            EXPECT_EQ(doc["damaged_lines"].size(), 1u);
            EXPECT_EQ(doc["files"].size(), 1u);
        } else if (!c.state.empty()) {
            ASSERT_EQ(doc["files"].size(), 2u);
            EXPECT_EQ(doc["files"][1]["state"], c.state);
            EXPECT_TRUE(doc["files"][1]["found_sha256"].is_null());
        }
        for (const nlohmann::json& d : doc["databases"]) EXPECT_TRUE(d["found_sha256"].is_null()) << d;
        // The same lines without --json: one file ok, nothing from outside listed as extra.
        if (c.named) {
            r = runCli({"verify", m, target});
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_EQ(r.out.rfind("ok\t"), 0u) << r.out;
            for (const std::string& l : linesOf(r.out))
                EXPECT_FALSE(l.rfind("extra\t", 0) == 0 && l.find("secret") != std::string::npos) << l;
        }
    }
}

// The databases of an export from an archive are read again by streaming each member through the
// hash: with a spool's memory smaller than the members and its temporary files (and $TMPDIR) in
// the target, verify still finds them unchanged and writes nothing there; a member changed or
// gone since is told.
TEST(VerifyCommand, ArchiveMembersAreHashedWithoutWriting) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
    Export e;
    auto makeTar = [&e](const std::string& leaveOut) {
        const std::string script =
            "import sys, tarfile\n"
            "with tarfile.open(sys.argv[1], 'w') as t:\n"
            "    for n in ('user.db', 'msg.db'):\n"
            "        if n != sys.argv[2]: t.add(sys.argv[3] + '/' + n, 'Oicq/12345/' + n)\n";
        auto [code, out] = test::runCommand({"/usr/bin/python3", "-c", script, e.dir / "a.tar", leaveOut, e.oicq()});
        ASSERT_EQ(code, 0) << out;
    };
    makeTar("");
    CliRun r = runCli({"export", "-q", "--no-sync", "--manifest", e.manifest(), "--image", e.dir / "a.tar",
                       "/Oicq/12345", e.exportDir()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::uint64_t memory = 1024;
    ASSERT_GT(fs::file_size(e.userDb()), memory);
    ASSERT_GT(fs::file_size(e.msgDb()), memory);
    struct Limits {
        Limits(const std::string& folder) : saved(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
            source::SpoolLimits limits;
            limits.memory = 1024;
            limits.folder = folder;
            limits.unnamed = false;  // a named file, made and removed: the folder's time tells
            source::overrideSpoolLimits(limits);
            ::setenv("TMPDIR", folder.c_str(), 1);
        }
        ~Limits() {
            source::overrideSpoolLimits(std::nullopt);
            if (saved.empty())
                ::unsetenv("TMPDIR");
            else
                ::setenv("TMPDIR", saved.c_str(), 1);
        }
        std::string saved;
    } limits(e.target());

    struct Case {
        const char* what;
        std::string msgDb;  // "" leaves it out of the archive
        std::string msgState;
        int code;
    };
    const std::string msgBytes = test::readFile(e.msgDb());
    const Case cases[] = {
        {"as exported", msgBytes, "unchanged", 0},
        {"a member changed", msgBytes + "x", "changed", 1},
        {"a member gone", "", "absent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.msgDb.empty()) test::writeFile(e.msgDb(), c.msgDb);
        makeTar(c.msgDb.empty() ? "msg.db" : "");
        const auto before = stateOf(e.dir.path());
        r = runCli({"verify", "--json", e.manifest()});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(stateOf(e.dir.path()), before) << "verify wrote something";
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        ASSERT_EQ(doc["databases"].size(), 2u) << r.out;
        EXPECT_EQ(doc["databases"][0]["state"], "unchanged") << doc["databases"][0];
        EXPECT_EQ(doc["databases"][0]["found_size"], fs::file_size(e.userDb()));
        EXPECT_EQ(doc["databases"][1]["state"], c.msgState) << doc["databases"][1];
        if (!c.msgDb.empty()) {
            EXPECT_EQ(doc["databases"][1]["found_size"], c.msgDb.size());
        }
    }
}

}  // namespace
}  // namespace varnel
