// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the window programs' command line read before Qt starts: help, version, Qt's own
// options, "--" and unknown options.
#include "common/ProgramOptions.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using Action = ProgramOptions::Action;

TEST(ProgramOptions, ConventionOfTheWindowPrograms) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> operands;
        std::string error;
    };
    const Case cases[] = {
        {{}, Action::Run, {}, ""},
        {{"/a", "/b"}, Action::Run, {"/a", "/b"}, ""},
        {{"-"}, Action::Run, {"-"}, ""},
        {{"--help"}, Action::Help, {}, ""},
        {{"-h"}, Action::Help, {}, ""},
        {{"--version"}, Action::Version, {}, ""},
        {{"-V"}, Action::Version, {}, ""},
        // Help and version win over anything else, also where Qt would read them as a value.
        {{"--bogus", "/a", "-V"}, Action::Version, {}, ""},
        {{"-platform", "--help"}, Action::Help, {}, ""},
        {{"--", "--help", "-x"}, Action::Run, {"--help", "-x"}, ""},
        // Qt's options and their values are passed over, with one dash or two, or with "=".
        {{"-platform", "offscreen", "/a", "-style=fusion", "--reverse", "-qwindowgeometry", "640x480", "/b"},
         Action::Run,
         {"/a", "/b"},
         ""},
        {{"--bogus", "/a"}, Action::UsageError, {"/a"}, "prog: unknown option --bogus\n"},
        {{"-v"}, Action::UsageError, {}, "prog: unknown option -v\n"},
        {{"--versoin"}, Action::UsageError, {}, "prog: unknown option --versoin\nprog: did you mean --version?\n"},
        {{"--hlep", "--other"}, Action::UsageError, {}, "prog: unknown option --hlep\nprog: did you mean --help?\n"},
    };
    for (const Case& c : cases) {
        const ProgramOptions parsed = parseProgramOptions("prog", c.args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(parsed.action, c.action) << what;
        if (c.action == Action::Run || c.action == Action::UsageError) {
            EXPECT_EQ(parsed.operands, c.operands) << what;
        }
        EXPECT_EQ(parsed.error, c.error) << what;
    }
}

}  // namespace
}  // namespace varnel
