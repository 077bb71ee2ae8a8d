// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the "did you mean" suggestions: the edit distance and the choice of the closest word.
#include "common/Suggest.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(Suggest, EditDistanceCountsEachSlipOnce) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},           {"ls", "ls", 0},          {"", "abc", 3},         {"abc", "", 3},
        {"lss", "ls", 1},      {"export", "exprt", 1},   {"cat", "cta", 1},  // a swap is one slip
        {"check", "chekc", 1}, {"json", "nosj", 3},      {"--json", "-json", 1}, {"friends", "freinds", 1},
        {"abcd", "badc", 2},   {"kitten", "sitting", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(Suggest, ClosestWordOnlyForASlip) {
    const std::vector<std::string> subcommands = {"ls", "cat", "friends", "export", "check", "help"};
    const std::vector<std::string> options = {"--json", "--quiet", "-q", "--help", "-h", "--manifest", "--no-sync"};
    struct Case {
        const char* typed;
        const std::vector<std::string>* candidates;
        const char* expected;
    };
    const Case cases[] = {
        {"lss", &subcommands, "ls"},
        {"expotr", &subcommands, "export"},
        {"frineds", &subcommands, "friends"},
        {"chek", &subcommands, "check"},
        {"frobnicate", &subcommands, ""},
        {"x", &subcommands, ""},  // one letter is too short to guess from
        {"--jsn", &options, "--json"},
        {"-json", &options, "--json"},
        {"--manifset=/tmp/m.tsv", &options, "--manifest"},  // the value is not compared
        {"--nosync", &options, "--no-sync"},
        {"-z", &options, ""},  // every short option is one edit from another
        {"--verbose", &options, ""},
        {"--json", &options, ""},  // a known word is no slip
    };
    for (const Case& c : cases) EXPECT_EQ(closestWord(c.typed, *c.candidates), c.expected) << c.typed;
}

}  // namespace
}  // namespace varnel
