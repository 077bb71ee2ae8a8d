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
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/Commands.h"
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

// Checks one database and writes its lines; returns the exit code it alone would give.
int checkOne(const std::string& db, Context& context) {
    std::ostream& out = context.out;
    const std::string dbField = pathField(db);
    cfb::HResult hr = cfb::kOk;
    std::string error;
    auto file = cfb::CompoundFile::openFile(db, &hr, &error);
    if (!file) {
        context.fail(error);
        out << "summary\t" << dbField << "\tunreadable\tstorages=0 streams=0 damaged=0 orphans=0 shared=0 unused=0\n";
        return kExitFailure;
    }
    const cfb::IntegrityReport report = cfb::checkIntegrity(*file, escapeName);

    std::uint64_t storages = 0, streams = 0, damaged = report.fileProblems.size(), shared = 0, unused = 0;
    for (const std::string& problem : report.fileProblems)
        out << "file\t" << dbField << "\t" << statusField(problem) << "\n";
    // Writers leave these in sound files (a header that counts a table sector the chain does not
    // hold); listed, but they leave the exit code alone.
    for (const std::string& note : file->notes()) out << "note\t" << dbField << "\t" << oneField(note) << "\n";
    std::vector<std::string> pathOfEntry(file->entryCount());
    for (const cfb::ElementCheck& e : report.elements) {
        pathOfEntry[e.entry] = e.path;
        if (!e.problem.empty()) ++damaged;
        if (e.type == cfb::kTypeStorage) {
            ++storages;
            out << "storage\t" << dbField << "\t" << e.path << "\t" << statusField(e.problem) << "\n";
        } else {
            ++streams;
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
        shared += s.count;
        out << "shared\t" << dbField << "\t" << (s.mini ? "mini-sector" : "sector") << "\t" << s.first << "\t"
            << s.count << "\t" << userField(s.firstUser, pathOfEntry) << "\t" << userField(s.laterUser, pathOfEntry)
            << "\n";
    }
    for (const cfb::UnusedSectors& u : report.unused) {
        unused += u.count;
        out << "unused\t" << dbField << "\t" << (u.mini ? "mini-sector" : "sector") << "\t" << u.first << "\t"
            << u.count << "\n";
    }
    const char* state = report.damaged() ? "damaged" : !report.orphans.empty() ? "orphans" : "clean";
    out << "summary\t" << dbField << "\t" << state << "\tstorages=" << storages << " streams=" << streams
        << " damaged=" << damaged << " orphans=" << report.orphans.size() << " shared=" << shared
        << " unused=" << unused << "\n";
    return report.clean() ? kExitOk : kExitFailure;
}

void check(const std::vector<std::string>& databases, Context& context) {
    int code = kExitOk;
    for (const std::string& db : databases) code = std::max(code, checkOne(db, context));
    context.out.flush();
    if (!context.out) {
        context.fail(tr("cannot write to standard output"));
        code = kExitFailure;
    }
    context.exitCode = std::max(context.exitCode, code);
}

}  // namespace

void addCheckCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("check",
                                   tr("Check compound files: every element and chain, sectors that two chains share, "
                                      "orphaned directory entries, allocated sectors that no chain uses. Exit 0 when "
                                      "clean, 1 when anything is damaged or orphaned."));
    auto databases = std::make_shared<std::vector<std::string>>();
    cmd->add_option("DB", *databases, tr("the compound files"));
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, databases, &context] {
        if (context.reportExtras(*cmd)) return;
        if (databases->empty()) return context.usageError(format(tr("%s: name at least one compound file"), {"check"}));
        check(*databases, context);
    });
}

}  // namespace varnel::cli
