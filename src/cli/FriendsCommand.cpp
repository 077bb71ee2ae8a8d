// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli friends: the window's "读好友" then "保存" from a terminal.
#include <memory>
#include <new>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "common/Text.h"
#include "friends/ReadFriends.h"

namespace varnel::cli {
namespace {

// Several sentences (one a line) as the one line a terminal message takes.
std::string oneLine(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
    return text;
}

void friendsUnguarded(const std::string& oicqDirectory, const std::string& outputFile, bool utf8, Context& context) {
    ReadFriendsResult result = readFriendList(oicqDirectory);
    if (result.outcome != ReadFriendsResult::Outcome::Listed) {
        context.err << "varnel-cli: " << oneLine(result.text) << "\n";
        context.exitCode = kExitFailure;
        return;
    }

    std::string bytes;
    if (utf8) {
        for (const std::string& entry : result.entries) bytes += gbToUtf8(entry) + "\n";
    } else {
        bytes = savedListBytes(result.entries);
    }

    if (outputFile.empty()) {
        context.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        context.out.flush();
        if (!context.out) {
            context.err << "varnel-cli: cannot write to standard output\n";
            context.exitCode = kExitFailure;
            return;
        }
    } else {
        std::string message;
        if (!writeListFile(outputFile, bytes, &message)) {
            context.err << "varnel-cli: " << message << "\n";
            context.exitCode = kExitFailure;
            return;
        }
    }
    context.err << friendCountCaption(result.friendCount) << "\n";
    if (!result.warning.empty()) {
        context.err << "varnel-cli: " << oneLine(result.warning) << "\n";
        context.exitCode = kExitFailure;
        return;
    }
    context.exitCode = kExitOk;
}

void friends(const std::string& oicqDirectory, const std::string& outputFile, bool utf8, Context& context) {
    // The read reports its own shortage of memory; this one is met while the list is turned into
    // the bytes to write.
    try {
        friendsUnguarded(oicqDirectory, outputFile, utf8, context);
    } catch (const std::bad_alloc&) {
        context.err << "varnel-cli: out of memory while writing the friend list"
                    << (outputFile.empty() ? std::string() : " to " + outputFile) << "\n";
        context.exitCode = kExitFailure;
    }
}

}  // namespace

void addFriendsCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("friends",
                                   "Read the friend list of OICQ_DIR (friends.v30, else friends.v2k in user.db) and "
                                   "write it as the window saves it: GB2312 lines ending in CR LF.");
    auto oicq = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto utf8 = std::make_shared<bool>(false);
    cmd->add_option("OICQ_DIR", *oicq, "the OICQ directory (the folder holding friends.v30 or user.db)")->required();
    cmd->add_option("-o,--output", *output, "write the list to FILE instead of standard output")->option_text("FILE");
    cmd->add_flag("--utf8", *utf8, "write UTF-8 text with lines ending in LF");
    cmd->callback([oicq, output, utf8, &context] { friends(*oicq, *output, *utf8, context); });
}

}  // namespace varnel::cli
