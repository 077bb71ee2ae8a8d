// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli scan: the OICQ user folders in disk images, evidence files, archives and ordinary folders.
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Messages.h"
#include "source/Container.h"
#include "source/Scan.h"

namespace varnel::cli {
namespace {

// What one source gave. kind stays empty when the path is not a folder and no container opens from
// it. whole is true only when the walk reached its end and, for a container, the container
// reported no problems. problems holds the container's own problems first, then any error of
// opening or walking.
struct Scanned {
    std::string kind;  // "folder", "disk image", "archive"
    bool whole = false;
    std::vector<std::string> problems;
    std::vector<source::UserFolder> folders;
};

// Names met so far, on one line of a terminal that is rewritten; nothing elsewhere.
class Progress {
public:
    // Whether anything is shown is settled once: only when standard error is a terminal and
    // --quiet was not given.
    Progress(Context& context, std::string source)
        : context_(context), source_(std::move(source)), shown_(context.terminals.err && !context.quiet) {}
    // Called with the running count of names read. "\r" goes back to the start of the line and
    // "\033[K" clears what is left of it, so a shorter text leaves no tail of the longer one
    // before it. drawn_ records that a line is now on screen.
    void operator()(std::uint64_t names) {
        if (!shown_) return;
        const std::string text = format(tr("%s: %s names read"), {source_, std::to_string(names)});
        // A terminal without cursor control gets no progress: whole lines would flood it.
        if (context_.terminals.dumb) return;
        context_.err << "\r" << text << "\033[K" << std::flush;
        drawn_ = true;
    }
    // Clears the line only if one was drawn, so that the next message starts on a clean line.
    // Because progress is a local of scanOne, this runs as scanOne returns, before scan reports
    // anything.
    ~Progress() {
        if (drawn_) context_.err << "\r\033[K" << std::flush;
    }

private:
    Context& context_;
    std::string source_;
    bool shown_;
    bool drawn_ = false;
};

// stat picks the kind of source: a directory is walked as a folder. Anything else, including a
// path stat cannot read, goes to openContainer. If that fails too, kind stays empty, whole stays
// false, and its error ends up in problems.
Scanned scanOne(const std::string& path, const source::UnpackLimits& limits, std::optional<std::uint64_t> offset,
                Context& context) {
    Scanned result;
    source::UserFolderGatherer gatherer;
    auto visit = [&gatherer](const source::InnerFile& file) { gatherer.add(file); };
    std::string error;
    struct stat st {};
    Progress progress(context, path);
    auto tick = [&progress](std::uint64_t names) { progress(names); };
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        result.kind = "folder";
        result.whole = source::walkFolder(path, visit, tick, &error);
        result.folders = gatherer.folders();
    } else if (auto container = source::openContainer(path, &error, limits, offset)) {
        result.kind = container->kind();
        result.problems = container->problems();
        // A container that walks to the end but has problems is still not whole. For example, an
        // image with a missing piece gives complete false in the JSON.
        result.whole = container->walk(visit, tick, &error) && result.problems.empty();
        result.folders = gatherer.folders();
        // Decision: a deleted database is opened by its inode to ask the file system whether its
        // clusters are in use by other files now; a database that cannot be opened stays "deleted".
        for (source::UserFolder& folder : result.folders)
            for (source::FoundDatabase& d : folder.databases) {
                // Only deleted databases with a known inode are asked about; an inode of 0 means
                // there is none to open.
                if (d.allocated || d.inode == 0) continue;
                source::InnerFile found;
                std::string ignored;
                // A folder partition of 0 or less is passed as -1. The open's error is dropped: on
                // failure d.reuse keeps what it had, so the status stays "deleted".
                if (container->openFile({folder.partition > 0 ? folder.partition : -1, {}, true, d.inode}, &found,
                                        &ignored))
                    d.reuse = found.reuse;
            }
    }
    // The open or walk error comes last, after the container's own problems.
    if (!error.empty()) result.problems.push_back(error);
    return result;
}

// "allocated", "deleted", or "deleted-overwritten": a deleted database some of whose clusters the
// file system has given to other files since.
const char* databaseStatus(const source::FoundDatabase& d) {
    // allocated wins whatever reuse says. A deleted database with reuse.inUse of 1 gives
    // "deleted-overwritten", and with 0 it gives "deleted".
    return d.allocated ? "allocated" : d.reuse.inUse > 0 ? "deleted-overwritten" : "deleted";
}

// Reasons as every record gives them: in English.
std::vector<std::string> englishTexts(const std::vector<std::string>& texts) {
    std::vector<std::string> english;
    for (const std::string& text : texts) english.push_back(englishOf(text));
    return english;
}

// One tab-separated field: the name through pathField, then the size and the status, for instance
// "user.db 4096 deleted #57". The "#inode" part is added only when the inode is not 0.
std::string databaseField(const source::FoundDatabase& d) {
    std::string field = pathField(d.name) + " " + std::to_string(d.size) + " " + databaseStatus(d);
    if (d.inode != 0) field += " #" + std::to_string(d.inode);
    return field;
}

// Sources are scanned one after another. The "none found" note comes only when a source had no
// problems, so a source that failed is not also told it held nothing. A folder's partition prints
// as "-" when it is 0 or less.
void scan(const std::vector<std::string>& sources, bool json, const source::UnpackLimits& limits,
          std::optional<std::uint64_t> offset, Context& context) {
    for (const std::string& path : sources) {
        const Scanned result = scanOne(path, limits, offset, context);
        for (const std::string& problem : result.problems) context.fail(problem);
        if (result.problems.empty() && result.folders.empty())
            context.note(format(tr("%s: no OICQ user folder (one holding user.db or friends.v30) found"), {path}));
        if (json) {
            nlohmann::ordered_json folders = nlohmann::ordered_json::array();
            for (const source::UserFolder& f : result.folders) {
                nlohmann::ordered_json databases = nlohmann::ordered_json::array();
                for (const source::FoundDatabase& d : f.databases) {
                    nlohmann::ordered_json entry{{"name", d.name}, {"size", d.size}, {"status", databaseStatus(d)}};
                    // An inode of 0 goes out as null, not as 0.
                    entry["inode"] = d.inode != 0 ? nlohmann::ordered_json(d.inode) : nlohmann::ordered_json(nullptr);
                    // An empty reuse text goes out as null in "overwritten".
                    const std::string reuse = englishOf(source::reuseText(d.reuse));
                    entry["overwritten"] =
                        reuse.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reuse);
                    databases.push_back(entry);
                }
                folders.push_back({{"partition", f.partition}, {"path", f.path}, {"databases", databases}});
            }
            // Each source's document on its own line as that source is done (JSON Lines).
            const nlohmann::ordered_json document{
                {"source", path},
                {"kind", result.kind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.kind)},
                {"complete", result.whole},
                {"problems", englishTexts(result.problems)},
                {"folders", folders}};
            // The replace handler turns bytes that are not UTF-8 in names or paths into U+FFFD,
            // where the default handler would throw.
            context.out << document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
            // Once standard output fails, the sources still waiting are not scanned.
            if (!context.checkOutput()) return;
            continue;
        }
        for (const source::UserFolder& f : result.folders) {
            context.out << pathField(path) << "\t" << (f.partition > 0 ? std::to_string(f.partition) : "-") << "\t"
                        << pathField(f.path);
            for (const source::FoundDatabase& d : f.databases) context.out << "\t" << databaseField(d);
            context.out << "\n";
        }
        if (!context.checkOutput()) return;
    }
    context.checkOutput();
}

}  // namespace

void addScanCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand(
        "scan", tr("Find every OICQ user folder (one holding user.db or friends.v30), allocated or deleted, in disk "
                   "images, evidence files, archives and ordinary folders, reading names and sizes only."));
    // The options live in shared_ptrs that the callback captures, because CLI11 fills them and
    // runs the callback after this function has returned.
    auto sources = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("SOURCE", *sources, tr("disk images, evidence files, archives or folders"));
    cmd->add_flag("--json", *json, tr("write what was found in each source as one JSON document"));
    auto unpack = std::make_shared<UnpackOptions>();
    addUnpackOptions(*cmd, *unpack);
    auto offset = std::make_shared<std::uint64_t>(0);
    CLI::Option* offsetOption = cmd->add_option(
        "--offset", *offset,
        tr("read each disk image's file system that starts at this 512-byte sector (as fls -o), whatever its "
           "partition table"));
    addQuietFlag(*cmd, context);
    // The order of checks: stray arguments first, then an empty source list, then the unpack
    // limits, and only then the scan.
    cmd->callback([cmd, sources, json, unpack, offset, offsetOption, &context] {
        if (context.reportExtras(*cmd)) return;
        if (sources->empty()) return context.usageError(format(tr("%s: name at least one source"), {"scan"}));
        source::UnpackLimits limits;
        if (!unpackLimits(*unpack, &limits, context)) return;
        // The offset is passed only when --offset was given, so an explicit --offset 0 is kept
        // apart from leaving it out.
        scan(*sources, *json, limits, offsetOption->count() > 0 ? std::optional<std::uint64_t>(*offset) : std::nullopt,
             context);
    });
}

}  // namespace varnel::cli
