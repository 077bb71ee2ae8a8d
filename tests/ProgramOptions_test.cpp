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

// A program's own options that take a value: as the next argument or after "=", in order, and
// never mistaken for an operand or a Qt option.
TEST(ProgramOptions, OwnOptionsWithValues) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> operands;
        Values values;
        std::string error;
    };
    const Case cases[] = {
        {{"--image", "d.dd", "/a"}, Action::Run, {"/a"}, {{"--image", "d.dd"}}, ""},
        {{"/a", "--image=d.dd", "--inode", "67"}, Action::Run, {"/a"}, {{"--image", "d.dd"}, {"--inode", "67"}}, ""},
        // The value is taken as it stands, also where it looks like an option.
        {{"--image", "--help"}, Action::Help, {}, {}, ""},
        {{"--image", "-x.dd", "-platform", "offscreen"}, Action::Run, {}, {{"--image", "-x.dd"}}, ""},
        {{"--image="}, Action::Run, {}, {{"--image", ""}}, ""},
        {{"--", "--image", "d.dd"}, Action::Run, {"--image", "d.dd"}, {}, ""},
        {{"/a", "--image"}, Action::UsageError, {"/a"}, {}, "prog: --image needs a value\n"},
        {{"--imgae", "d.dd"},
         Action::UsageError,
         {"d.dd"},
         {},
         "prog: unknown option --imgae\nprog: did you mean --image?\n"},
    };
    for (const Case& c : cases) {
        const ProgramOptions parsed = parseProgramOptions("prog", c.args, {"--image", "--inode"});
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(parsed.action, c.action) << what;
        if (c.action != Action::Help) {
            EXPECT_EQ(parsed.operands, c.operands) << what;
            EXPECT_EQ(parsed.values, c.values) << what;
        }
        EXPECT_EQ(parsed.error, c.error) << what;
    }
}

}  // namespace
}  // namespace varnel
