// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of varnel-cli; each file adds its own to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>

namespace varnel::cli {

// What a subcommand's callback needs: the streams and the exit code it sets.
struct Context {
    std::ostream& out;
    std::ostream& err;
    int exitCode = 0;
};

void addStorageCommands(CLI::App& app, Context& context);  // ls, cat
void addExportCommand(CLI::App& app, Context& context);    // export
void addFriendsCommand(CLI::App& app, Context& context);   // friends
void addCheckCommand(CLI::App& app, Context& context);     // check

// An element name as `ls` prints it (escapeElementName); paths join escaped names with "/".
std::string escapeName(const std::string& name);

}  // namespace varnel::cli
