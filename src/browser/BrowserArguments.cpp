// SPDX-License-Identifier: GPL-3.0-or-later
// Reading varnel-browser's command line before Qt starts: the window programs' convention plus the image options.
#include "browser/BrowserArguments.h"

#include <charconv>
#include <limits>

namespace varnel::browser {

// Two forms: plain compound files, or one --image with its optional selectors and inner paths; the
// second line is aligned under the first's options.
const char* const kBrowserUsage =
    "Usage: varnel-browser [FILE...]\n"
    "       varnel-browser --image FILE [--partition N] [--inode N] [INNER-PATH...]\n";

namespace {

// Handed to parseProgramOptions and put before every usage error this file makes, as in
// "varnel-browser: --image needs a file".
const char* const kProgram = "varnel-browser";

// A whole decimal number that fits T; false for anything else ("", "+1", "1x", an overflow).
template <typename T>
bool parseNumber(const std::string& text, T* value) {
    // from_chars takes no leading "+" or spaces and stops at the first character that is not a
    // digit, so "1x" ends with stop short of end and is refused; an overflow gives
    // result_out_of_range.
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, *value);
    // For the signed partition, "-3" parses here and is refused later; for the unsigned inode,
    // from_chars refuses the "-".
    return !text.empty() && ec == std::errc() && stop == end;
}

}  // namespace

BrowserArguments parseBrowserArguments(const std::vector<std::string>& args) {
    // Only these three options take a value. parseProgramOptions settles --help, --version and its
    // own usage errors, and its action and error are passed on unchanged.
    const ProgramOptions options = parseProgramOptions(kProgram, args, {"--image", "--partition", "--inode"});
    BrowserArguments result;
    result.action = options.action;
    result.error = options.error;
    // Only a Run goes on to the checks below; help, version or an earlier usage error return as
    // they are.
    if (options.action != ProgramOptions::Action::Run) return result;
    result.files = options.operands;
    // Marks the result a usage error and returns a copy of it, so each rule can end the parse with
    // `return usageError(...)`.
    auto usageError = [&result](const std::string& what) {
        result.action = ProgramOptions::Action::UsageError;
        result.error = std::string(kProgram) + ": " + what + "\n";
        return result;
    };
    bool image = false, partition = false;
    for (const auto& [name, value] : options.values) {
        // Whether this option was already seen; byInode doubles as the seen flag for --inode.
        const bool again = name == "--image" ? image : name == "--partition" ? partition : result.byInode;
        if (again) return usageError(name + " may be given only once");
        if (name == "--image") {
            if (value.empty()) return usageError("--image needs a file");
            image = true;
            result.image = value;
        } else if (name == "--partition") {
            // "--partition 0" parses here and is refused by the rule that partitions start at 1.
            if (!parseNumber(value, &result.partition)) return usageError("--partition takes a number, not " + value);
            partition = true;
        } else {
            if (!parseNumber(value, &result.inode)) return usageError("--inode takes a number, not " + value);
            result.byInode = true;
        }
    }
    // The rules of varnel-cli's --image, --partition and --inode.
    if (!image && (partition || result.byInode))
        return usageError(std::string(partition ? "--partition" : "--inode") + " needs --image");
    if (partition && result.partition < 1) return usageError("partitions are numbered from 1");
    // With --image the operands are paths inside it, and --inode already names the one file.
    if (result.byInode && !result.files.empty())
        return usageError("--inode names the file; no path may be given as well");
    return result;
}

// Each name carries the same partition, byInode and inode. Because the parser refuses paths
// alongside --inode, the list is one inode name, or one name per path, or empty when neither was
// given.
std::vector<source::InnerName> BrowserArguments::innerNames() const {
    std::vector<source::InnerName> names;
    source::InnerName name;
    name.partition = partition;
    name.byInode = byInode;
    name.inode = inode;
    // The inode entry keeps an empty path.
    if (byInode) names.push_back(name);
    for (const std::string& path : files) {
        name.path = path;
        names.push_back(name);
    }
    return names;
}

}  // namespace varnel::browser
