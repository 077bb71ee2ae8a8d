// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of files inside disk images and archives: reading from several threads, deleted files, and what fails.
#include "source/Container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/Fixtures.h"

namespace varnel::source {
namespace {

// Runs a shell command with the system folders of mkfs and the like on the path; true on success.
bool shell(const std::string& command) {
    // The parentheses make the closing redirection cover every command in the string, so all of
    // their output and errors are thrown away and only the exit status counts. MTOOLS_SKIP_CHECK
    // makes mtools skip its sanity checks on the image.
    return std::system(("(PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1; export PATH MTOOLS_SKIP_CHECK; " + command +
                        ") >/dev/null 2>&1")
                           .c_str()) == 0;
}

// Single quotes keep spaces and shell characters in a temporary path from splitting or expanding
// in the command.
std::string quote(const std::string& path) { return "'" + path + "'"; }

// Gives bytes that depend on position and seed, so a read from the wrong offset or the wrong file
// shows. For example, seed 1 gives 1 at i=0 and 132 at i=1. The xor with i>>9 changes at each
// 512-byte boundary, so bytes 512 apart differ even though i*131 repeats its low byte there.
std::string pattern(std::size_t n, unsigned seed) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return data;
}

// A FAT image holding /OICQ/12345/user.db (pattern 1) and /OICQ/12345/gone.db (pattern 2, deleted).
class FatImage : public ::testing::Test {
protected:
    // Each test starts from a new image; it is skipped rather than failed when the tools are not
    // installed.
    void SetUp() override {
        if (!shell("command -v mkfs.vfat && command -v mcopy && command -v mdel"))
            GTEST_SKIP() << "mkfs.vfat or mtools is missing";
        test::writeFile(dir / "user.db", pattern(300000, 1));
        test::writeFile(dir / "gone.db", pattern(5000, 2));
        image = dir / "fat.img";
        const std::string i = " -i " + quote(image) + " ";
        // mkfs.vfat -C creates the image file itself, 4096 blocks of 1 KiB.
        ASSERT_TRUE(shell("mkfs.vfat -C " + quote(image) + " 4096"));
        // Both folders are made in one call, the parent named first so that it exists before its
        // child.
        ASSERT_TRUE(shell("mmd" + i + "::/OICQ ::/OICQ/12345"));
        ASSERT_TRUE(shell("mcopy" + i + quote(dir / "user.db") + " " + quote(dir / "gone.db") + " ::/OICQ/12345/"));
        // mdel only marks the FAT entry deleted and frees its clusters. Nothing is written
        // afterwards, so gone.db's bytes stay on the image for the walk test to recover.
        ASSERT_TRUE(shell("mdel" + i + "::/OICQ/12345/gone.db"));
    }
    // The folder holding the source files, the image and any archive a test adds.
    test::TempDir dir;
    std::string image;
};

// One source is shared by four threads, so its reads must not disturb one another's position or
// buffers.
TEST_F(FatImage, ThreadsReadingAtOnceGetTheFilesBytes) {
    std::string error;
    auto container = openContainer(image, &error);
    ASSERT_TRUE(container) << error;
    InnerName name;
    name.path = "/OICQ/12345/user.db";
    InnerFile found;
    auto source = container->openFile(name, &found, &error);
    ASSERT_TRUE(source) << error;
    // user.db was never deleted, so its entry is still allocated.
    EXPECT_TRUE(found.allocated);
    const std::string want = pattern(300000, 1);
    ASSERT_EQ(source->size(), want.size());
    // Each thread reads the whole file in pieces of its own size, from its own start.
    std::vector<std::thread> threads;
    std::vector<std::string> got(4);
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            // The piece sizes are 509, 1533, 2557 and 3581 bytes: none is a multiple of 512, so
            // reads start and end inside sectors.
            const std::size_t piece = 509 + 1024 * t;
            std::string& out = got[t];
            out.assign(want.size(), '\0');
            // Starts are 0, 7919, 15838 and 23757. At the end of the file a read is cut short and
            // the next starts again at 0, so each thread covers every byte.
            for (std::size_t at = (t * 7919) % want.size(), done = 0; done < want.size();) {
                const std::size_t n = std::min(piece, want.size() - at);
                std::string readError;
                // A short read ends the thread and leaves zeros in its copy, which the comparison
                // below then catches.
                if (source->readAt(at, &out[at], n, &readError) != n) return;
                done += n;
                at = (at + n) % want.size();
            }
        });
    for (std::thread& t : threads) t.join();
    // Comparing with == means a failure does not print both 300000-byte strings.
    for (const std::string& g : got) EXPECT_TRUE(g == want);
}

