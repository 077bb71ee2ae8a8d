// SPDX-License-Identifier: GPL-3.0-or-later
// Parses varnel-cli's arguments and runs the chosen subcommand.
#include "cli/Cli.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>

#include "cli/Commands.h"
#include "cli/Messages.h"

namespace varnel::cli {

namespace {

constexpr const char* kPrefix = "varnel-cli: ";

struct Subcommand {
    const char* name;
    const char* usage;
};

// In the order `help` lists them.
const Subcommand kSubcommands[] = {
    {"ls", "varnel-cli ls [-q] [--json] DB..."},
    {"cat", "varnel-cli cat [-q] DB PATH..."},
    {"friends", "varnel-cli friends [-q] [--utf8] [--json] [-o FILE] OICQ_DIR..."},
    {"export", "varnel-cli export [-q] [--manifest FILE] [--tree] [--recover] [--no-sync] OICQ_DIR... EXPORT_DIR"},
    {"check", "varnel-cli check [-q] [--json] DB..."},
    {"help", "varnel-cli help [SUBCOMMAND]"},
};

std::string subcommandList() {
    std::string list;
    for (const Subcommand& s : kSubcommands) list += std::string(list.empty() ? "" : ", ") + s.name;
    return list;
}

bool isSubcommand(const std::string& name) { return !usageLine(name).empty(); }

// A subcommand's help shows its usage line as written here ("OICQ_DIR... EXPORT_DIR" says more
// than CLI11's "[DIRS...]").
// CLI11's own headings are in the language of the messages too.
class Formatter : public CLI::Formatter {
public:
    Formatter() { label("Positionals", tr("Positionals")); }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        const std::string line = app->get_parent() ? usageLine(app->get_name()) : kTopUsage;
        return format(tr("Usage: %s"), {line}) + "\n";
    }

private:
    static constexpr const char* kTopUsage = "varnel-cli [-q] SUBCOMMAND ...";
};

// The option of `command` that CLI11's message names ("--output: 1 required TEXT missing").
std::string optionIn(const std::string& message, const CLI::App* command) {
    std::string found;
    if (!command) return found;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames())
            if (message.find("--" + name) != std::string::npos && name.size() + 2 > found.size()) found = "--" + name;
        for (const std::string& name : option->get_snames())
            if (found.empty() && message.find("-" + name + ":") != std::string::npos) found = "-" + name;
    }
    return found;
}

// CLI11's parse error in our words: what is wrong with which option. `where` is the subcommand, or
// empty for varnel-cli's own options.
std::string parseErrorText(const CLI::ParseError& e, const std::string& where, const CLI::App* command) {
    const std::string message = e.what();
    const std::string option = optionIn(message, command);
    const std::string prefix = where.empty() ? std::string() : where + ": ";
    if (!option.empty() && dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        if (message.find("At Most") != std::string::npos)
            return prefix + format(tr("the option %s is given more than once"), {option});
        return prefix + format(tr("the option %s needs a value"), {option});
    }
    if (!option.empty() && dynamic_cast<const CLI::ConversionError*>(&e)) {
        const std::size_t equals = message.rfind(" = ");
        const std::string value = equals == std::string::npos ? std::string() : message.substr(equals + 3);
        return prefix + format(tr("the option %s takes no value such as '%s'"), {option, value});
    }
    // Nothing that varnel-cli's options give; kept readable rather than lost.
    return prefix + format(tr("the arguments cannot be understood (%s)"), {message});
}

}  // namespace

std::string usageLine(const std::string& subcommand) {
    for (const Subcommand& s : kSubcommands)
        if (subcommand == s.name) return s.usage;
    return {};
}

void Context::fail(const std::string& line, int code) {
    err << kPrefix << line << "\n";
    exitCode = std::max(exitCode, code);
}

void Context::note(const std::string& line) {
    if (!quiet) err << kPrefix << line << "\n";
}

void Context::usageError(const std::string& problem) {
    fail(problem, kExitUsage);
    showUsage();
}

void Context::showUsage() {
    exitCode = std::max(exitCode, kExitUsage);
    err << kPrefix << format(tr("usage: %s"), {usageLine(subcommand)}) << "\n";
    err << kPrefix << format(tr("see 'varnel-cli %s --help' for more"), {subcommand}) << "\n";
}

bool Context::reportExtras(const CLI::App& command) {
    std::vector<std::string> extras = command.remaining();
    if (extras.empty()) return false;
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-')
            fail(format(tr("%s: unknown option '%s'"), {subcommand, extra}), kExitUsage);
        else
            fail(format(tr("%s: unexpected argument '%s'"), {subcommand, extra}), kExitUsage);
    }
    showUsage();
    return true;
}

void addQuietFlag(CLI::App& command, Context& context) {
    command.add_flag("-q,--quiet", context.quiet, tr("write nothing but errors to standard error"));
}

void inputHeader(Context& context, const std::string& path, std::size_t index, std::size_t count) {
    if (count < 2) return;
    if (index > 0) context.out << "\n";
    context.out << "==> " << path << " <==\n";
}

