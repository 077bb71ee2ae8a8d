// SPDX-License-Identifier: GPL-3.0-or-later
// The tree walk: depth first in listing order, parents and depths, names in paths, stopping, problems.
#include "storage/TreeWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel::cfb {
namespace {

using test::CfbElement;

std::shared_ptr<CompoundFile> openBuilt(const std::vector<CfbElement>& elements) {
    HResult hr = kOk;
    std::string error;
    return CompoundFile::openBytes(test::buildCompoundFile(elements), "walk.db", &hr, &error);
}

// Siblings in the format's order (shorter names first), each storage's children right after it.
const std::vector<CfbElement> kTree = {
    {{"S"}, true, ""},      {{"S", "a"}, false, "1"}, {{"S", "T"}, true, ""}, {{"S", "T", "b"}, false, "22"},
    {{"zz"}, false, "333"},
};

TEST(TreeWalk, DepthFirstInListingOrderWithParentsAndDepths) {
    auto file = openBuilt(kTree);
    ASSERT_TRUE(file);
    std::vector<std::string> met;
    const auto problems = walkTree(*file, [&](const WalkStep& step) {
        const DirEntry* parent = file->entry(step.parent);
        met.push_back(step.path + " in " +
                      (step.parent == CompoundFile::kRootId ? std::string("root") : std::string(parent->name)) +
                      " at " + std::to_string(step.depth));
        return true;
    });
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(met, (std::vector<std::string>{"S in root at 1", "S/a in S at 2", "S/T in S at 2", "S/T/b in T at 3",
                                             "zz in root at 1"}));
}

TEST(TreeWalk, PathNamesAndStopping) {
    auto file = openBuilt(kTree);
    ASSERT_TRUE(file);
    std::vector<std::string> paths;
    walkTree(
        *file,
        [&](const WalkStep& step) {
            paths.push_back(step.path);
            return step.entry.name != "T";  // stops the whole walk, not only the storage
        },
        [](const std::string& name) { return "<" + name + ">"; });
    EXPECT_EQ(paths, (std::vector<std::string>{"<S>", "<S>/<a>", "<S>/<T>"}));
}

// A storage may have an empty name (office files hold one): its children's paths keep the
// empty name in its place, so they differ from the root's children of the same names.
TEST(TreeWalk, EmptyStorageNamesKeepTheirPlace) {
    auto file = openBuilt({{{"", "x"}, false, "1"}, {{"A", "", "x"}, false, "2"}, {{"x"}, false, "3"}});
    ASSERT_TRUE(file);
    std::vector<std::string> paths;
    walkTree(*file, [&](const WalkStep& step) {
        paths.push_back(step.path);
        return true;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"", "/x", "A", "A/", "A//x", "x"}));
}

TEST(TreeWalk, ReportsEachDamagedListingWithItsPath) {
    std::string bytes = test::buildCompoundFile(kTree);
    test::CfbLayout layout(bytes);
    // T's child link points beyond the directory: T lists nothing and says why.
    test::putLe32(bytes, layout.entry("T") + test::kEntryChild, 0x00FFFFF0);
    HResult hr = kOk;
    std::string error;
    auto file = CompoundFile::openBytes(bytes, "walk.db", &hr, &error);
    ASSERT_TRUE(file) << error;
    std::vector<std::string> paths;
    const auto problems = walkTree(*file, [&](const WalkStep& step) {
        paths.push_back(step.path);
        return true;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"S", "S/a", "S/T", "zz"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, "S/T");
    EXPECT_EQ(problems[0].problem, file->listingProblem(*file->findChild(*file->findChild(0, "S"), "T")));
    EXPECT_NE(problems[0].problem, "");
}

}  // namespace
}  // namespace varnel::cfb
