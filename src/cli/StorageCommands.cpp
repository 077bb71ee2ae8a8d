// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli ls and cat: the storages and streams of a compound file.
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Json.h"
#include "cli/Messages.h"
#include "common/Text.h"
#include "storage/CompoundFile.h"
#include "storage/TreeWalk.h"

namespace varnel::cli {

std::string escapeName(const std::string& name) { return escapeElementName(name); }

namespace {

// Calls visit(entry, path) for every storage and stream below the root, depth first in listing
// order, with escaped paths. Returns the problems met: each element of unknown type (which
// hides what it holds) as it comes, then one per damaged storage.
std::vector<std::string> walk(const cfb::CompoundFile& file,
                              const std::function<bool(const cfb::DirEntry&, const std::string&)>& visit) {
    std::vector<std::string> problems;
    const auto listing = cfb::walkTree(
        file,
        [&visit, &problems](const cfb::WalkStep& step) {
            if (cfb::isUnknownElement(step.entry)) {
                problems.push_back(step.path + ": " + cfb::unknownTypeProblem(step.entry));
                return true;
            }
            return visit(step.entry, step.path);
        },
        escapeName);
    for (const cfb::ListingProblem& p : listing)
        problems.push_back(p.path.empty() ? p.problem : p.path + ": " + p.problem);
    return problems;
}

std::shared_ptr<cfb::CompoundFile> openOrReport(const std::string& argument, Inputs& inputs, Context& context) {
    std::string error;
    auto file = inputs.open(argument, context, &error);
    if (!file) context.fail(error);
    return file;
}

// One line on standard error for each damage met.
void reportProblems(const std::string& db, const std::vector<std::string>& problems, Context& context) {
    for (const std::string& problem : problems) context.fail(db + ": " + problem);
}

// One "note:" line for inconsistencies that cost no data; the exit code stays as it is.
void reportNotes(const std::string& db, const std::vector<std::string>& notes, Context& context) {
    if (notes.empty()) return;
    std::string line = format(tr("note: %s: "), {db});
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i ? "; " : "") + notes[i];
    context.note(line);
}

void list(const std::string& argument, Inputs& inputs, bool json, Context& context) {
    const std::string db = inputs.label(argument);
    auto file = openOrReport(argument, inputs, context);
    JsonWriter document(context.out);
    if (json) document.beginObject().field("file", db).field("opened", static_cast<bool>(file));
    if (!file) {
        if (json) document.key("elements").beginArray().endArray().endObject().finish();
        return;
    }
    if (json) {
        document.field("version", file->majorVersion()).key("root").beginObject();
        entryFields(*file->entry(cfb::CompoundFile::kRootId), document);
        document.endObject().key("elements").beginArray();
    }
    // Each element goes out as it is met: the listing of a million entries holds none of them.
    std::vector<std::string> problems = walk(*file, [&](const cfb::DirEntry& e, const std::string& path) {
        if (json) {
            const bool storage = e.type == cfb::kTypeStorage;
            document.beginObject().field("kind", storage ? "storage" : "stream").field("path", path);
            nameFields(e, document);
            document.field("size", storage ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.size));
            entryFields(e, document);
            document.endObject();
        } else if (e.type == cfb::kTypeStorage) {
            context.out << "storage\t-\t" << path << "\n";
        } else {
            context.out << "stream\t" << e.size << "\t" << path << "\n";
        }
        // Nothing more is listed once standard output takes nothing.
        return static_cast<bool>(context.out);
    });
    // Damage to the allocation tables or the directory may hide elements: the listing is then
    // incomplete, which is a failure even though every element that could be reached is listed.
    std::vector<std::string> all = file->problems();
    all.insert(all.end(), problems.begin(), problems.end());
    if (json) document.endArray().strings("problems", all).endObject().finish();
    reportProblems(db, all, context);
    // An inconsistency that hides nothing is no failure: one line says so, and ls succeeds.
    if (all.empty()) reportNotes(db, file->notes(), context);
}

