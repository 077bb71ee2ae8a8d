// SPDX-License-Identifier: GPL-3.0-or-later
// Parses varnel-cli's arguments and runs the chosen subcommand.
#include "cli/Cli.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "common/Paths.h"
#include "common/Suggest.h"

namespace varnel::cli {

namespace {

constexpr const char* kPrefix = "varnel-cli: ";

struct Subcommand {
    const char* name;
    const char* usage;
};

// In the order `help` lists them.
const Subcommand kSubcommands[] = {
    {"ls", "varnel-cli ls [-q] [--json] [--image FILE [--partition N] [--inode N]] DB..."},
    {"cat", "varnel-cli cat [-q] [--image FILE [--partition N] [--inode N]] DB PATH..."},
    {"friends", "varnel-cli friends [-q] [--utf8|--json] [-o FILE] [--image FILE [--partition N]] OICQ_DIR..."},
    {"export",
     "varnel-cli export [-q] [--manifest FILE] [--checksums FILE] [--tree] [--recover] [--no-sync] OICQ_DIR... "
     "EXPORT_DIR"},
    {"check", "varnel-cli check [-q] [--json] [--image FILE [--partition N] [--inode N]] DB..."},
    {"scan", "varnel-cli scan [-q] [--json] SOURCE..."},
    {"verify", "varnel-cli verify [-q] [--json] MANIFEST [TARGET]"},
    {"help", "varnel-cli help [SUBCOMMAND]"},
};

std::string subcommandList() {
    std::string list;
    for (const Subcommand& s : kSubcommands) list += std::string(list.empty() ? "" : ", ") + s.name;
    return list;
}

bool isSubcommand(const std::string& name) { return !usageLine(name).empty(); }

// An unknown subcommand: what was typed, the closest subcommand where one is near, and the list.
void unknownSubcommand(const std::string& typed, Context& context) {
    context.fail(format(tr("unknown subcommand '%s'"), {typed}), kExitUsage);
    std::vector<std::string> names;
    for (const Subcommand& s : kSubcommands) names.push_back(s.name);
    const std::string closest = closestWord(typed, names);
    if (!closest.empty()) context.fail(format(tr("did you mean '%s'?"), {closest}), kExitUsage);
    context.fail(format(tr("the subcommands are: %s"), {subcommandList()}), kExitUsage);
}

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

