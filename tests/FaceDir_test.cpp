// SPDX-License-Identifier: GPL-3.0-or-later
// FindFaceDir: which face folder beside an OICQ directory is used.
#include "friends/FaceDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/Fixtures.h"

namespace varnel {
namespace {

TEST(FaceDir, PicksNewfaceOverFaceBesideTheOicqDirectory) {
    test::TempDir t;
    const std::string root = t.path() + "/";
    // Installation folders with each combination of face folders; "filed" holds files, not folders,
    // named like them; "linked" reaches its face folder through a symbolic link.
    for (const char* dir :
         {"both/face", "both/newface", "both/12345", "faceonly/face", "faceonly/12345", "newonly/newface", "none/12345",
          "twice/12345/face", "twice/face", "filed/12345", "linked/12345", "real/face"})
        test::makeDirs(root + dir);
    test::writeFile(root + "filed/face", "");
    test::writeFile(root + "filed/newface", "");
    ASSERT_EQ(::symlink((root + "real/face").c_str(), (root + "linked/face").c_str()), 0);

    struct Case {
        std::string oicqDir, faceDir;
    };
    const Case cases[] = {
        {root + "both/12345", root + "both/newface/"},
        {root + "both/12345/", root + "both/newface/"},
        {root + "faceonly/12345", root + "faceonly/face/"},
        {root + "faceonly/12345/", root + "faceonly/face/"},
        // The OICQ directory itself need not exist: only its parent's folders count.
        {root + "newonly/54321", root + "newonly/newface/"},
        {root + "none/12345", ""},
        {root + "filed/12345", ""},
        {root + "linked/12345", root + "linked/face/"},
        // A second trailing separator stays, so the OICQ directory is its own parent.
        {root + "twice/12345//", root + "twice/12345/face/"},
        {root + "twice/12345/", root + "twice/face/"},
        // Only one trailing separator is dropped; with none left before it there is no parent.
        {"12345", ""},
        {"12345/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FindFaceDir(c.oicqDir), c.faceDir) << c.oicqDir;
}

TEST(FaceDir, ParentOfRelativeDirectoryResolvesAgainstCurrentFolder) {
    test::TempDir t;
    test::makeDirs(t / "Oicq/face");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    const std::string relative = FindFaceDir("Oicq/12345");
    const std::string none = FindFaceDir("Other/12345");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(relative, "Oicq/face/");
    EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace varnel
