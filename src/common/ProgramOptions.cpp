// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line convention of the window programs (varnel, varnel-browser), read before Qt starts.
#include "common/ProgramOptions.h"

#include <algorithm>
#include <iterator>

#include "common/Suggest.h"

namespace varnel {
namespace {

// Options that QGuiApplication and QApplication take from the command line (either with one dash
// or two); the first list takes a value, as the next argument or after "=".
const char* const kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "geometry",      "title",  "display",       "name",
    "style",       "stylesheet",         "session"};
const char* const kQtFlags[] = {"reverse", "nograb", "dograb", "widgetcount", "sync", "testability"};

// "platform" for "-platform", "--platform" and "-platform=x"; "" for anything else.
std::string qtOptionName(const std::string& arg) {
    std::string name = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    return name.substr(0, name.find('='));
}

bool contains(const char* const* first, const char* const* last, const std::string& name) {
    return std::find_if(first, last, [&name](const char* known) { return name == known; }) != last;
}

}  // namespace

ProgramOptions parseProgramOptions(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& valueOptions) {
    ProgramOptions result;
    // Help and version win wherever they stand before "--", even where Qt would take them as a value.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") {
            result.action = ProgramOptions::Action::Help;
            return result;
        }
        if (arg == "-V" || arg == "--version") {
            result.action = ProgramOptions::Action::Version;
            return result;
        }
    }
    std::string unknown;
    std::string valueless;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (const std::string own = arg.substr(0, arg.find('='));
                   std::find(valueOptions.begin(), valueOptions.end(), own) != valueOptions.end()) {
            if (own.size() < arg.size())
                result.values.emplace_back(own, arg.substr(own.size() + 1));
            else if (i + 1 < args.size())
                result.values.emplace_back(own, args[++i]);
            else if (valueless.empty())
                valueless = own;
        } else if (const std::string name = qtOptionName(arg);
                   contains(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), name)) {
            if (arg.find('=') == std::string::npos) ++i;  // its value
        } else if (contains(std::begin(kQtFlags), std::end(kQtFlags), name)) {
        } else if (unknown.empty()) {
            unknown = arg;
        }
    }
    if (!unknown.empty()) {
        result.action = ProgramOptions::Action::UsageError;
        result.error = program + ": unknown option " + unknown + "\n";
        std::vector<std::string> known = {"--help", "--version", "-h", "-V"};
        known.insert(known.end(), valueOptions.begin(), valueOptions.end());
        const std::string closest = closestWord(unknown, known);
        if (!closest.empty()) result.error += program + ": did you mean " + closest + "?\n";
    } else if (!valueless.empty()) {
        result.action = ProgramOptions::Action::UsageError;
        result.error = program + ": " + valueless + " needs a value\n";
    }
    return result;
}

}  // namespace varnel
