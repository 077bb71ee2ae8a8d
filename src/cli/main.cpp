// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of varnel-cli.
#include <csignal>
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    // A file-size limit then shows as a failed write ("File too large") with its message, like a
    // full disk, instead of killing the program halfway through an export.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = varnel::cli::run(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
