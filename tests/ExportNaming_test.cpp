// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the last directory name, the file name of an element, the names of one run.
#include "export/ExportNaming.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace varnel {
namespace {

TEST(ExportNaming, LastDirName) {
    struct Case {
        std::string path, name;
    };
    const Case cases[] = {
        {"/home/u/Oicq/12345", "12345"},
        {"/home/u/Oicq/12345/", "12345"},
        {"12345", "12345"},
        {"/", ""},
        {"/home/u//", ""},
        {"a/b/c", "c"},
        {"", ""},
        {"..", ".."},
    };
    for (const Case& c : cases) EXPECT_EQ(LastDirName(c.path), c.name) << c.path;
}

TEST(ExportNaming, FileNameEscapes) {
    struct Case {
        std::string element, file;
    };
    const Case cases[] = {
        {"friends.v2k", "friends.v2k"},
        {"", "%00"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"a/b", "a%2Fb"},
        {"/", "%2F"},
        {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
        {"%2F", "%2F"},  // kept as it is; a clash with an escaped name is a clash like any other
        {std::string("\x01\x1f\x7f\\", 4), std::string("\x01\x1f\x7f\\", 4)},
        {"好友", "好友"},
    };
    for (const Case& c : cases) EXPECT_EQ(exportFileName(c.element), c.file) << c.element;
}

// The conservative rule: the last of several streams of one name keeps it; the others take the
// first ~N that no stream is really called and that was not given out yet.
TEST(ExportNaming, SameNamesKeepTheLastAndNeverTakeARealName) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> planned;
    };
    const Case cases[] = {
        {{"a", "b"}, {"a", "b"}},
        {{"a", "b", "a", "a"}, {"a~2", "b", "a~3", "a"}},
        // msg.db: one storage per contact, the same stream names in each.
        {{"0", "1", "0", "1"}, {"0~2", "1~2", "0", "1"}},
        // A stream really called "info~2" keeps its name; the renamed "info" skips it.
        {{"info", "info", "info~2"}, {"info~3", "info", "info~2"}},
        {{"info~2", "info", "info"}, {"info~2", "info~3", "info"}},
        // A renamed name that is itself repeated: its copies skip every real name.
        {{"a~2", "a", "a~2", "a"}, {"a~2~2", "a~3", "a~2", "a"}},
        {{"a%2Fb", "a%2Fb", "%00", "%00"}, {"a%2Fb~2", "a%2Fb", "%00~2", "%00"}},
    };
    for (const Case& c : cases) EXPECT_EQ(planFileNames(c.files), c.planned) << c.files.size() << " " << c.files[0];

    // Many streams of one name stay distinct, the last keeps it, and the search stays linear.
    std::vector<std::string> many(50000, "x");
    many.push_back("x~7");
    const std::vector<std::string> planned = planFileNames(many);
    EXPECT_EQ(std::set<std::string>(planned.begin(), planned.end()).size(), planned.size());
    EXPECT_EQ(planned[49999], "x");
    EXPECT_EQ(planned[0], "x~2");
    EXPECT_EQ(planned[5], "x~8");  // x~7 is a real name
    EXPECT_EQ(planned[50000], "x~7");
    // The same list gives the same names.
    EXPECT_EQ(planFileNames(many), planned);
}

// The rule written out plainly, with every name held as text: what the plan must give.
std::vector<std::string> plainRule(const std::vector<std::string>& files) {
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < files.size(); ++i) last[files[i]] = i;
    std::unordered_set<std::string> given;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (last[files[i]] == i) {
            out.push_back(files[i]);
            continue;
        }
        for (std::uint64_t n = 2;; ++n) {
            std::string candidate = files[i] + "~" + std::to_string(n);
            if (last.count(candidate) == 0 && given.insert(candidate).second) {
                out.push_back(candidate);
                break;
            }
        }
    }
    return out;
}

