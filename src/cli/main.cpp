// Entry point of varnel-cli.
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = varnel::cli::run(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
