// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli check: the integrity report of compound files, one tab-separated line per finding.
//
// The line format is stable (scripts read it); each line is KIND, DATABASE, then KIND's fields:
//   file     DB  STATUS                                   damage to the file's own structures
//   note     DB  TEXT                                     an inconsistency that hides no data
//   storage  DB  PATH  STATUS                             a storage reached from the root
//   stream   DB  PATH  SIZE  READABLE  STATUS             a stream reached from the root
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
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "common/Catalogue.h"
#include "storage/CompoundFile.h"
#include "storage/Integrity.h"

namespace varnel::cli {
namespace {

// A database path as a field: bytes that would break the line (controls, DEL) and "\" as \xNN.
std::string pathField(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A reason as a field: no tab or line break can end it early.
std::string oneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string statusField(const std::string& problem) { return problem.empty() ? "ok" : "damaged: " + oneField(problem); }

std::string userField(const cfb::SectorUser& user, const std::vector<std::string>& pathOfEntry) {
    switch (user.kind) {
        case cfb::SectorUser::AllocationTable:
            return "FAT";
        case cfb::SectorUser::Difat:
            return "DIFAT";
        case cfb::SectorUser::Directory:
            return "directory";
        case cfb::SectorUser::MiniAllocationTable:
            return "mini-FAT";
        case cfb::SectorUser::MiniStream:
            return "mini-stream";
        case cfb::SectorUser::Stream:
            return "/" + (user.entry < pathOfEntry.size() ? pathOfEntry[user.entry] : std::string());
        case cfb::SectorUser::Orphan:
            return "#" + std::to_string(user.entry);
        case cfb::SectorUser::None:
            break;
    }
    return "-";
}

struct Counts {
    std::uint64_t storages = 0, streams = 0, damaged = 0, shared = 0, unused = 0;
};

Counts countOf(const cfb::IntegrityReport& report) {
    Counts n;
    n.damaged = report.fileProblems.size();
    for (const cfb::ElementCheck& e : report.elements) {
        if (!e.problem.empty()) ++n.damaged;
        ++(e.type == cfb::kTypeStorage ? n.storages : n.streams);
    }
    for (const cfb::SharedSectors& s : report.shared) n.shared += s.count;
    for (const cfb::UnusedSectors& u : report.unused) n.unused += u.count;
    return n;
}

const char* stateOf(const cfb::IntegrityReport& report) {
    return report.damaged() ? "damaged" : !report.orphans.empty() ? "orphans" : "clean";
}

std::vector<std::string> pathsOfEntries(const cfb::CompoundFile& file, const cfb::IntegrityReport& report) {
    std::vector<std::string> pathOfEntry(file.entryCount());
    for (const cfb::ElementCheck& e : report.elements)
        if (e.entry < pathOfEntry.size()) pathOfEntry[e.entry] = e.path;
    return pathOfEntry;
}

void writeLines(const std::string& dbField, const cfb::CompoundFile& file, const cfb::IntegrityReport& report,
                std::ostream& out) {
    for (const std::string& problem : report.fileProblems)
        out << "file\t" << dbField << "\t" << statusField(problem) << "\n";
    // Writers leave these in sound files (a header that counts a table sector the chain does not
    // hold); listed, but they leave the exit code alone.
    for (const std::string& note : file.notes()) out << "note\t" << dbField << "\t" << oneField(note) << "\n";
    const std::vector<std::string> pathOfEntry = pathsOfEntries(file, report);
    for (const cfb::ElementCheck& e : report.elements) {
        if (e.type == cfb::kTypeStorage) {
            out << "storage\t" << dbField << "\t" << e.path << "\t" << statusField(e.problem) << "\n";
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
            << s.count << "\t" << userField(s.firstUser, pathOfEntry) << "\t" << userField(s.laterUser, pathOfEntry)
            << "\n";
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

nlohmann::ordered_json summaryJson(const Counts& n, std::size_t orphans) {
    nlohmann::ordered_json j;
    j["storages"] = n.storages;
    j["streams"] = n.streams;
    j["damaged"] = n.damaged;
    j["orphans"] = orphans;
    j["shared"] = n.shared;
    j["unused"] = n.unused;
    return j;
}

// An element as ls --json gives it, with what the check found: the readable bytes and the problem.
nlohmann::ordered_json elementJson(const cfb::CompoundFile& file, const cfb::ElementCheck& e, bool orphan) {
    nlohmann::ordered_json j;
    const bool storage = e.type == cfb::kTypeStorage;
    j["kind"] = storage ? "storage" : "stream";
    if (!orphan) j["path"] = e.path;
    const cfb::DirEntry* entry = file.entry(e.entry);
    if (entry) nameFields(*entry, j);
    j["size"] = storage ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.size);
    j["readable"] = storage ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.readable);
    if (entry) entryFields(*entry, j);
    j["problem"] = e.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.problem);
    return j;
}

void writeDocument(const std::string& db, const cfb::CompoundFile& file, const cfb::IntegrityReport& report,
                   Context& context) {
    const std::vector<std::string> pathOfEntry = pathsOfEntries(file, report);
    nlohmann::ordered_json document;
    document["file"] = db;
    document["opened"] = true;
    document["version"] = file.majorVersion();
    document["state"] = stateOf(report);
    nlohmann::ordered_json root;
    entryFields(*file.entry(cfb::CompoundFile::kRootId), root);
    document["root"] = std::move(root);
    nlohmann::ordered_json elements = nlohmann::ordered_json::array();
    for (const cfb::ElementCheck& e : report.elements) elements.push_back(elementJson(file, e, false));
    document["elements"] = std::move(elements);
    nlohmann::ordered_json orphans = nlohmann::ordered_json::array();
    for (const cfb::ElementCheck& e : report.orphans) orphans.push_back(elementJson(file, e, true));
    document["orphans"] = std::move(orphans);
    nlohmann::ordered_json shared = nlohmann::ordered_json::array();
    for (const cfb::SharedSectors& s : report.shared)
        shared.push_back({{"unit", s.mini ? "mini-sector" : "sector"},
                          {"first", s.first},
                          {"count", s.count},
                          {"first_user", userField(s.firstUser, pathOfEntry)},
                          {"later_user", userField(s.laterUser, pathOfEntry)}});
    document["shared"] = std::move(shared);
    nlohmann::ordered_json unused = nlohmann::ordered_json::array();
    for (const cfb::UnusedSectors& u : report.unused)
        unused.push_back({{"unit", u.mini ? "mini-sector" : "sector"}, {"first", u.first}, {"count", u.count}});
    document["unused"] = std::move(unused);
    document["problems"] = report.fileProblems;
    document["notes"] = file.notes();
    document["summary"] = summaryJson(countOf(report), report.orphans.size());
    writeJson(document, context);
}

// Checks one database and writes its lines or its document; returns the exit code it alone
// would give.
int checkOne(const std::string& db, bool json, Context& context) {
    cfb::HResult hr = cfb::kOk;
    std::string error;
    auto file = cfb::CompoundFile::openFile(db, &hr, &error);
    if (!file) {
        context.fail(error);
        if (json)
            writeJson({{"file", db},
                       {"opened", false},
                       {"state", "unreadable"},
                       {"problems", {error}},
                       {"summary", summaryJson({}, 0)}},
                      context);
        else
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

void check(const std::vector<std::string>& databases, bool json, Context& context) {
    int code = kExitOk;
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // Each line names its database too; the headers are for the eye, as with ls.
        if (!json) inputHeader(context, databases[i], i, databases.size());
        code = std::max(code, checkOne(databases[i], json, context));
    }
    context.out.flush();
    if (!context.out) {
        context.fail(tr("cannot write to standard output"));
        code = kExitFailure;
    }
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
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, databases, json, &context] {
        if (context.reportExtras(*cmd)) return;
        if (databases->empty()) return context.usageError(format(tr("%s: name at least one compound file"), {"check"}));
        check(*databases, *json, context);
    });
}

}  // namespace varnel::cli
