// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of varnel-cli; each file adds its own to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace varnel::cli {

// What a subcommand's callback needs: the streams, what they are connected to, the options
// every subcommand shares, and the exit code it sets.
struct Context {
    std::ostream& out;
    std::ostream& err;
    Terminals terminals;
    bool quiet = false;
    int exitCode = 0;
    std::string subcommand;              // the one chosen, for its usage line
    std::vector<std::string> arguments;  // the command line after the program's name, for records
    bool outputReported = false;         // "cannot write to standard output" was said

    // One line on standard error, "varnel-cli: " first; the exit code becomes at least `code`.
    void fail(const std::string& line, int code = kExitFailure);
    // Sends what is buffered for standard output; when a write to it failed (now or before), says
    // "cannot write to standard output" once and the exit code becomes at least 1. True while
    // standard output takes what is written.
    bool checkOutput();
    // A line that is not an error: left out under --quiet.
    void note(const std::string& line);
    // A usage error of the chosen subcommand: the problem, its usage line and where to read more.
    void usageError(const std::string& problem);
    // The usage line of the chosen subcommand and where to read more (exit code 2).
    void showUsage();
    // An option that `command` does not know, and the closest one it knows where one is near.
    void unknownOption(const std::string& typed, const CLI::App& command);
    // Reports the arguments that CLI11 left over (unknown options, one argument too many), in
    // the order given. True when there were any.
    bool reportExtras(const CLI::App& command);
};

// Adds -q/--quiet to a subcommand.
void addQuietFlag(CLI::App& command, Context& context);

void addStorageCommands(CLI::App& app, Context& context);  // ls, cat
void addExportCommand(CLI::App& app, Context& context);    // export
void addFriendsCommand(CLI::App& app, Context& context);   // friends
void addCheckCommand(CLI::App& app, Context& context);     // check
void addScanCommand(CLI::App& app, Context& context);      // scan
void addVerifyCommand(CLI::App& app, Context& context);    // verify

// Batches: which of the folders given are left out, each true for a folder that holds neither
// user.db nor friends.v30 (the face pictures' newface/ beside the user folders that Oicq/*/ picks
// up), when more than one folder is given and not every folder is such. A folder left out is no
// failure; one that does not exist is never left out.
std::vector<bool> foldersToSkip(const std::vector<std::string>& folders);
// The note on a folder left out.
void skipNote(const std::string& folder, Context& context);
// How a batch of folders went: those done whole and those with errors; the rest were skipped.
struct BatchTally {
    std::size_t done = 0;
    std::size_t failed = 0;
    // Runs one folder's work, which counts as done when it reports no failure; the exit code
    // keeps the worst of all.
    void run(Context& context, const std::function<void()>& work);
};
// The closing note of a batch: "3 folders: 2 exported, 1 had no databases". `doneText` and
// `skippedText` hold one "%s" for their count (in the plural form for it); a count of 0 is left
// out, but for the first.
void batchTotal(std::size_t folders, const BatchTally& tally, const char* doneText, const char* skippedText,
                Context& context);

// The usage line of a subcommand ("varnel-cli ls [-q] [--json] DB..."); empty for an unknown one.
std::string usageLine(const std::string& subcommand);

// An element name as `ls` prints it (escapeElementName); paths join escaped names with "/".
std::string escapeName(const std::string& name);
// A path of element or file names as the records write it: each escaped, joined with "/".
std::string joinEscaped(const std::vector<std::string>& names);

// The manifest's first line, its column names, ending in a line feed.
std::string manifestHeader();
// The manifest's status of a file from a deleted database that its file system still describes
// (not translated: scripts read it); with damage: "deleted (recovered), damaged: REASON".
constexpr const char* kDeletedStatus = "deleted (recovered)";

// A path given on the command line as a field of a tab-separated line: the bytes that would break
// the line (controls, DEL) and "\" as \xNN.
std::string pathField(const std::string& path);

// Writes several inputs' output under "==> PATH <==" headers, as head(1) does, when there is
// more than one; the header goes before every input but the first after a blank line.
void inputHeader(Context& context, const std::string& path, std::size_t index, std::size_t count);

}  // namespace varnel::cli
