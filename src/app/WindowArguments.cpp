// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the window program's command line.
#include "app/WindowArguments.h"

namespace varnel {
namespace {

constexpr const char* kUsage = "Usage: varnel [OICQ_DIR [EXPORT_DIR]]\n";

constexpr const char* kHelp =
    "Shows the friend list of an OICQ client's user folder, saves it as text and exports the\n"
    "client's databases.\n"
    "\n"
    "  OICQ_DIR      put into \"OICQ 目录：\"; nothing is read until \"读好友\" is clicked\n"
    "  EXPORT_DIR    put into \"导出目录：\"\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "varnel-cli does the same from a terminal.\n";

}  // namespace

WindowArguments parseWindowArguments(const QStringList& args) {
    WindowArguments result;
    QStringList folders;
    QString unknown;
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            folders << arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.exit = true;
            result.output = std::string(kUsage) + kHelp;
            return result;
        } else if (arg == QLatin1String("--version")) {
            result.exit = true;
            result.output = "varnel " VARNEL_VERSION "\n";
            return result;
        } else if (unknown.isEmpty()) {
            unknown = arg;
        }
    }
    if (!unknown.isEmpty()) {
        result.exit = true;
        result.exitCode = 2;
        result.error = "varnel: unknown option " + unknown.toStdString() + "\n" + kUsage;
    } else if (folders.size() > 2) {
        result.exit = true;
        result.exitCode = 2;
        result.error = "varnel: too many arguments: " + folders.at(2).toStdString() + "\n" + kUsage;
    } else {
        result.oicqDir = folders.value(0);
        result.exportDir = folders.value(1);
    }
    return result;
}

}  // namespace varnel
