// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the window program's command line.
#include "app/WindowArguments.h"

#include "common/ProgramOptions.h"

namespace varnel {
namespace {

// Ends in a newline so it can follow a parser message or lead into the help text.
constexpr const char* kUsage = "Usage: varnel [OICQ_DIR [EXPORT_DIR]]\n";

constexpr const char* kHelp =
    "Shows the friend list of an OICQ client's user folder, saves it as text and exports the\n"
    "client's databases.\n"
    "\n"
    "  OICQ_DIR       put into \"OICQ 目录：\"; nothing is read until \"读好友\" is clicked\n"
    "  EXPORT_DIR     put into \"导出目录：\"\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "varnel-cli does the same from a terminal.\n";

}  // namespace

WindowArguments parseWindowArguments(const QStringList& args) {
    WindowArguments result;
    std::vector<std::string> rest;
    // Skips entry 0, the program's own name; the rest go to the shared parser as UTF-8.
    for (int i = 1; i < args.size(); ++i) rest.push_back(args.at(i).toStdString());
    const ProgramOptions options = parseProgramOptions("varnel", rest);
    switch (options.action) {
        case ProgramOptions::Action::Help:
            result.exit = true;
            result.output = std::string(kUsage) + kHelp;
            return result;
        case ProgramOptions::Action::Version:
            result.exit = true;
            // VARNEL_VERSION is joined to the literals around it, so it must expand to a string
            // literal.
            result.output = "varnel " VARNEL_VERSION "\n";
            return result;
        case ProgramOptions::Action::UsageError:
            result.exit = true;
            result.exitCode = 2;
            // The parser's message comes first and the usage line after it; exit code 2 marks a
            // misused command line.
            result.error = options.error + kUsage;
            return result;
        case ProgramOptions::Action::Run:
            break;
    }
    const std::vector<std::string>& folders = options.operands;
    // A third operand is refused whatever it holds: for "varnel a b c" the message names c, the
    // exit code is 2, and neither folder is taken.
    if (folders.size() > 2) {
        result.exit = true;
        result.exitCode = 2;
        result.error = "varnel: too many arguments: " + folders.at(2) + "\n" + kUsage;
    } else {
        // With only one operand, exportDir keeps its default.
        if (!folders.empty()) result.oicqDir = QString::fromStdString(folders.at(0));
        if (folders.size() > 1) result.exportDir = QString::fromStdString(folders.at(1));
    }
    return result;
}

}  // namespace varnel
