// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli export: the window's "导出数据" command from a terminal, for one OICQ directory or many.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Messages.h"
#include "common/FileDigest.h"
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
    std::string manifest;   // empty: none; "-": standard output
    std::string checksums;  // the same for the sha256sum checksum file
    bool tree = false;
    bool recover = false;
    bool noSync = false;  // neither the files nor the manifest are brought to the disk before the end
    ImageOptions image;   // the OICQ directories lie inside this disk image or archive
};

// A written file's path as the records give it, one component a name: relative to the target
// when `name` is "" (a single OICQ directory), else relative to the export directory, starting
// with `name`, the target's last component.
std::vector<std::string> recordedPath(const ExportedFile& f, const std::string& name) {
    std::vector<std::string> file = f.file;
    if (!name.empty()) {
        // "../NAME.orphans/…" from the target is "NAME.orphans/…" from the export directory.
        if (!file.empty() && file.front() == "..")
            file.erase(file.begin());
        else
            file.insert(file.begin(), name);
    }
    return file;
}

// The manifest's lines of one run: one tab-separated line per file written. Fields hold no tab or
// line break: names are escaped as ls escapes them, and reasons have them replaced. `name` as
// recordedPath takes it.
//
// Decision: a file of a database read from a disk image or archive (inContainer) names the database
// as the image form does ("disk.dd!/OICQ/12345/user.db", controls and "\\" as \xNN as pathField
// writes a path); a plain export names it "user.db" or "msg.db". A file of a deleted database has
// the status "deleted (recovered)", and "deleted (recovered), damaged: …" or "deleted
// (recovered), failed: …" where another file's status would be "damaged: …" or "failed: …".
//
// Decision: a file of a deleted database whose clusters the file system has given to other files
// since (`overwritten`, by database name, as overwrittenText says it) is "deleted (recovered),
// damaged: 1 of 1 clusters now in use by /b.db: what was read may be another file's data", the
// file's own damage after a "; ": its bytes are not known to be the database's, and the manifest's
// statuses stay the three that verify reads.
std::string manifestLines(const ExportReport& report, const std::string& name, bool inContainer,
                          const std::map<std::string, std::string>& overwritten = {}) {
    std::string text;
    for (const ExportedFile& f : report.files) {
        const ExportedDatabase* database = nullptr;
        for (const ExportedDatabase& d : report.databases)
            if (d.name == f.database) database = &d;
        const bool deleted = database && database->deleted;
        const auto reused = deleted ? overwritten.find(f.database) : overwritten.end();
        // Records are in English whatever the reader's language.
        std::string damage = englishOf(f.damage);
        if (reused != overwritten.end() && !f.writeFailed)
            damage = englishOf(reused->second) + (damage.empty() ? "" : "; " + damage);
        std::string status = deleted ? kDeletedStatus : "ok";
        if (!damage.empty()) {
            status = (deleted ? std::string(kDeletedStatus) + ", " : std::string()) +
                     (f.writeFailed ? "failed: " : "damaged: ") + damage;
            for (char& c : status)
                if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        const std::vector<std::string> file = recordedPath(f, name);
        const std::string path = f.path.empty() ? "#" + std::to_string(f.orphanEntry) : joinEscaped(f.path);
        const std::string databaseField = inContainer && database ? pathField(database->label) : f.database;
        text += joinEscaped(file) + "\t" + databaseField + "\t" + path + "\t" + std::to_string(f.size) + "\t" +
                f.sha256 + "\t" + status + "\n";
    }
    return text;
}

// The checksum file's lines of one run, as GNU coreutils' sha256sum writes them, so that
// `sha256sum -c` checks the files from the folder the paths are relative to (`name` as
// recordedPath takes it). The path is the file's own bytes, components joined by "/"; a path
// holding a backslash, a line feed or a carriage return has them written as "\\", "\n" and "\r"
// and its line starts with "\", which is how sha256sum itself writes such a name and how -c
// reads it back. Decision: the file whose write ended the run is left out: what it holds is not
// known, and the manifest names it as failed.
std::string checksumLines(const ExportReport& report, const std::string& name) {
    std::string text;
    for (const ExportedFile& f : report.files) {
        if (f.writeFailed) continue;
        std::string path;
        for (const std::string& component : recordedPath(f, name)) path += (path.empty() ? "" : "/") + component;
        std::string escaped;
        for (char c : path) {
            if (c == '\\')
                escaped += "\\\\";
            else if (c == '\n')
                escaped += "\\n";
            else if (c == '\r')
                escaped += "\\r";
            else
                escaped += c;
        }
        if (escaped.size() != path.size()) text += '\\';
        text += f.sha256 + "  " + escaped + "\n";
    }
    return text;
}

// The files an export writes about what it wrote: the manifest, the checksum file, and the
// record of the run beside each of them.
enum class Record { Manifest, Checksums, Run };

std::string cannotWriteRecord(Record record, const std::string& error) {
    switch (record) {
        case Record::Manifest:
            return format(tr("--manifest: cannot write the manifest %s"), {error});
        case Record::Checksums:
            return format(tr("--checksums: cannot write the checksum file %s"), {error});
        case Record::Run:
            break;
    }
    return format(tr("cannot write the record of the run %s"), {error});
}

// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ": a time in UTC, to the nanosecond, as ISO 8601 writes it.
std::string utcTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    const time_t whole = static_cast<time_t>(seconds);
    struct tm t {};
    if (!::gmtime_r(&whole, &t)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%09uZ", static_cast<long long>(t.tm_year) + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, nanoseconds);
    return buf;
}

std::string utcNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return utcTime(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

// The record of the run beside a manifest or checksum file: what read what, and when. Text that
// is not UTF-8 (a path of other bytes) has those bytes replaced.
struct RunRecord {
    std::string started;
    std::string filesRelativeTo;  // the folder the manifest's and the checksum file's paths start from
    struct Folder {
        std::string oicqDirectory;  // as given; in the image form inside a disk image or archive
        std::string target;         // where its files went
        std::vector<FileDigest> databases;
        // In place of databases, the databases read inside a disk image or archive.
        std::vector<DatabasesInContainer::Record> inner;
    };
    std::vector<Folder> folders;

    std::string json(const std::vector<std::string>& arguments) const {
        nlohmann::ordered_json doc;
        doc["program"] = "varnel-cli";
        doc["version"] = VARNEL_VERSION;
        std::vector<std::string> commandLine{"varnel-cli"};
        commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
        doc["command_line"] = commandLine;
        doc["started"] = started;
        doc["ended"] = utcNow();
        doc["files_relative_to"] = filesRelativeTo;
        doc["databases"] = nlohmann::ordered_json::array();
        for (const Folder& folder : folders) {
            for (const DatabasesInContainer::Record& d : folder.inner) doc["databases"].push_back(inner(folder, d));
            for (const FileDigest& d : folder.databases) {
                nlohmann::ordered_json one;
                one["oicq_directory"] = folder.oicqDirectory;
                one["export_directory"] = folder.target;
                one["path"] = d.path;
                one["size"] = d.size;
                one["modified"] = utcTime(d.modifiedSeconds, d.modifiedNanoseconds);
                one["sha256"] = d.sha256.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.sha256);
                one["error"] =
                    d.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(englishOf(d.error));
                doc["databases"].push_back(std::move(one));
            }
        }
        return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }

    // A database read inside a container: the keys of a plain database (its path in the image
    // form, the size and SHA-256 of the file's bytes), then where it lies and how to read it again
    // with standard tools.
    static nlohmann::ordered_json inner(const Folder& folder, const DatabasesInContainer::Record& d) {
        auto orNull = [](const std::string& text) {
            return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
        };
        const bool archive = d.kind == "archive";
        nlohmann::ordered_json one;
        one["oicq_directory"] = folder.oicqDirectory;
        one["export_directory"] = folder.target;
        one["path"] = d.digest.path;
        one["size"] = d.digest.size;
        one["modified"] = d.hasModified
                              ? nlohmann::ordered_json(utcTime(d.digest.modifiedSeconds, d.digest.modifiedNanoseconds))
                              : nlohmann::ordered_json(nullptr);
        one["sha256"] = orNull(d.digest.sha256);
        one["error"] = orNull(englishOf(d.digest.error));
        one["container"] = d.container;
        one["container_kind"] = orNull(d.kind);
        one["partition"] =
            d.found.partition > 0 ? nlohmann::ordered_json(d.found.partition) : nlohmann::ordered_json(nullptr);
        one["offset_sectors"] =
            archive || d.kind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.startSector);
        one["inode"] =
            archive || d.kind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.found.inode);
        one["member"] = archive ? nlohmann::ordered_json(d.found.member) : nlohmann::ordered_json(nullptr);
        one["deleted"] = d.digest.error.empty() || !d.check.empty() ? nlohmann::ordered_json(!d.found.allocated)
                                                                    : nlohmann::ordered_json(nullptr);
        const std::string overwritten = d.check.empty() ? std::string() : overwrittenText(d.found);
        one["overwritten"] = orNull(englishOf(overwritten));
        one["check"] = orNull(d.check);
        // What a reader of the record should know of how the database was read: earlier copies of
        // the member, holes read as zeros, why no command is given.
        nlohmann::ordered_json notes = nlohmann::ordered_json::array();
        for (const std::string& note : d.found.notes) notes.push_back(englishOf(note));
        if (!d.noCheck.empty()) notes.push_back(englishOf(d.noCheck));
        one["notes"] = notes;
        return one;
    }
};

