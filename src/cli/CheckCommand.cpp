// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli check: the integrity report of compound files, one tab-separated line per finding.
//
// The line format is stable (scripts read it); each line is KIND, DATABASE, then KIND's fields:
//   file     DB  STATUS                                   damage to the file's own structures
//   note     DB  TEXT                                     an inconsistency that hides no data
//   storage  DB  PATH  STATUS                             a storage reached from the root
//   stream   DB  PATH  SIZE  READABLE  STATUS             a stream reached from the root
//   unknown  DB  PATH  #ENTRY  TYPE  SIZE  READABLE  STATUS   an element of no known type: damage
//   orphan   DB  #ENTRY  TYPE  NAME  SIZE  READABLE  STATUS   an entry the root does not reach
//   shared   DB  UNIT  FIRST  COUNT  USER  USER           sectors that two users share
//   unused   DB  UNIT  FIRST  COUNT                       allocated sectors that no chain uses
//   summary  DB  STATE  storages=N streams=N damaged=N orphans=N shared=N unused=N
// STATUS is "ok" or "damaged: REASON"; PATH and NAME are written as `ls` writes them; UNIT is
// "sector" or "mini-sector"; a USER is "/PATH" (a stream), "#ENTRY" (an orphan) or one of the
// file's structures: FAT, DIFAT, directory, mini-FAT, mini-stream. STATE is "clean", "orphans"
// (nothing damaged, but orphans found), "damaged" or "unreadable".
//
// With --json each database is one document with the same findings (the man page names its fields).
#include <algorithm>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Json.h"
#include "common/Catalogue.h"
#include "storage/CompoundFile.h"
#include "storage/Integrity.h"
#include "storage/SectorOwners.h"

namespace varnel::cli {

namespace {

// A reason as a field: no tab or line break can end it early.
std::string oneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string statusField(const std::string& problem) {
    return problem.empty() ? "ok" : "damaged: " + oneField(englishOf(problem));
}

struct Counts {
    std::uint64_t storages = 0, streams = 0, damaged = 0, shared = 0, unused = 0;
};

Counts countOf(const cfb::IntegrityReport& report) {
    Counts n;
    n.damaged = report.fileProblems.size();
    for (const cfb::ElementCheck& e : report.elements) {
        if (!e.problem.empty()) ++n.damaged;
        if (e.type == cfb::kTypeStorage) ++n.storages;
        if (e.type == cfb::kTypeStream) ++n.streams;
    }
    for (const cfb::SharedSectors& s : report.shared) n.shared += s.count;
    for (const cfb::UnusedSectors& u : report.unused) n.unused += u.count;
    return n;
}

const char* stateOf(const cfb::IntegrityReport& report) {
    return report.damaged() ? "damaged" : !report.orphans.empty() ? "orphans" : "clean";
}

void writeLines(const std::string& dbField, const cfb::CompoundFile& file, const cfb::IntegrityReport& report,
                std::ostream& out) {
    for (const std::string& problem : report.fileProblems)
        out << "file\t" << dbField << "\t" << statusField(problem) << "\n";
    // Writers leave these in sound files (a header that counts a table sector the chain does not
    // hold); listed, but they leave the exit code alone.
    for (const std::string& note : file.notes()) out << "note\t" << dbField << "\t" << oneField(note) << "\n";
    for (const cfb::ElementCheck& e : report.elements) {
        if (e.type == cfb::kTypeStorage) {
            out << "storage\t" << dbField << "\t" << e.path << "\t" << statusField(e.problem) << "\n";
        } else if (e.type != cfb::kTypeStream) {
            out << "unknown\t" << dbField << "\t" << e.path << "\t#" << e.entry << "\t" << unsigned{e.type} << "\t"
                << e.size << "\t" << e.readable << "\t" << statusField(e.problem) << "\n";
        } else {
            out << "stream\t" << dbField << "\t" << e.path << "\t" << e.size << "\t" << e.readable << "\t"
                << statusField(e.problem) << "\n";
        }
    }
    for (const cfb::ElementCheck& e : report.orphans) {
        out << "orphan\t" << dbField << "\t#" << e.entry << "\t";
        if (e.type == cfb::kTypeStorage)
            out << "storage\t" << e.name << "\t-\t-\tok\n";
        else
            out << "stream\t" << e.name << "\t" << e.size << "\t" << e.readable << "\t" << statusField(e.problem)
                << "\n";
    }
    for (const cfb::SharedSectors& s : report.shared) {
        out << "shared\t" << dbField << "\t" << (s.mini ? "mini-sector" : "sector") << "\t" << s.first << "\t"
            << s.count << "\t" << cfb::sectorUserName(file, s.firstUser, cfb::UserWords::Field) << "\t"
            << cfb::sectorUserName(file, s.laterUser, cfb::UserWords::Field) << "\n";
    }
    for (const cfb::UnusedSectors& u : report.unused) {
        out << "unused\t" << dbField << "\t" << (u.mini ? "mini-sector" : "sector") << "\t" << u.first << "\t"
            << u.count << "\n";
    }
    const Counts n = countOf(report);
    out << "summary\t" << dbField << "\t" << stateOf(report) << "\tstorages=" << n.storages << " streams=" << n.streams
        << " damaged=" << n.damaged << " orphans=" << report.orphans.size() << " shared=" << n.shared
        << " unused=" << n.unused << "\n";
}

void summaryJson(const Counts& n, std::size_t orphans, JsonWriter& json) {
    json.key("summary").beginObject();
    json.field("storages", n.storages).field("streams", n.streams).field("damaged", n.damaged);
    json.field("orphans", orphans).field("shared", n.shared).field("unused", n.unused);
    json.endObject();
}

// An element as ls --json gives it, with what the check found: the readable bytes and the problem.
void elementJson(const cfb::CompoundFile& file, const cfb::ElementCheck& e, bool orphan, JsonWriter& json) {
    const bool storage = e.type == cfb::kTypeStorage;
    const bool unknown = !storage && e.type != cfb::kTypeStream;
    json.beginObject().field("kind", storage ? "storage" : unknown ? "unknown" : "stream");
    if (unknown) json.field("type", e.type);
    if (!orphan) json.field("path", e.path);
    const cfb::DirEntry* entry = file.entry(e.entry);
    if (entry) nameFields(*entry, json);
    json.field("size", storage ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.size));
    json.field("readable", storage ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.readable));
    if (entry) entryFields(*entry, json);
    json.field("problem",
               e.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(englishOf(e.problem)));
    json.endObject();
}

