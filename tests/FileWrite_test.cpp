// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file whole (create or replace, nothing followed, errors naming the file) and making directories.
#include "common/FileWrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "common/TargetFolder.h"
#include "support/Fixtures.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

TEST(FileWrite, MakeDirPath) {
    test::TempDir dir;
    std::string error;
    EXPECT_TRUE(MakeDirPath(dir / "a/b/c", &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakeDirPath(dir / "a/b/c/", &error)) << error;  // exists already
    EXPECT_TRUE(MakeDirPath(dir / "a//d/", &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir / "a/d"));

    test::writeFile(dir / "file", "x");
    EXPECT_FALSE(MakeDirPath(dir / "file/sub", &error));
    EXPECT_EQ(error, dir / "file" + ": File exists");
}

TEST(FileWrite, WritesWholeAndRefusesWhatIsNotAFile) {
    test::TempDir dir;
    std::string error;
    const std::string data("a\0b\0\0c", 6);
    ASSERT_TRUE(writeFileBytes(dir / "f", data, &error)) << error;
    EXPECT_EQ(test::readFile(dir / "f"), data);
    ASSERT_TRUE(writeFileBytes(dir / "f", "", &error)) << error;  // a longer file is cut
    EXPECT_EQ(test::readFile(dir / "f"), "");

    // A symbolic link in the file's place is not followed.
    test::writeFile(dir / "outside", "keep");
    fs::create_symlink(dir / "outside", dir / "link");
    EXPECT_FALSE(writeFileBytes(dir / "link", "new", &error));
    EXPECT_NE(error.find(dir / "link"), std::string::npos) << error;
    EXPECT_EQ(test::readFile(dir / "outside"), "keep");
    EXPECT_FALSE(writeFileBytes(dir / "missing/f", "x", &error));
    EXPECT_EQ(error, dir / "missing/f" + ": No such file or directory");
}

// What stands in the file's place is refused, before anything is written and without waiting.
TEST(FileWrite, RefusesWhatStandsInTheFilesPlace) {
    test::TempDir dir;
    test::writeFile(dir / "outside", "keep");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    UniqueFd socketFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(dir / "folder");
    struct Case {
        std::string name, error;
    };
    const Case cases[] = {
        {"link", dir / "link" + ": a symbolic link stands in its place"},
        {"fifo", dir / "fifo" + ": not a regular file"},  // no reader: refused at once, for what it is
        {"socket", dir / "socket" + ": not a regular file"},
        {"folder", dir / "folder" + ": Is a directory"},
        {"missing/f", dir / "missing/f" + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        WriteStep step = WriteStep::Write;
        EXPECT_FALSE(writeFileBytes(dir / c.name, "new", &error, &step)) << c.name;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(step, WriteStep::Create) << c.name;
    }
    EXPECT_EQ(test::readFile(dir / "outside"), "keep");
}

TEST(FileWrite, OutputFileWritesInPiecesAndCommits) {
    test::TempDir dir;
    test::writeFile(dir / "f", std::string(100, 'o'));
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir / "f", &error, 0600)) << error;
    EXPECT_EQ(file.path(), dir / "f");
    EXPECT_EQ(test::readFile(dir / "f"), "");  // emptied once open
    ASSERT_TRUE(file.write("ab", &error)) << error;
    ASSERT_TRUE(file.write(std::string("\0c", 2), &error)) << error;
    ASSERT_TRUE(file.commit(&error)) << error;
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(test::readFile(dir / "f"), std::string("ab\0c", 4));

    // Committed for a later sync of the whole file system: closed all the same, the bytes in place.
    ASSERT_TRUE(file.open(dir / "later", &error)) << error;
    const int fd = file.fd();
    ASSERT_TRUE(file.write("later", &error)) << error;
    ASSERT_TRUE(file.commit(&error, OutputFile::Sync::Later)) << error;
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_EQ(test::readFile(dir / "later"), "later");

    // TargetFolder::create gives a descriptor without O_NONBLOCK, for a new file and for one that
    // was there (opened without blocking, then cleared); adopted, it is written as usual.
    test::writeFile(dir / "there", "old bytes, more of them");
    TargetFolder folder;
    ASSERT_TRUE(folder.open(dir.path(), &error)) << error;
    for (const std::string name : {"adopted", "there"}) {
        UniqueFd created;
        ASSERT_EQ(folder.create(name, &created, &error), TargetFolder::Created::Ok) << error;
        file.adopt(std::move(created), dir / name);
        EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_WRONLY) << name;
        ASSERT_TRUE(file.write(name, &error)) << error;
        ASSERT_TRUE(file.commit(&error)) << error;
        EXPECT_EQ(test::readFile(dir / name), name);
    }

    // A new file gets the mode asked for, less the umask.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(file.open(dir / "new", &error, 0644)) << error;
    ASSERT_TRUE(file.commit(&error)) << error;
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace varnel