TEST_F(FatImage, WalkFindsTheDeletedFileAndItsInodeOpensIt) {
    std::string error;
    auto container = openContainer(image, &error);
    ASSERT_TRUE(container) << error;
    std::vector<InnerFile> files;
    // The callback gets every file the walk meets, deleted ones included; they are copied because
    // the test keeps them after the walk ends.
    ASSERT_TRUE(container->walk([&files](const InnerFile& f) { files.push_back(f); }, {}, &error)) << error;
    const InnerFile* deleted = nullptr;
    for (const InnerFile& f : files)
        if (!f.allocated && f.path.find("/OICQ/12345/") == 0) deleted = &f;
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->size, 5000u);
    InnerName name;
    // A deleted file is reached by the inode the walk reported, not by its path.
    name.byInode = true;
    name.inode = deleted->inode;
    InnerFile found;
    auto source = container->openFile(name, &found, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_FALSE(found.allocated);
    std::string data(source->size(), '\0');
    ASSERT_EQ(source->readAt(0, data.data(), data.size(), &error), data.size()) << error;
    EXPECT_TRUE(data == pattern(5000, 2));
}

// A walk asked to stop ends at the next name, says it did not finish and leaves the error as it was;
// in a disk image and in an archive made of the same files.
TEST_F(FatImage, WalkEndsAtTheNextNameOnceAskedToStop) {
    // The archive holds the same two files as the image, so both kinds of container are held to
    // the same rules.
    ASSERT_TRUE(shell("cd " + quote(dir.path()) +
                      " && python3 -c \"import zipfile; z = zipfile.ZipFile('a.zip', 'w'); z.write('user.db'); "
                      "z.write('gone.db'); z.close()\""));
    for (const std::string& path : {image, dir / "a.zip"}) {
        std::string error;
        auto container = openContainer(path, &error);
        ASSERT_TRUE(container) << error;
        std::atomic<bool> stop{false};
        std::vector<InnerFile> files;
        // A walk stopped on request must not write a message, so this text must survive it.
        error = "as it was";
        EXPECT_FALSE(container->walk(
            [&](const InnerFile& f) {
                files.push_back(f);
                // The flag is set during the first callback; the walk checks it before the next
                // name, which is why exactly one file is expected.
                stop = true;
            },
            {}, &error, &stop))
            << path;
        EXPECT_EQ(files.size(), 1u) << path;
        EXPECT_EQ(error, "as it was") << path;
        // Without the stop the same walk meets both files.
        files.clear();
        EXPECT_TRUE(container->walk([&](const InnerFile& f) { files.push_back(f); }, {}, &error)) << error;
        // At least two, because the image's walk also reports the deleted file and may report
        // more.
        EXPECT_GE(files.size(), 2u) << path;
    }
}

TEST_F(FatImage, WhatCannotBeOpenedNamesTheImageThePathAndTheReason) {
    std::string error;
    auto container = openContainer(image, &error);
    ASSERT_TRUE(container) << error;
    struct Case {
        InnerName name;
        std::string start;  // the message's start: the file named and the reason
    };
    InnerName missing, folder, noPartition;
    missing.path = "/OICQ/12345/msg.db";
    folder.path = "/OICQ/12345";
    // The image was made without a partition table, so partition 3 has no file system.
    noPartition.partition = 3;
    noPartition.path = "/OICQ/12345/user.db";
    const std::vector<Case> cases = {
        {missing, image + "!/OICQ/12345/msg.db: no such file in the image ("},
        {folder, image + "!/OICQ/12345: not a regular file"},
        {noPartition, image + ": no file system that can be read on partition 3"},
    };
    for (const Case& c : cases) {
        error.clear();
        // A null InnerFile pointer is allowed when the caller does not want the file's details.
        EXPECT_FALSE(container->openFile(c.name, nullptr, &error));
        // Only the start is compared, because the missing-file message carries more detail after
        // "(".
        EXPECT_EQ(error.substr(0, c.start.size()), c.start) << error;
    }
}