// The document goes out an element at a time, so that it costs no more memory than the report.
void writeDocument(const std::string& db, const cfb::CompoundFile& file, const cfb::IntegrityReport& report,
                   Context& context) {
    JsonWriter json(context.out);
    json.beginObject().field("file", db).field("opened", true).field("version", file.majorVersion());
    json.field("state", stateOf(report)).key("root").beginObject();
    entryFields(*file.entry(cfb::CompoundFile::kRootId), json);
    json.endObject().key("elements").beginArray();
    for (const cfb::ElementCheck& e : report.elements) elementJson(file, e, false, json);
    json.endArray().key("orphans").beginArray();
    for (const cfb::ElementCheck& e : report.orphans) elementJson(file, e, true, json);
    json.endArray().key("shared").beginArray();
    for (const cfb::SharedSectors& s : report.shared) {
        json.beginObject().field("unit", s.mini ? "mini-sector" : "sector").field("first", s.first);
        json.field("count", s.count).field("first_user", cfb::sectorUserName(file, s.firstUser, cfb::UserWords::Field));
        json.field("later_user", cfb::sectorUserName(file, s.laterUser, cfb::UserWords::Field)).endObject();
    }
    json.endArray().key("unused").beginArray();
    for (const cfb::UnusedSectors& u : report.unused)
        json.beginObject()
            .field("unit", u.mini ? "mini-sector" : "sector")
            .field("first", u.first)
            .field("count", u.count)
            .endObject();
    json.endArray().strings("problems", report.fileProblems).strings("notes", file.notes());
    summaryJson(countOf(report), report.orphans.size(), json);
    json.endObject().finish();
}

// Checks one database and writes its lines or its document; returns the exit code it alone
// would give.
int checkOne(const std::string& argument, Inputs& inputs, bool json, Context& context) {
    const std::string db = inputs.label(argument);
    std::string error;
    auto file = inputs.open(argument, context, &error);
    if (!file) {
        context.fail(error);
        if (json) {
            JsonWriter document(context.out);
            document.beginObject().field("file", db).field("opened", false).field("state", "unreadable");
            document.strings("problems", {error});
            summaryJson({}, 0, document);
            document.endObject().finish();
        } else
            context.out << "summary\t" << pathField(db)
                        << "\tunreadable\tstorages=0 streams=0 damaged=0 orphans=0 shared=0 unused=0\n";
        return kExitFailure;
    }
    const cfb::IntegrityReport report = cfb::checkIntegrity(*file, escapeName);
    if (json)
        writeDocument(db, *file, report, context);
    else
        writeLines(pathField(db), *file, report, context.out);
    return report.clean() ? kExitOk : kExitFailure;
}

void check(const std::vector<std::string>& databases, Inputs& inputs, bool json, Context& context) {
    int code = kExitOk;
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // Each line names its database too; the headers are for the eye, as with ls.
        if (!json) inputHeader(context, inputs.label(databases[i]), i, databases.size());
        // What was written stays written; the line says where the check stopped.
        try {
            code = std::max(code, checkOne(databases[i], inputs, json, context));
        } catch (const std::bad_alloc&) {
            context.out.flush();
            context.fail(format(tr("%s: out of memory; the check is incomplete"), {inputs.label(databases[i])}));
            code = kExitFailure;
        }
        if (!context.checkOutput()) break;
    }
    if (!context.checkOutput()) code = kExitFailure;
    context.exitCode = std::max(context.exitCode, code);
}

}  // namespace

void addCheckCommand(CLI::App& app, Context& context) {
    auto* cmd =
        app.add_subcommand("check", tr("Check compound files: every element and chain, sectors that two chains share, "
                                       "orphaned directory entries, allocated sectors that no chain uses. Exit 0 when "
                                       "clean, 1 when anything is damaged or orphaned."));
    auto databases = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("DB", *databases, tr("the compound files"));
    cmd->add_flag("--json", *json, tr("write each file's report as one JSON document"));
    auto image = std::make_shared<ImageOptions>();
    addImageOptions(*cmd, *image);
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, databases, json, image, &context] {
        if (context.reportExtras(*cmd)) return;
        Inputs inputs(*image);
        if (!inputs.settle(*databases, context)) return;
        if (databases->empty()) return context.usageError(format(tr("%s: name at least one compound file"), {"check"}));
        check(*databases, inputs, *json, context);
    });
}

}  // namespace varnel::cli
