// SPDX-License-Identifier: GPL-3.0-or-later
// Parses varnel-cli's arguments and runs the chosen subcommand.
#include "cli/Cli.h"

#include <exception>
#include <new>

#include "cli/Commands.h"

namespace varnel::cli {

namespace {

int parseAndRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"Varnel: reads an OICQ client's friend list and exports its compound-file databases.", "varnel-cli"};
    app.set_version_flag("--version", std::string("varnel-cli ") + VARNEL_VERSION);
    app.require_subcommand(1);
    Context context{out, err};
    addStorageCommands(app, context);
    addExportCommand(app, context);
    addFriendsCommand(app, context);
    addCheckCommand(app, context);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp& e) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "varnel-cli: " << e.what() << "\n"
            << "Run varnel-cli --help for the usage.\n";
        return kExitUsage;
    }
    return context.exitCode;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Nothing leaves the program unreported, as nothing leaves the window's handlers.
    try {
        return parseAndRun(args, out, err);
    } catch (const std::bad_alloc&) {
        err << "varnel-cli: Out of memory\n";
    } catch (const std::exception& e) {
        err << "varnel-cli: " << e.what() << "\n";
    }
    return kExitFailure;
}

}  // namespace varnel::cli
