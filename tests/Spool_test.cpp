// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of reading bytes that come once (pipes, archive members) through memory or a temporary file, and standard
// input's other forms.
#include "source/Spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "common/ProtectedInputs.h"
#include "source/Container.h"
#include "support/Fixtures.h"

namespace varnel::source {
namespace {

// Sizes a buffer from size() and fills it with one readAt from offset 0; a short read fails the
// expectation and prints the source's error, so callers compare whole contents in one step.
std::string readAll(const cfb::ByteSource& source) {
    std::string data(source.size(), '\0');
    std::string error;
    EXPECT_EQ(source.readAt(0, data.data(), data.size(), &error), data.size()) << error;
    return data;
}

// Byte i is the low byte of i*7 + i/251, so the i/251 term shifts the sequence every 251 bytes and
// it does not repeat every 256. For example, i = 251 gives 1757 + 1 = 1758, whose low byte is 222.
// A read from a wrong offset then usually shows as different bytes.
std::string pattern(std::size_t n) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

// At 300000 bytes the write cannot fit in the pipe's buffer, so it must run on its own thread.
// openDescriptor drains the pipe while the writer blocks, and it sees end of file only once the
// thread closes fds[1].
TEST(Spool, PipeLargerThanItsBufferReadsAtAnyPosition) {
    const std::string data = pattern(300000);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fds[1]);
    });
    std::string error;
    auto source = openDescriptor(fds[0], "pipe", &error);
    // Joined only after openDescriptor returns: joining first would block forever on the full
    // pipe.
    writer.join();
    ::close(fds[0]);
    // The read end is already closed, so every read below comes from the bytes the source kept.
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->size(), data.size());
    EXPECT_EQ(readAll(*source), data);
    char middle[5];
    // Offset 123456 lies well past the first 64 KiB, far from both ends, so it tests random access
    // into the kept bytes.
    EXPECT_EQ(source->readAt(123456, middle, 5, &error), 5u);
    EXPECT_EQ(std::string(middle, 5), data.substr(123456, 5));
}

// The descriptor is closed before any read, so the source must not depend on it staying open.
TEST(Spool, RegularFileIsReadInPlace) {
    test::TempDir dir;
    test::writeFile(dir / "db", "compound");
    const int fd = ::open((dir / "db").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The position does not matter: the file is read from its start, as a path would be.
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    std::string error;
    auto source = openDescriptor(fd, "db", &error);
    ::close(fd);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(readAll(*source), "compound");
}

// The error uses the label passed in rather than a path, followed by the system's reason.
TEST(Spool, DirectoryIsRefusedWithItsName) {
    test::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(openDescriptor(fd, "standard input", &error));
    ::close(fd);
    EXPECT_EQ(error, "standard input: Is a directory");
}

// The fill writes 3 bytes and then reports failure: the source is refused, not cut short. The
// error is the label, ": ", and the fill's own message.
TEST(Spool, FailingReadSaysWhereAndWhy) {
    std::string error;
    auto source = spool(
        "disk.zip!/OICQ/user.db",
        [](const std::function<bool(const char*, std::size_t)>& write, std::string* readError) {
            write("abc", 3);
            *readError = "damaged deflate stream";
            return false;
        },
        &error);
    EXPECT_FALSE(source);
    EXPECT_EQ(error, "disk.zip!/OICQ/user.db: damaged deflate stream");
}

// A fill that succeeds without writing yields a valid source of size 0, not a failure.
TEST(Spool, EmptyInputIsAnEmptySource) {
    std::string error;
    auto source = spool(
        "empty", [](const std::function<bool(const char*, std::size_t)>&, std::string*) { return true; }, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->size(), 0u);
}

// Gives `data` to the writer in pieces of `piece` bytes.
SpoolFill pieces(const std::string& data, std::size_t piece) {
    // Captures data by reference, so the returned fill must run while data lives. It stops at the
    // first write that returns false and passes the failure on. For example, 1001 bytes in pieces
    // of 100 make ten full calls and a last one of 1 byte.
    return [&data, piece](const SpoolWriter& write, std::string*) {
        for (std::size_t at = 0; at < data.size(); at += piece)
            if (!write(data.data() + at, std::min(piece, data.size() - at))) return false;
        return true;
    };
}

// The paths of this process's open files in `folder`: a spool's temporary file, which has no name
// there, shows as "FOLDER/#INODE (deleted)" or "FOLDER/varnel-spool-XXXXXX (deleted)".
std::vector<std::string> openFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    // Lists this process's descriptors through Linux's /proc. Where that cannot be opened, the
    // list is simply empty.
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return found;
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not add a terminating null, so the target is built from n bytes and one
        // byte of room is left.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // rfind(..., 0) == 0 is a starts-with test. The trailing "/" keeps a sibling such as
        // FOLDER2 from matching, and the descriptor opendir holds points into /proc, so it is
        // never counted.
        if (n > 0 && std::string(target, n).rfind(folder + "/", 0) == 0) found.emplace_back(target, n);
    }
    ::closedir(fds);
    return found;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// reserve is 0, so the free-space check never stops these tests unless a test raises it.