    // A positional whose text is set is shown by that text alone: export's "OICQ_DIR... EXPORT_DIR"
    // rather than CLI11's "DIRS OICQ_DIR... EXPORT_DIR".
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        if (!is_positional || opt->get_option_text().empty()) return CLI::Formatter::make_option(opt, is_positional);
        std::stringstream out;
        CLI::detail::format_help(out, opt->get_option_text(), make_option_desc(opt), column_width_);
        return out.str();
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

bool Context::checkOutput() {
    if (out) out.flush();
    if (out) return true;
    if (!outputReported) fail(tr("cannot write to standard output"));
    outputReported = true;
    exitCode = std::max(exitCode, kExitFailure);
    return false;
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

namespace {

// Every option of `command` as it is typed: "--json", "-q".
std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

}  // namespace

void Context::unknownOption(const std::string& typed, const CLI::App& command) {
    fail(subcommand.empty() ? format(tr("unknown option '%s'"), {typed})
                            : format(tr("%s: unknown option '%s'"), {subcommand, typed}),
         kExitUsage);
    const std::string closest = closestWord(typed, optionNames(command));
    if (!closest.empty()) fail(format(tr("did you mean '%s'?"), {closest}), kExitUsage);
}

bool Context::reportExtras(const CLI::App& command) {
    // CLI11 keeps the "--" that ends the options among what it leaves over; it is no extra.
    std::vector<std::string> extras = command.remaining();
    const std::ptrdiff_t options = std::find(extras.begin(), extras.end(), "--") - extras.begin();  // before "--"
    if (options < static_cast<std::ptrdiff_t>(extras.size())) extras.erase(extras.begin() + options);
    if (extras.empty()) return false;
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const std::string& extra = extras[i];
        if (static_cast<std::ptrdiff_t>(i) < options && extra.size() > 1 && extra[0] == '-')
            unknownOption(extra, command);
        else
            fail(format(tr("%s: unexpected argument '%s'"), {subcommand, extra}), kExitUsage);
    }
    showUsage();
    return true;
}

void addQuietFlag(CLI::App& command, Context& context) {
    command.add_flag("-q,--quiet", context.quiet, tr("write nothing but errors to standard error"));
}

std::vector<bool> foldersToSkip(const std::vector<std::string>& folders) {
    std::vector<bool> skip;
    for (const std::string& folder : folders) {
        const std::string prefix = AddBackslashKeepEmpty(folder);
        skip.push_back(folders.size() > 1 && DirectoryExists(folder.empty() ? "." : folder) &&
                       !FileExists(prefix + "user.db") && !FileExists(prefix + "friends.v30"));
    }
    if (std::all_of(skip.begin(), skip.end(), [](bool b) { return b; })) skip.assign(skip.size(), false);
    return skip;
}

void skipNote(const std::string& folder, Context& context) {
    context.note(format(tr("%s: skipped, not an OICQ directory (neither user.db nor friends.v30)"), {folder}));
}

void BatchTally::run(Context& context, const std::function<void()>& work) {
    const int before = context.exitCode;
    context.exitCode = kExitOk;
    work();
    ++(context.exitCode == kExitOk ? done : failed);
    context.exitCode = std::max(before, context.exitCode);
}

void batchTotal(std::size_t folders, const BatchTally& tally, const char* doneText, const char* skippedText,
                Context& context) {
    const std::size_t skipped = folders - tally.done - tally.failed;
    std::string text = format(doneText, {std::to_string(tally.done)});
    if (tally.failed > 0)
        text += ", " + format(trn("%s with errors", "%s with errors", tally.failed), {std::to_string(tally.failed)});
    if (skipped > 0) text += ", " + format(skippedText, {std::to_string(skipped)});
    context.note(format(tr("%s folders: %s"), {std::to_string(folders), text}));
}

std::string joinEscaped(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : "/") + escapeName(name);
    return out;
}

std::string manifestHeader() { return "file\tdatabase\tpath\tsize\tsha256\tstatus\n"; }

std::string pathField(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void inputHeader(Context& context, const std::string& path, std::size_t index, std::size_t count) {
    if (count < 2) return;
    if (index > 0) context.out << "\n";
    context.out << "==> " << path << " <==\n";
}

namespace {

int parseAndRun(std::vector<std::string> args, Context& context) {
    std::ostream& out = context.out;
    CLI::App app{tr("Varnel reads an OICQ client's friend list and exports its compound-file databases."),
                 "varnel-cli"};
    app.formatter(std::make_shared<Formatter>());
    // Before the subcommands are added: they take the help flag's text from here.
    app.set_help_flag("-h,--help", tr("print this help and exit"));
    app.set_version_flag("-V,--version", std::string("varnel-cli ") + VARNEL_VERSION,
                         tr("print the program's version and exit"));
    app.add_flag("-q,--quiet", context.quiet, tr("write nothing but errors to standard error"));
    app.footer(format(tr("Run 'varnel-cli SUBCOMMAND --help' or 'varnel-cli help SUBCOMMAND' for a subcommand's "
                         "options. Subcommands: %s."),
                      {subcommandList()}));
    addStorageCommands(app, context);
    addFriendsCommand(app, context);
    addExportCommand(app, context);
    addCheckCommand(app, context);
    addScanCommand(app, context);
    addVerifyCommand(app, context);
    app.add_subcommand("help", tr("Show the help of varnel-cli or of one subcommand."));
    // One subcommand a run: an operand named as another subcommand (a folder "export", a file
    // "cat") is an operand, not a second subcommand.
    app.require_subcommand(0, 1);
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
    // "--" there ends varnel-cli's own options: the subcommand follows, and its own arguments
    // (where another "--" ends its options).
    if (first < args.size() && args[first] == "--") {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(first));
        if (first < args.size() && !args[first].empty() && args[first][0] == '-') {
            unknownSubcommand(args[first], context);
            return context.exitCode;
        }
    }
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
            unknownSubcommand(wanted, context);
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
        unknownSubcommand(args[first], context);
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
                    context.unknownOption(arg, app);
                    named = true;
                }
            }
            if (!named) context.fail(parseErrorText(e, {}, &app), kExitUsage);
            context.fail(tr("see 'varnel-cli --help' for the usage"), kExitUsage);
        } else if (dynamic_cast<const CLI::ExtrasError*>(&e) && !app.remaining().empty()) {
            // Operands beyond those the subcommand takes, after its "--" (where CLI11 hands them
            // back to varnel-cli itself).
            for (const std::string& extra : app.remaining())
                if (extra != "--")
                    context.fail(format(tr("%s: unexpected argument '%s'"), {context.subcommand, extra}), kExitUsage);
            context.showUsage();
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

int reportOutputFailure(int code, std::ostream& err) {
    CatalogueScope catalogue(kGettextCatalogue);
    err << kPrefix << tr("cannot write to standard output") << "\n";
    return std::max(code, kExitFailure);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Terminals terminals) {
    CatalogueScope catalogue(kGettextCatalogue);
    // Nothing leaves the program unreported, as nothing leaves the window's handlers.
    Context context{out, err, terminals, false, 0, {}, args};
    try {
        const int code = parseAndRun(args, context);
        // Help, version and every subcommand: what is still buffered goes out now, and a write
        // that failed on the way is an error.
        context.checkOutput();
        return std::max(code, context.exitCode);
    } catch (const std::bad_alloc&) {
        err << "varnel-cli: " << tr("Out of memory") << "\n";
    } catch (const std::exception& e) {
        err << "varnel-cli: " << e.what() << "\n";
    }
    return kExitFailure;
}

}  // namespace varnel::cli