// A plan keeps a 32-bit hash of each name: among 300,000 names some hashes meet, and names
// that only share a hash must neither be renamed nor block each other's ~N.
TEST(ExportNaming, LargePlansCompareNamesExactly) {
    std::vector<std::string> files;
    for (int i = 0; i < 300000; ++i) files.push_back("s" + std::to_string(i));
    for (int i = 0; i < 3000; ++i) files.push_back("s" + std::to_string(i * 7));       // repeated names
    for (int i = 0; i < 50; ++i) files.push_back("s" + std::to_string(i * 7) + "~2");  // real ~N names
    const std::vector<std::string> planned = planFileNames(files);
    EXPECT_EQ(planned, plainRule(files));
    EXPECT_EQ(std::set<std::string>(planned.begin(), planned.end()).size(), planned.size());

    // After planning, the plan answers from the names made again: every planned name, no other.
    NamePlan plan([&files](std::uint32_t key) { return files[key]; });
    for (std::uint32_t i = 0; i < files.size(); ++i) plan.add(i, files[i]);
    plan.plan();
    for (std::size_t i = 0; i < planned.size(); i += 997) {
        EXPECT_TRUE(plan.isPlanned(planned[i], false)) << planned[i];
        EXPECT_FALSE(plan.isPlanned(planned[i] + "x", false)) << planned[i];
    }
    EXPECT_TRUE(plan.isPlanned("S12", true));
    EXPECT_FALSE(plan.isPlanned("S12", false));
    EXPECT_FALSE(plan.isPlanned("s300000", true));
}

// A runtime rename asks the plan of its folder, folded on a case-insensitive one.
TEST(ExportNaming, RuntimeRenamesAskThePlan) {
    const std::vector<std::string> files = {"Sub", "sub", "Sub~2", "a%3Ab", "x"};
    auto planOf = [&files] {
        auto plan = std::make_shared<NamePlan>([&files](std::uint32_t key) { return files[key]; });
        for (std::uint32_t i = 0; i < files.size(); ++i) plan->add(i, files[i]);
        plan->plan();
        return plan;
    };
    ExportNames exact;
    exact.reserve(planOf());
    EXPECT_EQ(exact.claim("Sub"), "Sub~3");  // "Sub~2" is a real name
    EXPECT_EQ(exact.claim("a%3Ab"), "a%3Ab~2");
    EXPECT_EQ(exact.claim("SUB"), "SUB");
    EXPECT_EQ(exact.claim("y"), "y");

    ExportNames folded;
    folded.foldCase();
    folded.reserve(planOf());
    EXPECT_EQ(folded.claim("sub"), "sub~3");
    EXPECT_EQ(folded.claim("SUB~3"), "SUB~3~2");  // given out just before as "sub~3"
    EXPECT_EQ(folded.claim("X"), "X~2");
    EXPECT_EQ(folded.claim("A%3aB"), "A%3aB~2");
    EXPECT_EQ(folded.claim("z"), "z");
}

TEST(ExportNaming, RuntimeRenamesTakeNoPlannedNameAndNoNameTwice) {
    // The planned names of one folder: a real "Data~2" and the planned "data~3" (a same name).
    ExportNames names;
    for (const char* planned : {"Data", "Data~2", "data", "data~3", "a%3Ab"}) names.reserve(planned);
    bool renamed = false;
    // The target took "Data" for an earlier file: the next name skips the real "Data~2".
    EXPECT_EQ(names.claim("Data", &renamed), "Data~3");
    EXPECT_TRUE(renamed);
    EXPECT_EQ(names.claim("Data"), "Data~4");
    // An escaped name that a real stream has already: it gets a ~N too.
    EXPECT_EQ(names.claim("a%3Ab", &renamed), "a%3Ab~2");
    EXPECT_TRUE(renamed);
    // A name nobody has is given out as it is, once.
    EXPECT_EQ(names.claim("ask%3F", &renamed), "ask%3F");
    EXPECT_FALSE(renamed);
    EXPECT_EQ(names.claim("ask%3F"), "ask%3F~2");
    // "data~3" is planned for another stream; the runtime rename of "data" passes it by.
    EXPECT_EQ(names.claim("data"), "data~2");
    EXPECT_EQ(names.claim("data"), "data~4");

    // A case-insensitive folder: "sub~2" would be the real "Sub~2", and "X" one given out as "x".
    ExportNames folded;
    folded.foldCase();
    for (const char* planned : {"Sub", "sub", "Sub~2"}) folded.reserve(planned);
    EXPECT_EQ(folded.claim("sub"), "sub~3");
    EXPECT_EQ(folded.claim("x"), "x");
    EXPECT_EQ(folded.claim("X"), "X~2");
}

}  // namespace
}  // namespace varnel
