// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the last directory name, the file name of an element, the names of one run.
#include "export/ExportNaming.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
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

TEST(ExportNaming, NamesWithinOneRun) {
    struct Case {
        std::vector<std::string> elements;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{"a", "b", "a", "a"}, {"a", "b", "a~2", "a~3"}},
        // A stream really called "a~2" that came first pushes the renamed one further.
        {{"a~2", "a", "a", "a"}, {"a~2", "a", "a~3", "a~4"}},
        // One that comes after a rename takes its own ~N.
        {{"a", "a", "a~2"}, {"a", "a~2", "a~2~2"}},
        {{"a/b", "a%2Fb", "..", "%2E%2E"}, {"a%2Fb", "a%2Fb~2", "%2E%2E", "%2E%2E~2"}},
        {{"", ""}, {"%00", "%00~2"}},
    };
    for (const Case& c : cases) {
        ExportNames names;
        std::vector<std::string> got;
        for (const std::string& e : c.elements) got.push_back(names.claim(e));
        EXPECT_EQ(got, c.files) << c.elements.size() << " names starting with " << c.elements[0];
    }
    // Many streams of one name stay distinct (and quick: the search does not start over).
    ExportNames names;
    std::set<std::string> seen;
    bool renamed = false;
    for (int i = 0; i < 50000; ++i) seen.insert(names.claim("x", &renamed));
    EXPECT_EQ(seen.size(), 50000u);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(seen.count("x~50000"));
}

}  // namespace
}  // namespace varnel
