// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli ls and cat: the storages and streams of a compound file.
#include <functional>
#include <new>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "common/Text.h"
#include "storage/CompoundFile.h"
#include "storage/TreeWalk.h"

namespace varnel::cli {

std::string escapeName(const std::string& name) { return escapeElementName(name); }

namespace {

// Calls visit(entry, path) for every storage and stream below the root, depth first in listing
// order, with escaped paths. Returns the listing problems met, one per damaged storage.
std::vector<std::string> walk(const cfb::CompoundFile& file,
                              const std::function<bool(const cfb::DirEntry&, const std::string&)>& visit) {
    std::vector<std::string> problems;
    const auto listing = cfb::walkTree(
        file,
        [&visit](const cfb::WalkStep& step) {
            if (step.entry.type != cfb::kTypeStorage && step.entry.type != cfb::kTypeStream) return true;
            return visit(step.entry, step.path);
        },
        escapeName);
    for (const cfb::ListingProblem& p : listing)
        problems.push_back(p.path.empty() ? p.problem : p.path + ": " + p.problem);
    return problems;
}

std::shared_ptr<cfb::CompoundFile> openOrReport(const std::string& path, Context& context) {
    cfb::HResult hr = cfb::kOk;
    std::string error;
    auto file = cfb::CompoundFile::openFile(path, &hr, &error);
    if (!file) {
        context.err << "varnel-cli: " << error << "\n";
        context.exitCode = kExitFailure;
    }
    return file;
}

// One line on stderr for all the damage met, so that a failure is always one line.
void reportProblems(const std::string& db, const std::vector<std::string>& problems, Context& context) {
    if (problems.empty()) return;
    context.err << "varnel-cli: " << db << ": ";
    for (std::size_t i = 0; i < problems.size(); ++i) context.err << (i ? "; " : "") << problems[i];
    context.err << "\n";
    context.exitCode = kExitFailure;
}

// One "note:" line for inconsistencies that cost no data; the exit code stays as it is.
void reportNotes(const std::string& db, const std::vector<std::string>& notes, Context& context) {
    if (notes.empty()) return;
    context.err << "varnel-cli: note: " << db << ": ";
    for (std::size_t i = 0; i < notes.size(); ++i) context.err << (i ? "; " : "") << notes[i];
    context.err << "\n";
}

void list(const std::string& db, Context& context) {
    auto file = openOrReport(db, context);
    if (!file) return;
    std::vector<std::string> problems = walk(*file, [&](const cfb::DirEntry& e, const std::string& path) {
        if (e.type == cfb::kTypeStorage)
            context.out << "storage\t-\t" << path << "\n";
        else
            context.out << "stream\t" << e.size << "\t" << path << "\n";
        return true;
    });
    // Damage to the allocation tables or the directory may hide elements: the listing is then
    // incomplete, which is a failure even though every element that could be reached is listed.
    std::vector<std::string> all = file->problems();
    all.insert(all.end(), problems.begin(), problems.end());
    reportProblems(db, all, context);
    // An inconsistency that hides nothing is no failure: one line says so, and ls succeeds.
    if (all.empty()) reportNotes(db, file->notes(), context);
}

void cat(const std::string& db, const std::string& wanted, Context& context) {
    auto file = openOrReport(db, context);
    if (!file) return;
    const cfb::DirEntry* found = nullptr;
    std::vector<std::string> problems = walk(*file, [&](const cfb::DirEntry& e, const std::string& path) {
        if (e.type == cfb::kTypeStream && path == wanted) {
            found = &e;
            return false;
        }
        return true;
    });
    if (!found) {
        problems.insert(problems.begin(), "no stream " + wanted);
        reportProblems(db, problems, context);
        return;
    }
    auto reader = file->openStream(found->id);
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t got = reader->read(buffer.data(), buffer.size());
        if (got == 0) break;
        context.out.write(buffer.data(), static_cast<std::streamsize>(got));
        total += got;
    }
    context.out.flush();
    if (total < reader->size()) {
        context.err << "varnel-cli: " << db << ": " << wanted << ": only " << total << " of " << reader->size()
                    << " bytes can be read: " << reader->problem() << "\n";
        context.exitCode = kExitFailure;
    } else if (!context.out) {
        context.err << "varnel-cli: cannot write to standard output\n";
        context.exitCode = kExitFailure;
    }
}

}  // namespace

void addStorageCommands(CLI::App& app, Context& context) {
    auto* ls = app.add_subcommand("ls", "List every storage and stream of a compound file, depth first.");
    auto lsDb = std::make_shared<std::string>();
    ls->add_option("DB", *lsDb, "the compound file")->required();
    ls->callback([lsDb, &context] {
        // What was listed stays listed; the line says where the listing stopped.
        try {
            list(*lsDb, context);
        } catch (const std::bad_alloc&) {
            context.out.flush();
            context.err << "varnel-cli: " << *lsDb << ": out of memory; the listing is incomplete\n";
            context.exitCode = kExitFailure;
        }
    });

    auto* catCmd = app.add_subcommand("cat", "Write one stream's bytes to standard output.");
    auto catDb = std::make_shared<std::string>();
    auto catPath = std::make_shared<std::string>();
    catCmd->add_option("DB", *catDb, "the compound file")->required();
    catCmd->add_option("PATH", *catPath, "the stream's path as ls prints it")->required();
    catCmd->callback([catDb, catPath, &context] { cat(*catDb, *catPath, context); });
}

}  // namespace varnel::cli
