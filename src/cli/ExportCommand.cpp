// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli export: the window's "导出数据" command from a terminal.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "common/FileWrite.h"
#include "export/ExportSummary.h"

namespace varnel::cli {
namespace {

// Progress on one terminal line, at most a few times a second.
class TerminalProgress {
public:
    explicit TerminalProgress(std::ostream& err) : err_(err) {}
    ~TerminalProgress() {
        if (shown_) err_ << "\r\033[K" << std::flush;
    }
    void update(const ExportProgress& p) {
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        err_ << "\r\033[K导出中：" << p.streamsDone << " / " << p.streamsTotal << " 个数据流，" << mib(p.bytesDone)
             << " / " << mib(p.bytesTotal) << " MB" << std::flush;
    }

private:
    static std::uint64_t mib(std::uint64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; }
    std::ostream& err_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// What the export options ask for.
struct ExportOptions {
    std::string manifest;  // empty: none; "-": standard output
    bool tree = false;
    bool recover = false;
};

std::string joinEscaped(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : "/") + escapeName(name);
    return out;
}

// The manifest: a header, then one tab-separated line per file written. Fields hold no tab or
// line break: names are escaped as ls escapes them, and reasons have them replaced.
std::string manifestText(const ExportReport& report) {
    std::string text = "file\tdatabase\tpath\tsize\tsha256\tstatus\n";
    for (const ExportedFile& f : report.files) {
        std::string status = "ok";
        if (!f.damage.empty()) {
            status = (f.writeFailed ? "failed: " : "damaged: ") + f.damage;
            for (char& c : status)
                if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        const std::string path = f.path.empty() ? "#" + std::to_string(f.orphanEntry) : joinEscaped(f.path);
        text += joinEscaped(f.file) + "\t" + f.database + "\t" + path + "\t" + std::to_string(f.size) + "\t" +
                f.sha256 + "\t" + status + "\n";
    }
    return text;
}

// Writes the manifest where asked; false (with the message given) when it cannot be written.
bool writeManifest(const std::string& where, const ExportReport& report, Context& context) {
    const std::string text = manifestText(report);
    if (where == "-") {
        context.out << text << std::flush;
        if (context.out) return true;
        context.err << "varnel-cli: cannot write to standard output\n";
        return false;
    }
    std::string error;
    if (writeFileBytes(where, text, &error)) return true;
    context.err << "varnel-cli: " << error << "\n";
    return false;
}

void exportDatabases(const std::string& oicqDirectory, const std::string& exportDirectory, const ExportOptions& options,
                     Context& context) {
    if (exportDirectory.empty()) {
        context.err << kExportNoDirectoryMessage << "\n";
        context.exitCode = kExitUsage;
        return;
    }
    ExportRun run(oicqDirectory, exportDirectory);
    run.layout = options.tree ? ExportRun::Layout::Tree : ExportRun::Layout::Flat;
    run.hashFiles = !options.manifest.empty();
    run.recoverOrphans = options.recover;
    if (!run.hasUserDb()) {
        // The window ends silently here; a terminal user is told why nothing happened.
        context.err << "varnel-cli: " << run.userDbPath() << ": 没有这个数据库，未导出任何数据。\n";
        context.exitCode = kExitFailure;
        return;
    }
    std::unique_ptr<TerminalProgress> progress;
    if (&context.err == &std::cerr && ::isatty(STDERR_FILENO)) {
        progress = std::make_unique<TerminalProgress>(context.err);
        run.onProgress = [&progress](const ExportProgress& p) { progress->update(p); };
    }
    ExportReport report = run.run();
    progress.reset();
    // The manifest lists what was written also when the run ended early.
    const bool manifestWritten = options.manifest.empty() || writeManifest(options.manifest, report, context);
    if (!report.writeError.empty()) {
        context.err << exportErrorText(report) << "\n";
        context.exitCode = kExitFailure;
        return;
    }
    context.err << exportSummary(report) << "\n";
    context.exitCode = report.complete() && manifestWritten ? kExitOk : kExitFailure;
}

}  // namespace

void addExportCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("export",
                                   "Write every stream of user.db and msg.db in OICQ_DIR as a file of its own into "
                                   "EXPORT_DIR/<last component of OICQ_DIR>.");
    auto oicq = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    cmd->add_option("OICQ_DIR", *oicq, "the OICQ directory (the folder holding user.db and msg.db)")->required();
    cmd->add_option("EXPORT_DIR", *target, "the export directory")->required();
    auto options = std::make_shared<ExportOptions>();
    cmd->add_option("--manifest", options->manifest,
                    "write FILE (\"-\": standard output): one tab-separated line per file written, with its "
                    "database, stream path, size, SHA-256 and status")
        ->option_text("FILE");
    cmd->add_flag("--tree", options->tree,
                  "mirror the storages as directories: EXPORT_DIR/<name>/user.db/... and .../msg.db/...");
    cmd->add_flag("--recover", options->recover,
                  "also write the streams of orphaned directory entries into EXPORT_DIR/<name>.orphans");
    cmd->callback([oicq, target, options, &context] { exportDatabases(*oicq, *target, *options, context); });
}

}  // namespace varnel::cli
