// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli friends: the window's "读好友" then "保存" from a terminal.
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Messages.h"
#include "common/ProtectedInputs.h"
#include "common/Text.h"
#include "friends/ReadFriends.h"

namespace varnel::cli {
namespace {

struct FriendsOptions {
    std::vector<std::string> directories;
    ImageOptions image;
    std::string output;  // "" or "-": standard output
    bool utf8 = false;
    bool json = false;
};

// A text of the client in UTF-8; where decoding had to replace bytes, the raw bytes in hex too.
void textFields(const std::string& gb, const char* key, nlohmann::ordered_json& j) {
    std::string utf8 = gbToUtf8(gb);
    j[key] = utf8;
    if (utf8ToGb(utf8) != gb) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : gb) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        j[std::string(key) + "_gb_hex"] = hex;
    }
}

nlohmann::ordered_json friendsJson(const std::string& directory, const ReadFriendsResult& result) {
    nlohmann::ordered_json document;
    document["directory"] = directory;
    document["source"] = result.source;
    document["friend_count"] = result.friendCount;
    document["complete"] = result.warning.empty();
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < result.records.size(); ++i) {
        const FriendRecord& record = result.records[i];
        nlohmann::ordered_json item;
        item["index"] = i;
        item["offset"] = record.offset;
        textFields(record.name, "name", item);
        if (record.group) {
            item["friends"] = nlohmann::ordered_json::array();
            groups.push_back(std::move(item));
            continue;
        }
        item["face"] = record.face;
        item["face_number"] = record.face / 3 + 1;
        textFields(record.bracketText, "bracket_text", item);
        // Friends before the first group record stand in a group without a name.
        if (groups.empty())
            groups.push_back({{"index", nullptr},
                              {"offset", nullptr},
                              {"name", nullptr},
                              {"friends", nlohmann::ordered_json::array()}});
        groups.back()["friends"].push_back(std::move(item));
    }
    document["groups"] = std::move(groups);
    return document;
}

// Each line of a core text as a line of its own.
void failLines(const std::string& text, Context& context) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) context.fail(line);
}

void friendsUnguarded(const std::string& oicqDirectory, const FriendsOptions& options, Inputs& inputs,
                      Context& context) {
    // Only the JSON document shows the records; the list alone needs its entries.
    ReadFriendsResult result = options.image.image.empty()
                                   ? readFriendList(oicqDirectory, options.json)
                                   : readFriendList(*inputs.friendFiles(oicqDirectory, context), options.json);
    if (result.outcome == ReadFriendsResult::Outcome::Message) {
        // The only other message, for an empty directory name, is a usage error caught before.
        return context.fail(
            format(tr("%s: no friend file found (neither friends.v30 nor user.db)"), {inputs.label(oicqDirectory)}));
    }
    if (result.outcome == ReadFriendsResult::Outcome::Error) return failLines(result.text, context);

    const bool toStandardOutput = options.output.empty() || options.output == "-";
    const bool utf8 = options.utf8 || (toStandardOutput && context.terminals.out);
    // The list goes out in pieces as it is made: a large list is never held twice.
    std::string json;
    if (options.json)
        json = friendsJson(inputs.label(oicqDirectory), result)
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
               "\n";
    if (toStandardOutput) {
        auto write = [&context](std::string_view piece) {
            context.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(context.out);
        };
        if (options.json)
            write(json);
        else
            writeListPieces(result.entries, utf8, write);
        if (!context.checkOutput()) return;
    } else {
        std::string message;
        const bool written = options.json ? writeListFile(options.output, json, &message)
                                          : writeListFilePieces(options.output, result.entries, utf8, &message);
        if (!written) return context.fail(message);
    }
    context.note(format(trn("%s: %s friend", "%s: %s friends", static_cast<unsigned long>(result.friendCount)),
                        {result.source, std::to_string(result.friendCount)}));
    if (!result.warning.empty()) failLines(result.warning, context);
}

void friends(const std::string& oicqDirectory, const FriendsOptions& options, Inputs& inputs, Context& context) {
    // The read reports its own shortage of memory; this one is met while the list is turned into
    // the bytes to write.
    try {
        friendsUnguarded(oicqDirectory, options, inputs, context);
    } catch (const std::bad_alloc&) {
        context.fail(format(tr("%s: out of memory while writing the friend list"), {inputs.label(oicqDirectory)}));
    }
}

}  // namespace

void addFriendsCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand(
        "friends", tr("Read the friend list of each OICQ_DIR (friends.v30, else friends.v2k in user.db) and write it "
                      "as the window saves it (GB2312 lines ending in CR LF), or as UTF-8 text to a terminal."));
    auto options = std::make_shared<FriendsOptions>();
    cmd->add_option("OICQ_DIR", options->directories,
                    tr("the OICQ directories (folders holding friends.v30 or user.db)"));
    cmd->add_option("-o,--output", options->output,
                    tr("write the list to FILE instead of standard output ('-': standard output)"))
        ->option_text("FILE");
    cmd->add_flag("--utf8", options->utf8, tr("write UTF-8 text with lines ending in LF"));
    cmd->add_flag("--json", options->json, tr("write each list as one JSON document"));
    addImageOptions(*cmd, options->image, false);
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, options, &context] {
        if (context.reportExtras(*cmd)) return;
        Inputs inputs(options->image);
        if (!inputs.settle(options->directories, context)) return;
        const bool inImage = !options->image.image.empty();
        const std::vector<std::string>& dirs = options->directories;
        if (dirs.empty()) return context.usageError(format(tr("%s: no OICQ directory named"), {"friends"}));
        for (const std::string& dir : dirs)
            if (dir.empty()) return context.usageError(format(tr("%s: an OICQ directory name is empty"), {"friends"}));
        // The synopsis writes them as alternatives; taking one of the two silently hides a typo.
        if (options->utf8 && options->json)
            return context.usageError(format(tr("%s: --utf8 and --json exclude each other"), {"friends"}));
        const bool toFile = !options->output.empty() && options->output != "-";
        if (toFile && dirs.size() > 1)
            return context.usageError(format(tr("%s: --output takes one OICQ directory"), {"friends"}));
        // The list is never written over what it is read from, nor into the OICQ directory.
        ProtectedInputs protectedInputs;
        if (inImage)
            inputs.protect(protectedInputs);
        else
            for (const std::string& dir : dirs) protectOicqDirectory(protectedInputs, dir);
        if (toFile) {
            const std::string refusal = inputReachedBy(options->output);
            if (!refusal.empty()) return context.fail(refusal, kExitUsage);
        }
        const std::vector<bool> skip = inImage ? std::vector<bool>(dirs.size(), false) : foldersToSkip(dirs);
        BatchTally tally;
        std::size_t shown = 0;
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            if (skip[i]) {
                skipNote(dirs[i], context);
                continue;
            }
            if (!options->json && !toFile) inputHeader(context, inputs.label(dirs[i]), shown, dirs.size());
            ++shown;
            tally.run(context, [&] { friends(dirs[i], *options, inputs, context); });
        }
        if (dirs.size() > 1) {
            const std::size_t skipped = dirs.size() - tally.done - tally.failed;
            batchTotal(dirs.size(), tally, trn("%s read", "%s read", tally.done),
                       trn("%s had no friend list", "%s had no friend list", skipped), context);
        }
    });
}

}  // namespace varnel::cli
