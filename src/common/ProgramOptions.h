// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line convention of the window programs (varnel, varnel-browser), read before Qt starts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnel {

// -h/--help and -V/--version (as varnel-cli has them) win over everything else on the line; "--"
// ends the options; Qt's own options (-platform NAME, -style=NAME, -reverse ...) are passed over
// with their values; any other argument starting with "-" (but "-" alone) is an unknown option.
// Nothing here needs a display, so a usage error is reported before Qt looks for one.
struct ProgramOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::vector<std::string> operands;  // the other arguments, in order
    // The program's own options that take a value (valueOptions below), in order: ("--image", "x.dd").
    std::vector<std::pair<std::string, std::string>> values;
    // For UsageError: "PROGRAM: unknown option --x\n", then "PROGRAM: did you mean --y?\n" when
    // one of the program's options is close.
    std::string error;
};

// `args` without the program name; `program` starts the error lines. `valueOptions` are the
// program's own long options that take a value ("--image"), as the next argument or after "=";
// one without its value is a usage error ("PROGRAM: --image needs a value\n").
ProgramOptions parseProgramOptions(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& valueOptions = {});

}  // namespace varnel