// The run record's file beside a manifest or checksum file.
std::string runRecordPath(const std::string& record) { return record + ".provenance.json"; }

// Writes the manifest or the checksum file where asked, synced as the export's files are (or not at all with
// --no-sync); false (with the message given) when it cannot be written.
bool writeRecord(Record record, const std::string& where, const std::string& text, bool sync, Context& context) {
    if (where == "-") {
        context.out << text;
        return context.checkOutput();
    }
    std::string error;
    if (writeFileBytes(where, text, &error, nullptr, sync ? OutputFile::Sync::Now : OutputFile::Sync::Later))
        return true;
    context.fail(cannotWriteRecord(record, error));
    return false;
}

std::string count(std::uint64_t n) { return std::to_string(n); }

// The streams saved under another name than their own, "DATABASE PATH -> FILE" a line (FILE
// relative to the target, both escaped as ls escapes names), the first few of them and then how
// many more there are and where to find them.
void renamedLines(const ExportReport& report, const std::string& oicqDirectory, bool manifest, Context& context) {
    for (const ExportReport::Renamed& r : report.renamedFiles)
        context.note(oicqDirectory + ": " + r.database + " " + joinEscaped(r.path) + " -> " + joinEscaped(r.file));
    if (report.renamedStreams <= report.renamedFiles.size()) return;
    const std::uint64_t more = report.renamedStreams - report.renamedFiles.size();
    context.note(manifest ? format(tr("%s: and %s more: see the manifest"), {oicqDirectory, count(more)})
                          : format(tr("%s: and %s more: --manifest lists every file with its stream"),
                                   {oicqDirectory, count(more)}));
}

