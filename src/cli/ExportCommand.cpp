// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli export: the window's "导出数据" command from a terminal.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "cli/Commands.h"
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

void exportDatabases(const std::string& oicqDirectory, const std::string& exportDirectory, Context& context) {
    if (exportDirectory.empty()) {
        context.err << kExportNoDirectoryMessage << "\n";
        context.exitCode = kExitUsage;
        return;
    }
    ExportRun run(oicqDirectory, exportDirectory);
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
    if (!report.writeError.empty()) {
        context.err << exportErrorText(report) << "\n";
        context.exitCode = kExitFailure;
        return;
    }
    context.err << exportSummary(report) << "\n";
    context.exitCode = report.complete() ? kExitOk : kExitFailure;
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
    cmd->callback([oicq, target, &context] { exportDatabases(*oicq, *target, context); });
}

}  // namespace varnel::cli