void cat(const std::string& argument, Inputs& inputs, const std::vector<std::string>& wanted, Context& context) {
    const std::string db = inputs.label(argument);
    auto file = openOrReport(argument, inputs, context);
    if (!file) return;
    // The first stream met under a path is the one written, as a walk in listing order finds it.
    std::map<std::string, const cfb::DirEntry*> streams;
    for (const std::string& path : wanted) streams.emplace(path, nullptr);
    std::size_t left = streams.size();
    std::set<std::string> storages;  // paths asked for that name a storage
    std::vector<std::string> problems = walk(*file, [&](const cfb::DirEntry& e, const std::string& path) {
        if (e.type != cfb::kTypeStream) {
            if (streams.count(path)) storages.insert(path);
            return true;
        }
        auto it = streams.find(path);
        if (it != streams.end() && !it->second) {
            it->second = &e;
            --left;
        }
        return left > 0;
    });
    bool missing = false;
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : wanted) {
        const cfb::DirEntry* found = streams[path];
        if (!found) {
            context.fail(
                storages.count(path)
                    ? format(tr("%s: %s is a storage, not a stream; 'varnel-cli ls' lists what it holds"), {db, path})
                    : format(tr("%s: no stream %s"), {db, path}));
            missing = true;
            continue;
        }
        auto reader = file->openStream(found->id);
        std::uint64_t total = 0;
        for (;;) {
            std::size_t got = reader->read(buffer.data(), buffer.size());
            if (got == 0) break;
            context.out.write(buffer.data(), static_cast<std::streamsize>(got));
            total += got;
        }
        if (!context.checkOutput()) return;
        if (total < reader->size())
            context.fail(format(tr("%s: %s: only %s of %s bytes can be read: %s"),
                                {db, path, std::to_string(total), std::to_string(reader->size()), reader->problem()}));
    }
    // Damage met on the way may be why a stream was not found.
    if (missing) reportProblems(db, problems, context);
}

}  // namespace

void addStorageCommands(CLI::App& app, Context& context) {
    auto* ls = app.add_subcommand("ls", tr("List every storage and stream of each compound file, depth first."));
    auto lsDbs = std::make_shared<std::vector<std::string>>();
    auto lsJson = std::make_shared<bool>(false);
    ls->add_option("DB", *lsDbs, tr("the compound files"));
    ls->add_flag("--json", *lsJson, tr("write each file's listing as one JSON document"));
    auto lsImage = std::make_shared<ImageOptions>();
    addImageOptions(*ls, *lsImage);
    addQuietFlag(*ls, context);
    ls->callback([ls, lsDbs, lsJson, lsImage, &context] {
        if (context.reportExtras(*ls)) return;
        Inputs inputs(*lsImage);
        if (!inputs.settle(*lsDbs, context)) return;
        if (lsDbs->empty()) return context.usageError(format(tr("%s: no compound file named"), {"ls"}));
        for (std::size_t i = 0; i < lsDbs->size(); ++i) {
            if (!*lsJson) inputHeader(context, inputs.label((*lsDbs)[i]), i, lsDbs->size());
            // What was listed stays listed; the line says where the listing stopped.
            try {
                list((*lsDbs)[i], inputs, *lsJson, context);
            } catch (const std::bad_alloc&) {
                context.out.flush();
                context.fail(format(tr("%s: out of memory; the listing is incomplete"), {inputs.label((*lsDbs)[i])}));
            }
            if (!context.checkOutput()) return;
        }
    });

    auto* catCmd = app.add_subcommand("cat", tr("Write the bytes of streams to standard output, in the order given."));
    auto catDb = std::make_shared<std::string>();
    auto catPaths = std::make_shared<std::vector<std::string>>();
    catCmd->add_option("DB", *catDb, tr("the compound file"));
    catCmd->add_option("PATH", *catPaths, tr("a stream's path as ls prints it"));
    auto catImage = std::make_shared<ImageOptions>();
    addImageOptions(*catCmd, *catImage);
    addQuietFlag(*catCmd, context);
    catCmd->callback([catCmd, catDb, catPaths, catImage, &context] {
        if (context.reportExtras(*catCmd)) return;
        Inputs inputs(*catImage);
        std::vector<std::string> dbs;
        // With --inode every argument is a stream's path.
        if (catImage->inodeOption->count() > 0 && !catDb->empty())
            catPaths->insert(catPaths->begin(), *catDb);
        else if (!catDb->empty())
            dbs.push_back(*catDb);
        if (!inputs.settle(dbs, context)) return;
        if (dbs.empty() && catPaths->empty())
            return context.usageError(format(tr("%s: no compound file named"), {"cat"}));
        if (catPaths->empty()) return context.usageError(format(tr("%s: no stream path named"), {"cat"}));
        cat(dbs.front(), inputs, *catPaths, context);
    });
}

}  // namespace varnel::cli