// The problems of one run one a line, then its closing line (`manifest`: whether one is written).
// `overwritten`: the deleted databases whose clusters are in use by other files, as manifestLines
// takes them.
void closingLines(const ExportReport& report, const std::string& oicqDirectory, bool manifest, Context& context,
                  const std::map<std::string, std::string>& overwritten = {}) {
    for (const std::string& problem : report.problems) context.fail(problem);
    bool reused = false;
    for (const ExportedDatabase& database : report.databases) {
        if (!database.deleted) continue;
        const auto it = overwritten.find(database.name);
        if (it == overwritten.end()) {
            context.note(format(tr("%s: deleted (recovered)"), {database.label}));
            continue;
        }
        context.fail(format(tr("%s: deleted, %s"), {database.label, it->second}));
        reused = true;
    }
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
    renamedLines(report, oicqDirectory, manifest, context);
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
    if (reused)
        return context.fail(format(trn("%s: exported %s stream into %s, but a deleted database above may be another "
                                       "file's data",
                                       "%s: exported %s streams into %s, but a deleted database above may be another "
                                       "file's data",
                                       report.streamsWritten),
                                   {oicqDirectory, count(report.streamsWritten), target}));
    context.note(format(trn("%s: exported %s stream into %s", "%s: exported %s streams into %s", report.streamsWritten),
                        {oicqDirectory, count(report.streamsWritten), target}));
}

// Runs read on a thread of its own; where no thread is to be had (a process limit), the same read
// runs when its result is asked for, after the export.
template <typename Read>
auto alongside(Read read) -> std::future<decltype(read())> {
    try {
        return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, read);
    }
}