SpoolLimits limitsIn(const std::string& folder, std::uint64_t memory, bool unnamed = true) {
    SpoolLimits limits;
    limits.memory = memory;
    limits.folder = folder;
    limits.reserve = 0;
    limits.unnamed = unnamed;
    return limits;
}

// The memory limit is inclusive: 1000 bytes stay in memory, 1001 move to the file. With a limit of
// 0, any byte moves, but no bytes at all makes no file.
TEST(Spool, BytesBeyondTheMemoryLimitMoveToAFileWithoutAName) {
    struct Case {
        const char* what;
        std::uint64_t memory;
        std::size_t size;
        std::size_t piece;
        bool unnamed;  // O_TMPFILE, or a named file unlinked at once
        bool inFile;   // whether the bytes end in the temporary file
    } cases[] = {
        {"below the limit", 1000, 999, 100, true, false},
        {"exactly the limit", 1000, 1000, 1000, true, false},
        {"one byte beyond", 1000, 1001, 100, true, true},
        {"a piece larger than the limit", 1000, 5000, 5000, true, true},
        {"many pieces beyond, unaligned", 4096, 300001, 777, true, true},
        {"many pieces beyond, a named file", 4096, 300001, 777, false, true},
        {"no memory at all", 0, 20000, 4096, true, true},
        {"nothing", 0, 0, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string data = pattern(c.size);
        std::string error;
        auto source =
            spool("archive.zip!/user.db", pieces(data, c.piece), &error, limitsIn(dir.path(), c.memory, c.unnamed));
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->size(), data.size());
        EXPECT_TRUE(readAll(*source) == data);
        // Reads 7 bytes starting 9 before the end. For 1001 bytes that is offsets 992 to 998,
        // inside the part moved to the file.
        if (c.size > 10) {
            char piece[7];
            ASSERT_EQ(source->readAt(c.size - 9, piece, 7, &error), 7u) << error;
            EXPECT_EQ(std::string(piece, 7), data.substr(c.size - 9, 7));
        }
        // A live source whose bytes moved holds exactly one descriptor into the folder. Dropping
        // it must close that descriptor.
        EXPECT_EQ(openFilesIn(dir.path()).size(), c.inFile ? 1u : 0u);
        // The file is never seen in the folder, and nothing is left when the source goes.
        EXPECT_TRUE(namesIn(dir.path()).empty());
        source.reset();
        EXPECT_TRUE(openFilesIn(dir.path()).empty());
    }
}

