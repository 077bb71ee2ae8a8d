// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli: the companion command-line program, runnable in-process for tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varnel::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Whether standard output and standard error are terminals (the friend list is then written as
// UTF-8 text, and the export shows its progress), and what kind.
struct Terminals {
    bool out = false;
    bool err = false;
    // The terminal has no cursor control (TERM unset, empty or "dumb"): progress comes as whole
    // lines without escape codes.
    bool dumb = false;
};

// Runs varnel-cli with args (without the program name); writes to out and err. Messages are in
// the language of the current locale (setUpLocale() in Messages.h binds the catalogue). Any
// std::exception (an allocation failure, a conversion error, a failing stream) ends it with one
// "varnel-cli: …" line on err and kExitFailure.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Terminals terminals = {});

// Says "cannot write to standard output" on err (for a failure found after run(), when standard
// output is closed); returns the exit code that then holds, at least kExitFailure.
int reportOutputFailure(int code, std::ostream& err);

}  // namespace varnel::cli