// One OICQ directory: its problems one a line, then its closing line. The manifest's lines of what
// was written are added to *manifest, the checksum lines to *checksums (with `name` as
// recordedPath takes it), the databases read to *record (null: no record of the run is written);
// `folder` is "folder N of M" in a batch, for the progress line. `inner`: the run's databases lie
// in a disk image or archive.
void exportOne(ExportRun& run, const std::string& oicqDirectory, const ExportOptions& options, const std::string& name,
               const std::string& folder, std::string* manifest, std::string* checksums, RunRecord* record,
               DatabasesInContainer* inner, Context& context) {
    run.layout = options.tree ? ExportRun::Layout::Tree : ExportRun::Layout::Flat;
    run.hashFiles = !options.manifest.empty() || !options.checksums.empty();
    run.listFiles = run.hashFiles;
    run.recoverOrphans = options.recover;
    run.syncAtEnd = !options.noSync;
    if (!run.hasUserDb()) {
        // The window ends silently here; a terminal user is told why nothing happened.
        return context.fail(format(tr("%s: no such database, nothing exported"), {run.userDbPath()}));
    }
    if (inner) {
        inner->load();
        for (const std::string& note : inner->notes()) context.note(note);
    }
    std::unique_ptr<TerminalProgress> progress;
    if (context.terminals.err && !context.quiet) {
        progress = std::make_unique<TerminalProgress>(context.err, context.terminals.dumb, folder);
        run.onProgress = [&progress](const ExportProgress& p) { progress->update(p); };
    }
    // Decision: the databases are read whole for the record on a thread of their own while the
    // export reads them, so that the record costs the run no more than one more sequential read
    // of each (on a second core, the hashing hides behind the copying). Both read from the same
    // page cache, and the export only reads. No record (records only to standard output): no read.
    // Inside a container the same bytes the export reads are hashed (each file was opened once).
    std::future<std::vector<FileDigest>> digests;
    std::future<std::vector<DatabasesInContainer::Record>> innerDigests;
    if (record && inner) {
        inner->load();
        innerDigests = alongside([inner] { return inner->records(); });
    } else if (record) {
        digests = alongside([userDb = run.userDbPath(), msgDb = run.msgDbPath()] {
            std::vector<FileDigest> read{digestFile(userDb)};
            if (FileExists(msgDb)) read.push_back(digestFile(msgDb));
            return read;
        });
    }
    // The digests are joined before anything leaves this function, also when the export throws:
    // the future of std::async waits for its thread when it is destroyed.
    ExportReport report = run.run();
    progress.reset();
    if (record && inner)
        record->folders.push_back({oicqDirectory, run.targetDirectory(), {}, innerDigests.get()});
    else if (record)
        record->folders.push_back({oicqDirectory, run.targetDirectory(), digests.get(), {}});
    // Refused before anything was written: nothing for the manifest either.
    if (report.inputRefused) return context.fail(report.writeError, kExitUsage);
    // The manifest lists what was written also when the run ended early.
    std::map<std::string, std::string> overwritten;
    for (const char* database : {"user.db", "msg.db"}) {
        if (!inner) break;
        const std::string text = inner->overwritten(database);
        if (!text.empty()) overwritten[database] = text;
        const std::string damage = inner->damage(database);
        if (!damage.empty()) context.fail(inner->label(database) + ": " + damage);
    }
    if (!options.manifest.empty()) *manifest += manifestLines(report, name, inner != nullptr, overwritten);
    if (!options.checksums.empty()) *checksums += checksumLines(report, name);
    closingLines(report, oicqDirectory, !options.manifest.empty(), context, overwritten);
}