namespace {

int parseAndRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Terminals terminals) {
    CLI::App app{tr("Varnel reads an OICQ client's friend list and exports its compound-file databases."),
                 "varnel-cli"};
    app.formatter(std::make_shared<Formatter>());
    // Before the subcommands are added: they take the help flag's text from here.
    app.set_help_flag("-h,--help", tr("print this help and exit"));
    app.set_version_flag("--version", std::string("varnel-cli ") + VARNEL_VERSION,
                         tr("print the program's version and exit"));
    Context context{out, err, terminals, false, 0, {}};
    app.add_flag("-q,--quiet", context.quiet, tr("write nothing but errors to standard error"));
    app.footer(format(tr("Run 'varnel-cli SUBCOMMAND --help' or 'varnel-cli help SUBCOMMAND' for a subcommand's "
                         "options. Subcommands: %s."),
                      {subcommandList()}));
    addStorageCommands(app, context);
    addFriendsCommand(app, context);
    addExportCommand(app, context);
    addCheckCommand(app, context);
    app.add_subcommand("help", tr("Show the help of varnel-cli or of one subcommand."));
    // CLI11 names the groups of its help by the options' and subcommands' group names.
    const std::string options = tr("Options");
    for (CLI::Option* option : app.get_options()) option->group(options);
    for (CLI::App* command : app.get_subcommands({})) {
        command->allow_extras();
        command->group(tr("Subcommands"));
        for (CLI::Option* option : command->get_options()) {
            option->group(options);
            // "OICQ_DIR ..." rather than CLI11's "OICQ_DIR TEXT ...": every argument is text.
            if (option->get_type_name() == "TEXT") option->type_name("");
        }
    }

    // The subcommand is the first argument that is not an option of varnel-cli itself.
    std::size_t first = 0;
    while (first < args.size() &&
           (args[first] == "-q" || args[first] == "--quiet" || args[first].rfind("--quiet=", 0) == 0))
        ++first;
    if (first < args.size() && args[first] == "help") {
        if (first + 1 >= args.size()) {
            out << app.help();
            return kExitOk;
        }
        context.subcommand = "help";
        const std::string& wanted = args[first + 1];
        // "help --help" (or -h) asks for help's own help.
        if (wanted == "--help" || wanted == "-h") {
            out << app.get_subcommand("help")->help();
            return kExitOk;
        }
        if (!isSubcommand(wanted)) {
            context.fail(format(tr("unknown subcommand '%s'"), {wanted}), kExitUsage);
            context.fail(format(tr("the subcommands are: %s"), {subcommandList()}), kExitUsage);
            return context.exitCode;
        }
        if (first + 2 < args.size()) {
            context.usageError(format(tr("%s: unexpected argument '%s'"), {"help", args[first + 2]}));
            return context.exitCode;
        }
        out << app.get_subcommand(wanted)->help();
        return kExitOk;
    }
    if (first < args.size() && args[first][0] != '-' && !isSubcommand(args[first])) {
        context.fail(format(tr("unknown subcommand '%s'"), {args[first]}), kExitUsage);
        context.fail(format(tr("the subcommands are: %s"), {subcommandList()}), kExitUsage);
        return context.exitCode;
    }
    if (first < args.size() && args[first][0] != '-') context.subcommand = args[first];

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* chosen = context.subcommand.empty() ? &app : app.get_subcommand(context.subcommand);
        out << chosen->help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (context.subcommand.empty()) {
            // varnel-cli's own options come before the subcommand: anything else there is unknown.
            bool named = false;
            if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
                for (const std::string& arg : args) {
                    if (isSubcommand(arg)) break;
                    if (arg == "-q" || arg == "--quiet" || arg.rfind("--quiet=", 0) == 0) continue;
                    context.fail(format(tr("unknown option '%s'"), {arg}), kExitUsage);
                    named = true;
                }
            }
            if (!named) context.fail(parseErrorText(e, {}, &app), kExitUsage);
            context.fail(tr("see 'varnel-cli --help' for the usage"), kExitUsage);
        } else {
            context.usageError(parseErrorText(e, context.subcommand, app.get_subcommand(context.subcommand)));
        }
        return context.exitCode;
    }
    if (context.subcommand.empty()) {
        context.fail(tr("no subcommand given"), kExitUsage);
        context.fail(format(tr("the subcommands are: %s"), {subcommandList()}), kExitUsage);
        return context.exitCode;
    }
    return context.exitCode;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Terminals terminals) {
    CatalogueScope catalogue(kGettextCatalogue);
    // Nothing leaves the program unreported, as nothing leaves the window's handlers.
    try {
        return parseAndRun(args, out, err, terminals);
    } catch (const std::bad_alloc&) {
        err << "varnel-cli: " << tr("Out of memory") << "\n";
    } catch (const std::exception& e) {
        err << "varnel-cli: " << e.what() << "\n";
    }
    return kExitFailure;
}

}  // namespace varnel::cli
