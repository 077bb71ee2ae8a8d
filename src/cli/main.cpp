// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of varnel-cli.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "cli/Messages.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    // A file-size limit then shows as a failed write ("File too large") with its message, like a
    // full disk, instead of killing the program halfway through an export.
    std::signal(SIGXFSZ, SIG_IGN);
    varnel::cli::setUpLocale();
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* term = std::getenv("TERM");
    const bool dumb = !term || !*term || std::string(term) == "dumb";
    varnel::cli::Terminals terminals{::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1, dumb};
    int code = varnel::cli::run(args, std::cout, std::cerr, terminals);
    std::cout.flush();
    return code;
}