std::string comparable(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// Why the manifest or the checksum file may not go where asked: it would be, or lie in, what the
// command reads, or lie in a folder the export writes. Empty when it may.
std::string recordRefusal(const std::string& manifest, const std::vector<std::unique_ptr<ExportRun>>& runs) {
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
                     const ExportOptions& options, Inputs* image, Context& context) {
    // Decision: an image or archive that cannot be opened ends the command before anything is
    // made, as a folder without user.db does: no export directory, manifest or record of a run
    // that read nothing.
    if (image) {
        std::string error;
        if (!image->container(&error)) return context.fail(format(tr("%s; nothing was exported"), {error}));
    }
    // Decision: inside a disk image or archive no folder is passed over: each one named is
    // exported, or said to hold no user.db.
    const std::vector<bool> skip =
        image ? std::vector<bool>(oicqDirectories.size(), false) : foldersToSkip(oicqDirectories);
    const bool batch = oicqDirectories.size() > 1;
    std::vector<std::unique_ptr<ExportRun>> runs;
    std::vector<std::shared_ptr<DatabasesInContainer>> inner;
    for (std::size_t i = 0; i < oicqDirectories.size(); ++i) {
        if (skip[i]) continue;
        if (image) {
            inner.push_back(std::make_shared<DatabasesInContainer>(*image, oicqDirectories[i]));
            runs.push_back(
                std::make_unique<ExportRun>(inner.back(), innerExportTarget(oicqDirectories[i], exportDirectory)));
        } else {
            runs.push_back(std::make_unique<ExportRun>(oicqDirectories[i], exportDirectory));
        }
    }
    makeTargetsDistinct(runs);
    // An archive is read once for the databases of every folder named.
    if (image) {
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < oicqDirectories.size(); ++i)
            for (const char* name : {"user.db", "msg.db"})
                expected.push_back(oicqDirectories[i] +
                                   (oicqDirectories[i].empty() || oicqDirectories[i].back() != '/' ? "/" : "") + name);
        image->expect(expected);
    }
    // Every OICQ directory of the command is an input of every run: no run may write over
    // another's databases. Each run, and the manifest, is checked before any run writes. Inside
    // a disk image or archive, the image is the input.
    ProtectedInputs inputs;
    if (image)
        image->protect(inputs);
    else
        for (const std::string& directory : oicqDirectories) protectOicqDirectory(inputs, directory);
    bool refused = false;
    // An export directory that is a file the run reads (a piece of an image in pieces, which the
    // targets below it do not reach by name) is refused as the input it is. A folder is left to
    // the targets' own check, which names the target.
    struct stat exportDirectoryStatus {};
    const bool exportDirectoryIsFile =
        ::stat(exportDirectory.c_str(), &exportDirectoryStatus) == 0 && !S_ISDIR(exportDirectoryStatus.st_mode);
    const std::string exportDirectoryRefusal = exportDirectoryIsFile ? inputReachedBy(exportDirectory) : std::string();
    if (!exportDirectoryRefusal.empty()) {
        context.fail(format(tr("%s; nothing was exported"), {exportDirectoryRefusal}), kExitUsage);
        refused = true;
    }
    for (const auto& run : runs) {
        run->recoverOrphans = options.recover;
        const std::string refusal = exportDirectoryRefusal.empty() ? run->inputConflict() : std::string();
        if (!refusal.empty()) {
            context.fail(format(tr("%s; nothing was exported"), {refusal}), kExitUsage);
            refused = true;
        }
    }
    // Decision: the record of the run (the databases read, the command, the times) goes into a
    // file of its own beside each manifest or checksum file, so that both keep their formats.
    std::vector<std::pair<Record, std::string>> records = {{Record::Manifest, options.manifest},
                                                           {Record::Checksums, options.checksums}};
    for (const std::string& path : {options.manifest, options.checksums})
        if (!path.empty() && path != "-") records.emplace_back(Record::Run, runRecordPath(path));
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j = i + 1; j < records.size(); ++j)
            if (!records[i].second.empty() && records[i].second != "-" && !records[j].second.empty() &&
                records[j].second != "-" && liesIn(records[j].second, records[i].second))
                return context.usageError(format(tr("%s: two records of the export would be the one file %s"),
                                                 {"export", records[j].second}));
    std::set<std::string> refusedRecords;
    for (const auto& [record, path] : records) {
        if (path.empty() || path == "-") continue;
        // The record of the run beside a refused file is not refused a second time.
        if (record == Record::Run && refusedRecords.count(path.substr(0, path.size() - runRecordPath("").size())))
            continue;
        const std::string refusal = recordRefusal(path, runs);
        if (!refusal.empty()) {
            refusedRecords.insert(path);
            context.fail(format(tr("%s; nothing was exported"), {refusal}), kExitUsage);
            refused = true;
        }
    }
    if (refused) return;
    // Decision: a record that cannot be written is found out before any file is: an export
    // without the record that was asked for is not done. The checksum file starts empty.
    for (const auto& [record, path] : records) {
        if (path.empty() || path == "-") continue;
        std::string error;
        if (writeFileBytes(path, record == Record::Manifest ? manifestHeader() : "", &error, nullptr,
                           OutputFile::Sync::Later))
            continue;
        return context.fail(format(tr("%s; nothing was exported"), {cannotWriteRecord(record, error)}));
    }
    RunRecord runRecord;
    runRecord.started = utcNow();
    runRecord.filesRelativeTo = batch || runs.empty() ? exportDirectory : runs.front()->targetDirectory();
    const bool writesRunRecord =
        std::any_of(records.begin(), records.end(), [](const auto& r) { return r.first == Record::Run; });

    std::string manifest = manifestHeader();
    std::string checksums;
    BatchTally tally;
    if (image) image->reportImageProblems(context);
    std::size_t run = 0;
    for (std::size_t i = 0; i < oicqDirectories.size(); ++i) {
        if (skip[i]) {
            skipNote(oicqDirectories[i], context);
            continue;
        }
        DatabasesInContainer* databases = image ? inner[run].get() : nullptr;
        ExportRun& one = *runs[run++];
        const std::string folder =
            batch ? format(tr("folder %s of %s"), {count(i + 1), count(oicqDirectories.size())}) : std::string();
        const std::string name = batch ? lastComponent(one.targetDirectory()) : std::string();
        const std::string shown = image ? image->label(oicqDirectories[i]) : oicqDirectories[i];
        tally.run(context, [&] {
            exportOne(one, shown, options, name, folder, &manifest, &checksums, writesRunRecord ? &runRecord : nullptr,
                      databases, context);
        });
    }
    if (!options.manifest.empty() &&
        !writeRecord(Record::Manifest, options.manifest, manifest, !options.noSync, context))
        context.exitCode = kExitFailure;
    if (!options.checksums.empty() &&
        !writeRecord(Record::Checksums, options.checksums, checksums, !options.noSync, context))
        context.exitCode = kExitFailure;
    const std::string runText = runRecord.json(context.arguments);
    for (const auto& [record, path] : records)
        if (record == Record::Run && !writeRecord(record, path, runText, !options.noSync, context))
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
    cmd->add_option("--checksums", options->checksums,
                    tr("write FILE (\"-\": standard output): the SHA-256 of every file written, in the format of "
                       "sha256sum, with paths relative to EXPORT_DIR/<name> (with several OICQ directories, to "
                       "EXPORT_DIR)"))
        ->option_text("FILE");
    cmd->add_flag("--tree", options->tree,
                  tr("mirror the storages as directories: EXPORT_DIR/<name>/user.db/... and .../msg.db/..."));
    cmd->add_flag("--recover", options->recover,
                  tr("also write the streams of orphaned directory entries into EXPORT_DIR/<name>.orphans"));
    cmd->add_flag("--no-sync", options->noSync,
                  tr("do not wait for the files to reach the disk: faster, but a system crash or a drive unplugged "
                     "soon after may lose what was written"));
    addImageOptions(*cmd, options->image, false);
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, directories, options, &context] {
        if (context.reportExtras(*cmd)) return;
        if (directories->size() < 2)
            return context.usageError(
                format(tr("%s: name at least one OICQ directory and the export directory"), {"export"}));
        const std::string exportDirectory = directories->back();
        if (exportDirectory.empty())
            return context.usageError(format(tr("%s: the export directory is empty"), {"export"}));
        if (options->manifest == "-" && options->checksums == "-")
            return context.usageError(
                format(tr("%s: --manifest and --checksums cannot both go to standard output"), {"export"}));
        if (!options->manifest.empty() && !options->checksums.empty() && options->manifest != "-" &&
            liesIn(options->checksums, options->manifest))
            return context.usageError(
                format(tr("%s: --manifest and --checksums name the same file %s"), {"export", options->checksums}));
        std::vector<std::string> oicqDirectories(directories->begin(), directories->end() - 1);
        // --partition without --image is a usage error.
        Inputs inputs(options->image);
        if (!inputs.settle(oicqDirectories, context)) return;
        exportDatabases(oicqDirectories, exportDirectory, *options, options->image.image.empty() ? nullptr : &inputs,
                        context);
    });
}

}  // namespace varnel::cli
