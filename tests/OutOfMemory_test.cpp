// SPDX-License-Identifier: GPL-3.0-or-later
// Out of memory: under an address-space limit a message and exit 1, never an abort; at a chosen
// allocation, nothing on the disk that the report does not list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "export/ExportRun.h"
#include "support/AllocationFaults.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"
#include "support/FriendRecords.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_ASAN 1
#endif
#endif

namespace varnel {
namespace {

struct Outcome {
    bool exited = false;  // false: killed by a signal (an abort)
    int code = -1;
    std::string err;
};

// What the child `pid` wrote into the pipe `fds` (its standard error), and how it ended.
Outcome outcomeOf(pid_t pid, int fds[2]) {
    ::close(fds[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.err.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Runs the program varnel-cli in a new process whose address space is limited to `limit` bytes
// from its start (a forked test process would bring the memory its heap has freed, which the
// limit does not count); standard output goes to /dev/null.
Outcome runProgramLimited(const std::vector<std::string>& args, std::uint64_t limit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const std::string program = std::string(VARNEL_BINARY_DIR) + "/bin/varnel-cli";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(pipeFds[1], 2);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return outcomeOf(pid, pipeFds);
}

// The least address space in which the program starts and ends (to 1 MiB): the limits the
// tests give are headroom above it.
std::uint64_t startupSize() {
    std::uint64_t low = 1u << 20, high = 1u << 30;
    if (runProgramLimited({"--version"}, high).code != 0) return 0;
    while (high - low > (1u << 20)) {
        const std::uint64_t middle = low + (high - low) / 2;
        (runProgramLimited({"--version"}, middle).code == 0 ? high : low) = middle;
    }
    return high;
}

// friends, ls and export with too little memory for their data: each says "out of memory" (or
// "not enough memory") naming the file, and exits with 1.
TEST(OutOfMemory, CommandsSayItAndExitWithOne) {
#ifdef VARNEL_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit would leave";
#endif
    test::TempDir dir;
    // A 48 MB friends.v30 of group records: the file fits, its many list entries do not.
    const std::string group = test::groupRecord("group name here");
    {
        test::makeDirs(dir / "flat");
        std::ofstream flat(dir / "flat/friends.v30", std::ios::binary);
        flat << std::string(8, 'h');
        for (std::size_t i = 0; i < (48u << 20) / group.size(); ++i) flat << group;
    }
    // A database of 60,000 streams: its directory fits, the export's bookkeeping does not.
    std::vector<test::CfbElement> elements;
    for (int i = 0; i < 60000; ++i) elements.push_back({{"s" + std::to_string(i)}, false, "x"});
    test::makeDirs(dir / "Oicq/12345");
    test::writeFile(dir / "Oicq/12345/user.db", test::buildCompoundFile(elements));

    // The export's files go where syncing costs nothing (each file is synced): a memory file
    // system when there is one.
    const std::string out =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/varnel-oom-" + std::to_string(::getpid()) : dir / "out";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::uint64_t headroom;
        std::string names;  // the file the message names
    };
    const Case cases[] = {
        {"friends", {"friends", dir / "flat"}, 56u << 20, dir / "flat/friends.v30"},
        {"friends --utf8", {"friends", "--utf8", dir / "flat"}, 56u << 20, dir / "flat/friends.v30"},
        {"ls", {"ls", dir / "Oicq/12345/user.db"}, 1u << 20, dir / "Oicq/12345/user.db"},
        {"export", {"export", dir / "Oicq/12345", out}, 4u << 20, dir / "Oicq/12345/user.db"},
    };
    // The real program, not a forked test process: a fork brings the heap earlier tests freed,
    // which the limit does not count, so a run in one process with the other tests could fit.
    const std::uint64_t base = startupSize();
    ASSERT_NE(base, 0u) << "varnel-cli --version does not run in 1 GiB";
    for (const Case& c : cases) {
        Outcome o = runProgramLimited(c.args, base + c.headroom);
        ASSERT_TRUE(o.exited) << c.what << ": killed by a signal; " << o.err;
        EXPECT_EQ(o.code, 1) << c.what << ": " << o.err;
        EXPECT_TRUE(o.err.find("out of memory") != std::string::npos ||
                    o.err.find("not enough memory") != std::string::npos)
            << c.what << ": " << o.err;
        EXPECT_NE(o.err.find(c.names), std::string::npos) << c.what << ": " << o.err;
    }
    std::filesystem::remove_all(out);
}

// ls --json, check and check --json on a directory of 60,000 entries, with the limit met at every
// step from opening the file to writing the last element: each run either succeeds or says
// "out of memory" (or "not enough memory") naming the file, and exits with 1.
TEST(OutOfMemory, ListingsAndChecksSayItAtEveryStep) {
#ifdef VARNEL_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit would leave";
#endif
    test::TempDir dir;
    std::vector<test::CfbElement> elements;
    for (int i = 0; i < 60000; ++i) elements.push_back({{"s" + std::to_string(i)}, false, "x"});
    const std::string db = dir / "user.db";
    test::writeFile(db, test::buildCompoundFile(elements));
    const std::uint64_t base = startupSize();
    ASSERT_NE(base, 0u) << "varnel-cli --version does not run in 1 GiB";
    const std::vector<std::string> commands[] = {{"ls", "--json", db}, {"check", db}, {"check", "--json", db}};
    for (const std::vector<std::string>& args : commands) {
        const std::string what = args[0] + (args.size() > 2 ? " " + args[1] : "");
        bool failed = false, succeeded = false;
        for (std::uint64_t headroom = 1u << 18; headroom <= 64u << 20; headroom *= 2) {
            Outcome o = runProgramLimited(args, base + headroom);
            ASSERT_TRUE(o.exited) << what << " with " << headroom << " bytes: killed by a signal; " << o.err;
            if (o.code == 0) {
                succeeded = true;
                continue;
            }
            failed = true;
            EXPECT_EQ(o.code, 1) << what << ": " << o.err;
            EXPECT_TRUE(o.err.find("out of memory") != std::string::npos ||
                        o.err.find("not enough memory") != std::string::npos)
                << what << ": " << o.err;
            EXPECT_NE(o.err.find(db), std::string::npos) << what << ": " << o.err;
        }
        // The limits reach from too little to enough, so both ends were met.
        EXPECT_TRUE(failed) << what;
        EXPECT_TRUE(succeeded) << what;
    }
}

// Every file below the folders, as absolute lexically normal paths.
std::set<std::string> filesBelow(const std::vector<std::string>& folders) {
    std::set<std::string> files;
    for (const std::string& folder : folders) {
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (!entry.is_directory()) files.insert(entry.path().lexically_normal().string());
    }
    return files;
}

// The files a report lists, as filesBelow gives them.
std::set<std::string> filesListed(const ExportReport& report) {
    std::set<std::string> files;
    for (const ExportedFile& f : report.files) {
        std::filesystem::path p(report.targetDirectory);
        for (const std::string& name : f.file) p /= name;
        files.insert(p.lexically_normal().string());
    }
    return files;
}

// An allocation that fails at any step of an export, the taking back of a batch of copies
// while the list of written files grows among them, leaves exactly the files the report counts
// and lists on the disk.
TEST(OutOfMemory, AnExportLeavesOnlyTheFilesItReports) {
    test::TempDir dir;
    // 200 small streams in storages (batches of many files for the copy threads), and two
    // orphans for --recover.
    std::vector<test::CfbElement> elements;
    for (int i = 0; i < 200; ++i)
        elements.push_back({{"S" + std::to_string(i % 4), "s" + std::to_string(i)}, false, std::to_string(i)});
    elements.push_back({{"P", "lost"}, false, std::string(4500, 'l')});
    elements.push_back({{"P", "small"}, false, "small orphan"});
    std::string bytes = test::buildCompoundFile(elements);
    test::CfbLayout layout(bytes);
    test::putLe32(bytes, layout.entry("P") + test::kEntryChild, 0xFFFFFFFF);  // P loses its children
    test::makeDirs(dir / "Oicq/12345");
    test::writeFile(dir / "Oicq/12345/user.db", bytes);

    struct Outcome {
        ExportReport report;
        bool failed = false;  // the armed allocation failed
    };
    int runs = 0;
    auto exportWith = [&](const std::function<void()>& arm) {
        const std::string out = dir / ("out" + std::to_string(runs++));
        ExportRun run(dir / "Oicq/12345", out);
        run.layout = ExportRun::Layout::Tree;
        run.hashFiles = true;
        run.listFiles = true;
        run.recoverOrphans = true;
        run.syncAtEnd = false;
        Outcome o;
        arm();
        o.report = run.run();
        o.failed = test::stopFailingAllocations();
        return o;
    };
    auto check = [](const Outcome& o, const std::string& what) {
        const ExportReport& r = o.report;
        // The differences alone: files on the disk that the report does not list, and the reverse.
        const std::set<std::string> onDisk = filesBelow({r.targetDirectory, r.targetDirectory + ".orphans"});
        const std::set<std::string> listed = filesListed(r);
        std::vector<std::string> unlisted, missing;
        std::set_difference(onDisk.begin(), onDisk.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
        std::set_difference(listed.begin(), listed.end(), onDisk.begin(), onDisk.end(), std::back_inserter(missing));
        EXPECT_EQ(unlisted, std::vector<std::string>{}) << what << ": " << r.writeError;
        EXPECT_EQ(missing, std::vector<std::string>{}) << what;
        EXPECT_EQ(r.streamsWritten + r.orphansWritten, r.files.size()) << what;
        for (const ExportedFile& f : r.files) EXPECT_FALSE(f.writeFailed) << what;
    };

    // The list of files written grows from 32 to 64 entries, and from 64 to 128, while a batch
    // of copies is taken back.
    for (std::size_t entries : {32u, 64u, 128u}) {
        const Outcome o = exportWith([&] { test::failAllocationOfSize(entries * sizeof(ExportedFile)); });
        const std::string what = "the list growing to " + std::to_string(entries) + " files";
        ASSERT_TRUE(o.failed) << what;
        EXPECT_NE(o.report.writeError.find("out of memory"), std::string::npos) << what << ": " << o.report.writeError;
        EXPECT_LT(o.report.files.size(), 202u) << what;
        check(o, what);
    }
    // Any allocation of the run's own thread, from the first until one the run no longer reaches.
    for (std::size_t nth = 1;; nth += nth / 3 + 1) {
        const Outcome o = exportWith([&] { test::failNthAllocation(nth); });
        check(o, "allocation " + std::to_string(nth) + " failing");
        if (!o.failed) break;
    }
    // Nothing armed: every stream and both orphans.
    const Outcome whole = exportWith([] {});
    EXPECT_TRUE(whole.report.complete()) << whole.report.writeError;
    EXPECT_EQ(whole.report.files.size(), 202u);
    check(whole, "no failure");
}

}  // namespace
}  // namespace varnel
