// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of reading bytes that come once (pipes, archive members) through a memory file, and standard input's other
// forms.
#include "source/Spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/Fixtures.h"

namespace varnel::source {
namespace {

std::string readAll(const cfb::ByteSource& source) {
    std::string data(source.size(), '\0');
    std::string error;
    EXPECT_EQ(source.readAt(0, data.data(), data.size(), &error), data.size()) << error;
    return data;
}

std::string pattern(std::size_t n) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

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
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->size(), data.size());
    EXPECT_EQ(readAll(*source), data);
    char middle[5];
    EXPECT_EQ(source->readAt(123456, middle, 5, &error), 5u);
    EXPECT_EQ(std::string(middle, 5), data.substr(123456, 5));
}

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

TEST(Spool, DirectoryIsRefusedWithItsName) {
    test::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(openDescriptor(fd, "standard input", &error));
    ::close(fd);
    EXPECT_EQ(error, "standard input: Is a directory");
}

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

TEST(Spool, EmptyInputIsAnEmptySource) {
    std::string error;
    auto source = spool(
        "empty", [](const std::function<bool(const char*, std::size_t)>&, std::string*) { return true; }, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->size(), 0u);
}

}  // namespace
}  // namespace varnel::source
