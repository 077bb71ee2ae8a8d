// SPDX-License-Identifier: GPL-3.0-or-later
// The export's one walk: the reader's listing order, depth first, and a stop that ends every level.
#include "export/ExportWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/TreeWalk.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel {
namespace {

// Records what the walk meets: "NAME" for each element, "NAME/" once a storage is walked.
struct Recorder {
    std::vector<std::string> met;
    std::string stopAt;  // the element whose visit ends the walk
    bool stop = false;

    bool stopped() const { return stop; }
    void listingFailed(TStructuredStorage&) { met.push_back("listing failed"); }
    WalkOn element(TStructuredStorage& level, const TStatStg& element, NoPlace&, TStructuredStorage& child, NoPlace&) {
        met.push_back(element.name);
        if (element.name == stopAt) return WalkOn::Stop;
        if (element.type != STGTY_STORAGE) return WalkOn::Next;
        EXPECT_TRUE(child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage)) << child.LastError;
        return WalkOn::Descend;
    }
    void leave(const TStatStg& element, TStructuredStorage&, NoPlace&) { met.push_back(element.name + "/"); }
};

class ExportWalk : public testing::Test {
protected:
    void SetUp() override {
        test::writeFile(dir / "t.db", test::buildCompoundFile({{{"A", "x"}, false, "1"},
                                                               {{"A", "Bee", "y"}, false, "2"},
                                                               {{"A", "Bee", "zz"}, false, "3"},
                                                               {{"A", "w"}, false, "4"},
                                                               {{"Cee"}, true, {}},
                                                               {{"q"}, false, "5"}},
                                                              3));
        ASSERT_TRUE(level.OpenFile(dir / "t.db", kModeOpenDatabase)) << level.LastError;
    }
    test::TempDir dir;
    TStructuredStorage level;
};

// Every element comes in the reader's listing order (as check and ls list it), a storage's
// elements right after it, and the storage is left once they are all met.
TEST_F(ExportWalk, MeetsElementsDepthFirstInListingOrder) {
    std::vector<std::string> listed;
    cfb::walkTree(*level.Storage->file, [&](const cfb::WalkStep& step) {
        listed.emplace_back(step.entry.name);
        return true;
    });
    Recorder recorder;
    NoPlace top;
    walkStorage(level, recorder, top);
    std::vector<std::string> elements;
    for (const std::string& m : recorder.met)
        if (m.back() != '/') elements.push_back(m);
    EXPECT_EQ(elements, listed);
    // Each storage is left after its last element and before the next element of its parent.
    auto at = [&](const std::string& name) {
        return std::find(recorder.met.begin(), recorder.met.end(), name) - recorder.met.begin();
    };
    EXPECT_GT(at("Bee/"), std::max(at("y"), at("zz")));
    EXPECT_GT(at("A/"), std::max({at("x"), at("w"), at("Bee/")}));
    EXPECT_LT(at("Bee"), std::min(at("y"), at("zz")));
    EXPECT_LT(at("Cee"), at("Cee/"));
    EXPECT_EQ(at("Cee/"), at("Cee") + 1);
}

// A Stop deep in the tree ends the whole walk: no element after it is met, at any level, and the
// storages it was in are still left (a visitor tidies up there).
TEST_F(ExportWalk, AStopEndsEveryLevel) {
    Recorder all;
    NoPlace top;
    EXPECT_TRUE(walkStorage(level, all, top));
    Recorder recorder;
    recorder.stopAt = "y";
    EXPECT_FALSE(walkStorage(level, recorder, top));
    const auto y = std::find(all.met.begin(), all.met.end(), "y");
    ASSERT_NE(y, all.met.end());
    ASSERT_NE(std::find(y, all.met.end(), "q"), all.met.end());  // elements the stop must leave out
    std::vector<std::string> expected(all.met.begin(), y + 1);
    expected.push_back("Bee/");
    expected.push_back("A/");
    EXPECT_EQ(recorder.met, expected);
}

}  // namespace
}  // namespace varnel