// Each unusable folder is tried with both ways of making the file, and each must give the same
// message with the system's reason.
TEST(Spool, WhereNoTemporaryFileCanBeMadeTheMessageNamesTheFolderAndTheReason) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    struct Case {
        std::string folder;
        bool unnamed;
        const char* reason;
    };
    std::vector<Case> cases = {
        {dir / "missing", true, "No such file or directory"},
        {dir / "missing", false, "No such file or directory"},
        {dir / "file", true, "Not a directory"},
        {dir / "file", false, "Not a directory"},
    };
    // Permissions bind everyone but root.
    if (::geteuid() != 0) {
        test::makeDirs(dir / "locked");
        ASSERT_EQ(::chmod((dir / "locked").c_str(), 0500), 0);
        cases.push_back({dir / "locked", true, "Permission denied"});
        cases.push_back({dir / "locked", false, "Permission denied"});
    }
    const std::string data = pattern(5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string error;
        EXPECT_FALSE(spool("disk.zip!/OICQ/msg.db", pieces(data, 1000), &error, limitsIn(c.folder, 2000, c.unnamed)));
        EXPECT_EQ(error,
                  "disk.zip!/OICQ/msg.db: cannot make a temporary file in " + c.folder + " to hold it: " + c.reason);
    }
    ::chmod((dir / "locked").c_str(), 0700);
}

// The temporary file is written as every file is: never into what the run reads.
TEST(Spool, RefusesATemporaryFolderInAnInputAndMakesNothingThere) {
    test::TempDir dir;
    const std::string evidence = dir / "evidence";
    const std::string folder = evidence + "/tmp";
    test::makeDirs(folder);
    ProtectedInputs inputs;
    inputs.add(evidence);
    const std::string data = pattern(5000);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
        std::string error;
        EXPECT_FALSE(spool("disk.zip!/OICQ/msg.db", pieces(data, 1000), &error, limitsIn(folder, 2000, unnamed)));
        const std::string start =
            "disk.zip!/OICQ/msg.db: cannot make a temporary file in " + folder + " to hold it: " + folder + ": ";
        EXPECT_EQ(error.substr(0, start.size()), start) << error;
        EXPECT_NE(error.find(evidence, start.size()), std::string::npos) << error;
        EXPECT_TRUE(namesIn(folder).empty());
        EXPECT_TRUE(openFilesIn(folder).empty());
    }
}

// A reserve of max/2 = 2^63 - 1 can never be left free, so the spool must stop once bytes pass the
// 1000-byte memory limit. The message rounds the reserve up to whole MiB: ((2^63 - 1) >> 20) + 1 =
// 2^43.
TEST(Spool, StopsBeforeTheTemporaryFileTakesTheReserveAndLeavesNothing) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
        test::TempDir dir;
        SpoolLimits limits = limitsIn(dir.path(), 1000, unnamed);
        limits.reserve = std::numeric_limits<std::uint64_t>::max() / 2;
        const std::string data = pattern(5000);
        std::string error;
        EXPECT_FALSE(spool("bomb.tar.gz!/user.db", pieces(data, 100), &error, limits));
        EXPECT_EQ(error, "bomb.tar.gz!/user.db: too large to hold: it would leave less than " +
                             std::to_string((limits.reserve >> 20) + 1) + " MiB free in " + dir.path());
        EXPECT_TRUE(namesIn(dir.path()).empty());
        EXPECT_TRUE(openFilesIn(dir.path()).empty());
    }
}

// Files may grow no larger than 3000 bytes while it lives, and growing beyond fails (EFBIG)
// instead of ending the process.
class FileSizeLimit {
public:
    // Saves the current limit and handler first so the destructor can put both back. With SIGXFSZ
    // ignored, a write past 3000 bytes fails with EFBIG instead of ending the test process.
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = 3000;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    // The limit in force before construction, restored on destruction.
    rlimit saved_{};
    // The SIGXFSZ handler in force before construction, restored on destruction.
    void (*oldHandler_)(int) = nullptr;
};

