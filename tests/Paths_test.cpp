// SPDX-License-Identifier: GPL-3.0-or-later
// Path helpers and the file and directory tests.
#include "common/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Fixtures.h"

namespace varnel {
namespace {

TEST(Paths, AddBackslash) {
    struct Case {
        std::string in, out, outKeepEmpty;
    };
    const Case cases[] = {
        {"/a/b", "/a/b/", "/a/b/"},
        {"/a/b/", "/a/b/", "/a/b/"},
        {"/a/b//", "/a/b//", "/a/b//"},
        {"12345", "12345/", "12345/"},
        {"/", "/", "/"},
        {"", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
        EXPECT_EQ(AddBackslashKeepEmpty(c.in), c.outKeepEmpty) << c.in;
    }
}

TEST(Paths, FileAndDirectoryTests) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    test::makeDirs(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(FileExists(dir / "file"));
    EXPECT_FALSE(DirectoryExists(dir / "file"));
    EXPECT_TRUE(DirectoryExists(dir / "sub"));
    EXPECT_TRUE(DirectoryExists(dir / "sub/"));
    EXPECT_FALSE(FileExists(dir / "sub"));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
    // A FIFO, a dangling link and a link loop exist and are not directories; opening them is
    // what refuses them, with the reason.
    EXPECT_TRUE(FileExists(dir / "fifo"));
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    EXPECT_TRUE(FileExists(dir / "dangling"));
    EXPECT_TRUE(FileExists(dir / "loop"));
    EXPECT_FALSE(DirectoryExists(dir / "loop"));
}

}  // namespace
}  // namespace varnel
