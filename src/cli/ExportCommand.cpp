// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli export: the window's "导出数据" command from a terminal, for one OICQ directory or many.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Messages.h"
#include "common/FileWrite.h"
#include "common/Paths.h"
#include "common/ProtectedInputs.h"
#include "export/ExportRun.h"
#include "export/ExportSummary.h"
#include "friends/ReadFriends.h"

namespace varnel::cli {
namespace {

// Progress on one terminal line, at most a few times a second. A terminal without cursor control
// (TERM=dumb: an editor's shell buffer) gets whole lines instead, one every few seconds, with no
// escape codes.
class TerminalProgress {
public:
    TerminalProgress(std::ostream& err, bool dumb, std::string folder)
        : err_(err), dumb_(dumb), folder_(std::move(folder)) {}
    ~TerminalProgress() {
        if (shown_ && !dumb_) err_ << "\r\033[K" << std::flush;
    }
    void update(const ExportProgress& p) {
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < (dumb_ ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(200))) return;
        last_ = now;
        shown_ = true;
        std::string text = format(tr("exporting: %s / %s streams, %s / %s MB"),
                                  {std::to_string(p.streamsDone), std::to_string(p.streamsTotal),
                                   std::to_string(mib(p.bytesDone)), std::to_string(mib(p.bytesTotal))});
        if (!folder_.empty()) text = folder_ + ": " + text;
        if (dumb_)
            err_ << "varnel-cli: " << text << "\n" << std::flush;
        else
            err_ << "\r\033[Kvarnel-cli: " << text << std::flush;
    }

private:
    static std::uint64_t mib(std::uint64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; }
    std::ostream& err_;
    bool dumb_;
    std::string folder_;  // "folder N of M" in a batch
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// What the export options ask for.
struct ExportOptions {
    std::string manifest;  // empty: none; "-": standard output
    bool tree = false;
    bool recover = false;
    bool noSync = false;  // neither the files nor the manifest are brought to the disk before the end
};

std::string joinEscaped(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : "/") + escapeName(name);
    return out;
}

constexpr const char* kManifestHeader = "file\tdatabase\tpath\tsize\tsha256\tstatus\n";

// The manifest's lines of one run: one tab-separated line per file written. Fields hold no tab or
// line break: names are escaped as ls escapes them, and reasons have them replaced. `name` is ""
// for a single OICQ directory (paths relative to its target); in a batch it is the target's last
// component, and paths are relative to the export directory.
std::string manifestLines(const ExportReport& report, const std::string& name) {
    std::string text;
    for (const ExportedFile& f : report.files) {
        std::string status = "ok";
        if (!f.damage.empty()) {
            status = (f.writeFailed ? "failed: " : "damaged: ") + f.damage;
            for (char& c : status)
                if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        std::vector<std::string> file = f.file;
        if (!name.empty()) {
            // "../NAME.orphans/…" from the target is "NAME.orphans/…" from the export directory.
            if (!file.empty() && file.front() == "..")
                file.erase(file.begin());
            else
                file.insert(file.begin(), name);
        }
        const std::string path = f.path.empty() ? "#" + std::to_string(f.orphanEntry) : joinEscaped(f.path);
        text += joinEscaped(file) + "\t" + f.database + "\t" + path + "\t" + std::to_string(f.size) + "\t" + f.sha256 +
                "\t" + status + "\n";
    }
    return text;
}

// Writes the manifest where asked, synced as the export's files are (or not at all with
// --no-sync); false (with the message given) when it cannot be written.
bool writeManifest(const std::string& where, const std::string& text, bool sync, Context& context) {
    if (where == "-") {
        context.out << text << std::flush;
        if (context.out) return true;
        context.fail(tr("cannot write to standard output"));
        return false;
    }
    std::string error;
    if (writeFileBytes(where, text, &error, nullptr, sync ? OutputFile::Sync::Now : OutputFile::Sync::Later))
        return true;
    context.fail(format(tr("--manifest: cannot write the manifest %s"), {error}));
    return false;
}

std::string count(std::uint64_t n) { return std::to_string(n); }

// The problems of one run one a line, then its closing line.
void closingLines(const ExportReport& report, const std::string& oicqDirectory, Context& context) {
    for (const std::string& problem : report.problems) context.fail(problem);
    const std::string& target = report.targetDirectory;
    if (!report.writeError.empty()) {
        context.fail(report.writeError);
        if (report.streamsWritten == 0) return context.fail(format(tr("%s: nothing was exported"), {oicqDirectory}));
        return context.fail(format(trn("%s: export stopped; the %s file written stays in %s",
                                       "%s: export stopped; the %s files written stay in %s", report.streamsWritten),
                                   {oicqDirectory, count(report.streamsWritten), target}));
    }
    if (report.renamed > 0)
        context.note(
            format(trn("%s: %s stream had the name of another stream and was saved as NAME~N",
                       "%s: %s streams had the names of other streams and were saved as NAME~N", report.renamed),
                   {oicqDirectory, count(report.renamed)}));
    if (report.renamedOnTarget > 0)
        context.note(format(trn("%s: %s stream had the name of a file written before and was saved as NAME~N",
                                "%s: %s streams had the name of a file written before and were saved as NAME~N",
                                report.renamedOnTarget),
                            {oicqDirectory, count(report.renamedOnTarget)}));
    if (report.escapedNames > 0)
        context.note(format(trn("%s: %s stream had characters in its name that the target disk refuses; they were "
                                "written as %%XX",
                                "%s: %s streams had characters in their names that the target disk refuses; they "
                                "were written as %%XX",
                                report.escapedNames),
                            {oicqDirectory, count(report.escapedNames)}));
    if (report.orphansWritten > 0)
        context.note(format(trn("%s: %s stream of an entry the database no longer reaches was recovered into %s",
                                "%s: %s streams of entries the database no longer reaches were recovered into %s",
                                report.orphansWritten),
                            {oicqDirectory, count(report.orphansWritten), report.orphanDirectory}));
    // Decision: data left behind is told also under --quiet, without changing the exit status.
    for (const ExportReport::OrphansLeft& left : report.orphansLeft) context.fail(orphansLeftText(left), kExitOk);
    if (report.cancelled) {
        return context.fail(format(tr("%s: export cancelled; %s of %s streams written to %s"),
                                   {oicqDirectory, count(report.streamsWritten), count(report.streamsTotal), target}));
    }
    if (!report.problems.empty()) {
        return context.fail(
            format(trn("%s: exported into %s, but %s item above could not be read whole",
                       "%s: exported into %s, but %s items above could not be read whole", report.problems.size()),
                   {oicqDirectory, target, count(report.problems.size())}));
    }
    context.note(format(trn("%s: exported %s stream into %s", "%s: exported %s streams into %s", report.streamsWritten),
                        {oicqDirectory, count(report.streamsWritten), target}));
}

// One OICQ directory: its problems one a line, then its closing line. The manifest's lines of what
// was written are added to *manifest (with `name` as manifestLines takes it); `folder` is "folder
// N of M" in a batch, for the progress line.
void exportOne(ExportRun& run, const std::string& oicqDirectory, const ExportOptions& options, const std::string& name,
               const std::string& folder, std::string* manifest, Context& context) {
    run.layout = options.tree ? ExportRun::Layout::Tree : ExportRun::Layout::Flat;
    run.hashFiles = !options.manifest.empty();
    run.listFiles = !options.manifest.empty();
    run.recoverOrphans = options.recover;
    run.syncAtEnd = !options.noSync;
    if (!run.hasUserDb()) {
        // The window ends silently here; a terminal user is told why nothing happened.
        return context.fail(format(tr("%s: no such database, nothing exported"), {run.userDbPath()}));
    }
    std::unique_ptr<TerminalProgress> progress;
    if (context.terminals.err && !context.quiet) {
        progress = std::make_unique<TerminalProgress>(context.err, context.terminals.dumb, folder);
        run.onProgress = [&progress](const ExportProgress& p) { progress->update(p); };
    }
    ExportReport report = run.run();
    progress.reset();
    // Refused before anything was written: nothing for the manifest either.
    if (report.inputRefused) return context.fail(report.writeError, kExitUsage);
    // The manifest lists what was written also when the run ended early.
    if (!options.manifest.empty()) *manifest += manifestLines(report, name);
    closingLines(report, oicqDirectory, context);
}

std::string comparable(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// Why the manifest may not go where asked: it would be, or lie in, what the command reads, or lie
// in a folder the export writes. Empty when it may.
std::string manifestRefusal(const std::string& manifest, const std::vector<std::unique_ptr<ExportRun>>& runs) {
    std::string refusal = inputReachedBy(manifest);
    if (!refusal.empty()) return refusal;
    // Decision: the manifest goes nowhere in the folders the export writes: any name there may be
    // an exported file's (NAME~N on a case-insensitive disk included).
    for (const auto& run : runs) {
        std::vector<std::string> folders{run->targetDirectory()};
        if (run->recoverOrphans) folders.push_back(run->orphanDirectory());
        for (const std::string& folder : folders)
            if (liesIn(manifest, folder))
                return format(tr("%s: refused: it lies in %s, where this run exports"), {manifest, folder});
    }
    return {};
}

// Each run's target. Decision: two directories whose files would go into one folder (two backups
// of one user, a/12345 and b/12345) are not mixed: the first keeps the plain name, each later one
// gets NAME~N with the smallest N from 2 that no other directory's target is, in the order given,
// so the same command line always gives the same names.
void makeTargetsDistinct(std::vector<std::unique_ptr<ExportRun>>& runs) {
    std::set<std::string> taken;
    for (const auto& run : runs) taken.insert(comparable(run->targetDirectory()));
    std::set<std::string> given;
    for (const auto& run : runs) {
        const std::string natural = run->targetDirectory();
        if (given.insert(comparable(natural)).second) continue;
        for (unsigned n = 2;; ++n) {
            const std::string candidate = natural + "~" + std::to_string(n);
            if (taken.count(comparable(candidate)) || given.count(comparable(candidate))) continue;
            given.insert(comparable(candidate));
            run->setTargetDirectory(candidate);
            break;
        }
    }
}

std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of(PathDelim) + 1); }

void exportDatabases(const std::vector<std::string>& oicqDirectories, const std::string& exportDirectory,
                     const ExportOptions& options, Context& context) {
    const std::vector<bool> skip = foldersToSkip(oicqDirectories);
    const bool batch = oicqDirectories.size() > 1;
    std::vector<std::unique_ptr<ExportRun>> runs;
    for (std::size_t i = 0; i < oicqDirectories.size(); ++i) {
        if (skip[i]) continue;
        runs.push_back(std::make_unique<ExportRun>(oicqDirectories[i], exportDirectory));
    }
    makeTargetsDistinct(runs);
    // Every OICQ directory of the command is an input of every run: no run may write over
    // another's databases. Each run, and the manifest, is checked before any run writes.
    ProtectedInputs inputs;
    for (const std::string& directory : oicqDirectories) protectOicqDirectory(inputs, directory);
    bool refused = false;
    for (const auto& run : runs) {
        run->recoverOrphans = options.recover;
        const std::string refusal = run->inputConflict();
        if (!refusal.empty()) {
            context.fail(format(tr("%s; nothing was exported"), {refusal}), kExitUsage);
            refused = true;
        }
    }
    if (!options.manifest.empty() && options.manifest != "-") {
        const std::string refusal = manifestRefusal(options.manifest, runs);
        if (!refusal.empty()) {
            context.fail(format(tr("%s; nothing was exported"), {refusal}), kExitUsage);
            refused = true;
        }
    }
    if (refused) return;
    // Decision: a manifest that cannot be written is found out before any file is: an export
    // without the record that was asked for is not done.
    const bool manifestFile = !options.manifest.empty() && options.manifest != "-";
    std::string error;
    if (manifestFile && !writeFileBytes(options.manifest, kManifestHeader, &error, nullptr, OutputFile::Sync::Later))
        return context.fail(format(tr("--manifest: cannot write the manifest %s; nothing was exported"), {error}));

    std::string manifest = kManifestHeader;
    BatchTally tally;
    std::size_t run = 0;
    for (std::size_t i = 0; i < oicqDirectories.size(); ++i) {
        if (skip[i]) {
            skipNote(oicqDirectories[i], context);
            continue;
        }
        ExportRun& one = *runs[run++];
        const std::string folder =
            batch ? format(tr("folder %s of %s"), {count(i + 1), count(oicqDirectories.size())}) : std::string();
        const std::string name = batch ? lastComponent(one.targetDirectory()) : std::string();
        tally.run(context, [&] { exportOne(one, oicqDirectories[i], options, name, folder, &manifest, context); });
    }
    if (!options.manifest.empty() && !writeManifest(options.manifest, manifest, !options.noSync, context))
        context.exitCode = kExitFailure;
    if (batch) {
        const std::size_t skipped = oicqDirectories.size() - tally.done - tally.failed;
        batchTotal(oicqDirectories.size(), tally, trn("%s exported", "%s exported", tally.done),
                   trn("%s had no databases", "%s had no databases", skipped), context);
    }
}

}  // namespace

void addExportCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("export", tr("Write every stream of user.db and msg.db in each OICQ_DIR as a file "
                                                "of its own into EXPORT_DIR/<last component of OICQ_DIR>."));
    auto directories = std::make_shared<std::vector<std::string>>();
    cmd->add_option("DIRS", *directories,
                    tr("the OICQ directories (folders holding user.db and msg.db), then the export directory"))
        ->option_text("OICQ_DIR... EXPORT_DIR");
    auto options = std::make_shared<ExportOptions>();
    cmd->add_option("--manifest", options->manifest,
                    tr("write FILE (\"-\": standard output): one tab-separated line per file written, with its "
                       "database, stream path, size, SHA-256 and status"))
        ->option_text("FILE");
    cmd->add_flag("--tree", options->tree,
                  tr("mirror the storages as directories: EXPORT_DIR/<name>/user.db/... and .../msg.db/..."));
    cmd->add_flag("--recover", options->recover,
                  tr("also write the streams of orphaned directory entries into EXPORT_DIR/<name>.orphans"));
    cmd->add_flag("--no-sync", options->noSync,
                  tr("do not wait for the files to reach the disk: faster, but a system crash or a drive unplugged "
                     "soon after may lose what was written"));
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, directories, options, &context] {
        if (context.reportExtras(*cmd)) return;
        if (directories->size() < 2)
            return context.usageError(
                format(tr("%s: name at least one OICQ directory and the export directory"), {"export"}));
        const std::string exportDirectory = directories->back();
        if (exportDirectory.empty())
            return context.usageError(format(tr("%s: the export directory is empty"), {"export"}));
        std::vector<std::string> oicqDirectories(directories->begin(), directories->end() - 1);
        exportDatabases(oicqDirectories, exportDirectory, *options, context);
    });
}

}  // namespace varnel::cli
