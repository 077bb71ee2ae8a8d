// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli run in-process, for the tests of its subcommands.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace varnel::test {

// What one run of varnel-cli gave: its exit code and what it wrote to each stream.
struct CliRun {
    int code;
    std::string out, err;
};

inline CliRun runCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
}

}  // namespace varnel::test