TEST(OpenContainer, RefusesWhatIsNoImageNorArchive) {
    test::TempDir dir;
    test::writeFile(dir / "text", "neither an image nor an archive, just some words");
    // Opening a FIFO for reading would wait for a writer, so it must be turned away by its type
    // before any open.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "absent", dir / "absent: No such file or directory"},
        {dir.path(), dir.path() + ": Is a directory"},
        // A FIFO is refused before either library could wait on it.
        {dir / "fifo", dir / "fifo: not a regular file or a block device"},
        {dir / "text", dir / "text: neither a disk image with a known file system nor an archive"},
    };
    for (const auto& [path, message] : cases) {
        std::string error;
        EXPECT_FALSE(openContainer(path, &error)) << path;
        EXPECT_EQ(error, message);
    }
}

// A folder's own files, not those of the folders below it, in an image and in an archive.
TEST_F(FatImage, WalkOfOneFolderMeetsItsOwnFilesOnly) {
    // Adds one file at the root and one in /OICQ to the image, and builds a tar holding the same
    // three paths, so each folder has exactly one file of its own.
    ASSERT_TRUE(shell("cd " + quote(dir.path()) +
                      " && mcopy -i fat.img user.db ::/top.db && mcopy -i fat.img user.db "
                      "::/OICQ/side.db && python3 -c \"import tarfile; t = tarfile.open('a.tar', 'w'); "
                      "[t.add('user.db', n) for n in ('top.db', 'OICQ/side.db', 'OICQ/12345/user.db')]; t.close()\""));
    for (const std::string& path : {image, dir / "a.tar"}) {
        std::string error;
        auto container = openContainer(path, &error);
        ASSERT_TRUE(container) << error;
        // Each expected string holds exactly one path with its trailing space, so a file from a
        // subfolder would show up as extra text.
        for (const auto& [folder, expected] : std::vector<std::pair<std::string, std::string>>{
                 {"/", "/top.db "}, {"/OICQ", "/OICQ/side.db "}, {"/OICQ/12345", "/OICQ/12345/user.db "}}) {
            std::string met;
            EXPECT_TRUE(container->walkFolder(
                -1, folder,
                [&](const InnerFile& f) {
                    // Only allocated files count, so gone.db, deleted from /OICQ/12345, is left
                    // out.
                    if (f.allocated) met += f.path + " ";
                },
                &error))
                << error;
            EXPECT_EQ(met, expected) << path << " " << folder;
        }
    }
}

TEST(OpenContainer, ArchiveMemberIsReadAndHasNoInodes) {
    test::TempDir dir;
    // The archive is built with python3's tarfile module.
    if (!shell("command -v python3")) GTEST_SKIP() << "python3 is missing";
    test::writeFile(dir / "member", pattern(70000, 3));
    ASSERT_TRUE(shell("cd " + quote(dir.path()) +
                      " && python3 -c \"import tarfile; t = tarfile.open('a.tar.gz', 'w:gz'); t.add('member', "
                      "'OICQ/member'); t.close()\""));
    std::string error;
    auto container = openContainer(dir / "a.tar.gz", &error);
    ASSERT_TRUE(container) << error;
    EXPECT_STREQ(container->kind(), "archive");
    InnerName name;
    // Archive member names are given as stored, with no leading slash.
    name.path = "OICQ/member";
    auto source = container->openFile(name, nullptr, &error);
    ASSERT_TRUE(source) << error;
    std::string data(source->size(), '\0');
    ASSERT_EQ(source->readAt(0, data.data(), data.size(), &error), data.size()) << error;
    EXPECT_TRUE(data == pattern(70000, 3));
    name.byInode = true;
    // Any number would do: an archive refuses every lookup by inode.
    name.inode = 5;
    EXPECT_FALSE(container->openFile(name, nullptr, &error));
    // The message names the container, then "!#" and the inode asked for.
    EXPECT_EQ(error, dir / "a.tar.gz!#5: an archive has no inode numbers");
}

}  // namespace
}  // namespace varnel::source
