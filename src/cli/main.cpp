// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of varnel-cli.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "cli/Messages.h"

namespace {

// A standard stream that is closed (">&-") is opened on /dev/null the wrong way round, as gnulib's
// stdopen does: no file the program opens takes its number (an export's file would otherwise
// receive what goes to standard output), and every write to standard output fails as it should.
void occupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // The lowest free number: fd itself, as the ones below it are open.
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    occupyClosedStandardStreams();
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
    // run() has sent everything and said whether a write failed; closing standard output can
    // still fail (a network file system reports a full disk only then).
    const bool reported = !std::cout;
    std::cout.flush();
    const bool closed = std::fclose(stdout) == 0;
    if (!reported && (!std::cout || !closed)) code = varnel::cli::reportOutputFailure(code, std::cerr);
    // A reader that goes away early (`| head -1`) ends the program by SIGPIPE, quietly, as it
    // ends cat(1): its disposition is left as the program was given it.
    return code;
}
