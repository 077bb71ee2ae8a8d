// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line: --help, --version and the two folders it may be started with.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace varnel {

struct WindowArguments {
    bool exit = false;   // print `output` and `error`, then end with `exitCode`; no window is opened
    int exitCode = 0;    // 0 after --help and --version, 2 for a usage error
    std::string output;  // for standard output (UTF-8)
    std::string error;   // for standard error (UTF-8)
    QString oicqDir;     // put into "OICQ 目录：", exactly as given; empty when not given
    QString exportDir;   // put into "导出目录："
};

// `args`: the whole command line, program name first. --help and --version win over everything
// else on the line, so they can be answered before anything needs a display.
WindowArguments parseWindowArguments(const QStringList& args);

}  // namespace varnel