// Both cases must end in the same message naming the temporary file's folder, with nothing left
// behind.
TEST(Spool, FailingWriteToTheTemporaryFileNamesItAndLeavesNothing) {
    struct Case {
        const char* what;
        std::uint64_t memory;
    } cases[] = {
        {"beyond the memory limit", 1000},
        // The memory file fails first; its bytes then move to the temporary file, which fails too.
        {"memory failing before its limit", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string data = pattern(5000);
        std::string error;
        std::unique_ptr<cfb::ByteSource> source;
        {
            FileSizeLimit limit;
            source = spool("disk.zip!/OICQ/msg.db", pieces(data, 500), &error, limitsIn(dir.path(), c.memory));
        }
        EXPECT_FALSE(source);
        EXPECT_EQ(error,
                  "disk.zip!/OICQ/msg.db: cannot write it to the temporary file in " + dir.path() + ": File too large");
        EXPECT_TRUE(namesIn(dir.path()).empty());
        EXPECT_TRUE(openFilesIn(dir.path()).empty());
    }
}

// 3000 bytes pass the 1000-byte limit before the fill fails, so a temporary file already exists.
// The error is still the read's own, and the file must be closed.
TEST(Spool, FailingReadAfterTheMoveLeavesNothing) {
    test::TempDir dir;
    std::string error;
    auto source = spool(
        "disk.zip!/OICQ/user.db",
        [](const SpoolWriter& write, std::string* readError) {
            const std::string data = pattern(3000);
            write(data.data(), data.size());
            *readError = "damaged deflate stream";
            return false;
        },
        &error, limitsIn(dir.path(), 1000));
    EXPECT_FALSE(source);
    EXPECT_EQ(error, "disk.zip!/OICQ/user.db: damaged deflate stream");
    EXPECT_TRUE(openFilesIn(dir.path()).empty());
}

// Every spool in its life takes these limits.
class OverriddenLimits {
public:
    // overrideSpoolLimits(std::nullopt) ends the override, so limits apply only while this object
    // lives.
    explicit OverriddenLimits(const SpoolLimits& limits) { overrideSpoolLimits(limits); }
    ~OverriddenLimits() { overrideSpoolLimits(std::nullopt); }
};

// Builds a real tar.gz holding a 1 MiB member with Python's tarfile module. Under a 64 KiB memory
// limit, the member must pass through a temporary file and still read back exactly.
TEST(Spool, ArchiveMemberLargerThanTheMemoryLimitReadsExactly) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
    test::TempDir dir;
    test::makeDirs(dir / "tmp");
    const std::string data = pattern(1 << 20);
    test::writeFile(dir / "member", data);
    ASSERT_EQ(std::system(("cd '" + dir.path() +
                           "' && python3 -c \"import tarfile; t = tarfile.open('a.tar.gz', 'w:gz'); t.add('member', "
                           "'OICQ/user.db'); t.close()\"")
                              .c_str()),
              0);
    OverriddenLimits limits(limitsIn(dir / "tmp", 64 << 10));
    std::string error;
    auto container = openContainer(dir / "a.tar.gz", &error);
    ASSERT_TRUE(container) << error;
    InnerName name;
    name.path = "/OICQ/user.db";
    InnerFile found;
    auto source = container->openFile(name, &found, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(found.size, data.size());
    EXPECT_TRUE(readAll(*source) == data);
    // The source is still alive, so its one temporary file is open but has no name in the folder.
    EXPECT_EQ(openFilesIn(dir / "tmp").size(), 1u);
    EXPECT_TRUE(namesIn(dir / "tmp").empty());
}

// An unset or empty TMPDIR both fall back to /tmp. The memory limit stays between 16 MiB and 1
// GiB, and the reserve is at least 64 MiB.
TEST(Spool, DefaultLimitsTakeTheTemporaryFolderFromTheEnvironment) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv below may overwrite the string that getenv returned.
    const std::string kept = saved ? saved : "";
    test::TempDir dir;
    struct Case {
        const char* tmpdir;  // null: unset
        std::string folder;
    } cases[] = {{dir.path().c_str(), dir.path()}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.tmpdir)
            ::setenv("TMPDIR", c.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        const SpoolLimits limits = defaultSpoolLimits();
        EXPECT_EQ(limits.folder, c.folder);
        EXPECT_GE(limits.memory, std::uint64_t(16) << 20);
        EXPECT_LE(limits.memory, std::uint64_t(1) << 30);
        EXPECT_GE(limits.reserve, std::uint64_t(64) << 20);
    }
    // Puts TMPDIR back as it was, unset included, so later tests see the same environment.
    if (saved)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varnel::source
