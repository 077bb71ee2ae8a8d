// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli verify: checks an export's files, and the databases it read, against its manifest.
//
// One tab-separated line per finding on standard output (scripts read them):
//   ok          FILE          a listed file with the size and SHA-256 recorded
//   changed     FILE          a listed file with another size or SHA-256, or no regular file in its place
//   missing     FILE          a listed file that is not there
//   unreadable  FILE          a listed file that cannot be read (the reason goes to standard error)
//   failed      FILE          a file whose write ended the export, as the manifest says: not checked
//   extra       FILE          a file in the export's folders that the manifest does not list
//   database    STATE  PATH   a database the record of the run names: unchanged, changed, absent,
//                             unreadable, or unrecorded (it could not be read whole in the export)
// FILE is relative to the folder the manifest's paths start from, written as the manifest writes it.
// Nothing is written anywhere but to standard output and standard error.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "common/Catalogue.h"
#include "common/FileDigest.h"
#include "common/FileIo.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "source/Container.h"

namespace varnel::cli {
namespace {

namespace fs = std::filesystem;

// One file the manifest lists.
struct Listed {
    std::string file;  // as the manifest writes it (escaped)
    std::string path;  // the bytes of its name, components joined by "/", relative to the target
    std::uint64_t size = 0;
    std::string sha256;
    bool writeFailed = false;  // its status is "failed: …"
};

// A database as the record of the run gives it.
struct RecordedDatabase {
    std::string path;
    std::string exportDirectory;
    std::uint64_t size = 0;
    std::string sha256;  // empty: it could not be read whole in the export
    // A database read inside a disk image or archive: the container's path, and the file's
    // partition (-1: the only file system) and inode (disk images) or member name (archives).
    std::string container;
    int partition = -1;
    std::uint64_t inode = 0;
    std::string member;
};

struct RunRecord {
    std::string filesRelativeTo;  // empty when the record does not say
    std::vector<RecordedDatabase> databases;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of a name that the manifest wrote escaped; nullopt when the text is not exactly what
// escaping a name gives (a "\" not followed by two lowercase hex digits, a raw control byte, "/").
// Decision: the text must escape back to itself, so every file has one spelling and a manifest
// edited by hand or damaged on the way cannot name a file by a second one.
std::optional<std::string> unescapeName(const std::string& escaped) {
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (i + 3 >= escaped.size()) return std::nullopt;
        if (escaped[i + 1] != 'x') return std::nullopt;
        const int high = hexDigit(escaped[i + 2]), low = hexDigit(escaped[i + 3]);
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
        i += 3;
    }
    if (escapeElementName(name) != escaped) return std::nullopt;
    return name;
}

// The file column's path as bytes relative to the target, or why it cannot be one: each
// component unescaped; no empty component and no "."; ".." only first (an orphan's folder lies
// beside the target).
std::optional<std::string> listedPath(const std::string& file, std::string* why) {
    std::string path;
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t slash = file.find('/', start);
        const std::string component = file.substr(start, slash == std::string::npos ? slash : slash - start);
        std::optional<std::string> name = unescapeName(component);
        if (component.empty() || component == "." || (component == ".." && index > 0)) {
            *why = tr("the file's path has an empty, \".\" or \"..\" component");
            return std::nullopt;
        }
        if (!name) {
            *why = tr("the file's name is not written as the manifest escapes names");
            return std::nullopt;
        }
        path += (path.empty() ? "" : "/") + *name;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

bool isSha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; });
}

std::optional<std::uint64_t> decimal(const std::string& text) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// One line of the manifest (without its line feed), or why it is damaged.
std::optional<Listed> parseLine(const std::string& line, std::string* why) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 6) {
        *why = format(tr("%s fields where the manifest has 6"), {std::to_string(fields.size())});
        return std::nullopt;
    }
    Listed listed;
    listed.file = fields[0];
    std::optional<std::string> path = listedPath(fields[0], why);
    if (!path) return std::nullopt;
    listed.path = *path;
    const std::optional<std::uint64_t> size = decimal(fields[3]);
    if (!size) {
        *why = format(tr("the size '%s' is not a number"), {fields[3]});
        return std::nullopt;
    }
    listed.size = *size;
    if (!isSha256(fields[4])) {
        *why = format(tr("the SHA-256 '%s' is not 64 lowercase hex digits"), {fields[4]});
        return std::nullopt;
    }
    listed.sha256 = fields[4];
    const std::string& status = fields[5];
    // A file of a deleted database: "deleted (recovered)" alone or in front of the other statuses.
    const std::string deleted = std::string(kDeletedStatus);
    const std::string rest = status == deleted                      ? std::string("ok")
                             : status.rfind(deleted + ", ", 0) == 0 ? status.substr(deleted.size() + 2)
                                                                    : status;
    listed.writeFailed = rest.rfind("failed: ", 0) == 0;
    if (rest != "ok" && rest.rfind("damaged: ", 0) != 0 && !listed.writeFailed) {
        *why = format(tr("the status '%s' is none of ok, damaged: and failed:"), {status});
        return std::nullopt;
    }
    return listed;
}

// The manifest's lines; its damaged lines go to *damaged, one message each. False (with the
// message given) when the file cannot be read or is no manifest.
bool readManifest(const std::string& manifest, std::vector<Listed>* listed, std::vector<std::string>* damaged,
                  Context& context) {
    std::string text, error;
    if (!readWholeFile(manifest, &text, &error)) {
        context.fail(format(tr("cannot read the manifest %s"), {error}), kExitUsage);
        return false;
    }
    const std::size_t headerEnd = text.find('\n');
    if (text.substr(0, headerEnd) + "\n" != manifestHeader()) {
        context.fail(format(tr("%s:1: not a manifest: the first line is not the header that export --manifest "
                               "writes"),
                            {manifest}),
                     kExitUsage);
        return false;
    }
    std::size_t number = 1;
    for (std::size_t start = headerEnd; start != std::string::npos && start + 1 < text.size();) {
        ++number;
        const std::size_t end = text.find('\n', start + 1);
        const std::string line = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        start = end;
        std::string why;
        std::optional<Listed> one = end == std::string::npos ? std::nullopt : parseLine(line, &why);
        if (end == std::string::npos) why = tr("the line is cut short: no line feed ends it");
        if (one)
            listed->push_back(std::move(*one));
        else
            damaged->push_back(format(tr("%s:%s: damaged line left out: %s"), {manifest, std::to_string(number), why}));
    }
    return true;
}

// The record of the run beside the manifest, when there is one. A record that is there but
// cannot be used is told (exit 1) and left aside.
std::optional<RunRecord> readRunRecord(const std::string& path, Context& context) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    std::string text, error;
    if (!readWholeFile(path, &text, &error)) {
        context.fail(format(tr("cannot read the record of the run %s"), {error}));
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    auto unusable = [&]() -> std::optional<RunRecord> {
        context.fail(format(tr("%s: not a record of the run that export writes; it is left aside"), {path}));
        return std::nullopt;
    };
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("databases") || !doc["databases"].is_array())
        return unusable();
    RunRecord record;
    if (doc.contains("files_relative_to")) {
        if (!doc["files_relative_to"].is_string()) return unusable();
        record.filesRelativeTo = doc["files_relative_to"].get<std::string>();
    }
    for (const nlohmann::json& d : doc["databases"]) {
        if (!d.is_object() || !d.contains("path") || !d["path"].is_string() || !d.contains("size") ||
            !d["size"].is_number_unsigned() || !d.contains("sha256") ||
            !(d["sha256"].is_null() || (d["sha256"].is_string() && isSha256(d["sha256"].get<std::string>()))) ||
            !d.contains("export_directory") || !d["export_directory"].is_string())
            return unusable();
        RecordedDatabase database;
        database.path = d["path"].get<std::string>();
        database.exportDirectory = d["export_directory"].get<std::string>();
        database.size = d["size"].get<std::uint64_t>();
        if (d["sha256"].is_string()) database.sha256 = d["sha256"].get<std::string>();
        if (d.contains("container") && !d["container"].is_null()) {
            auto number = [&d](const char* key) { return d.contains(key) && d[key].is_number_unsigned(); };
            auto text = [&d](const char* key) { return d.contains(key) && d[key].is_string(); };
            if (!text("container") || !text("container_kind") || !(number("inode") || text("member")))
                return unusable();
            database.container = d["container"].get<std::string>();
            if (number("partition")) database.partition = d["partition"].get<int>();
            if (number("inode")) database.inode = d["inode"].get<std::uint64_t>();
            if (text("member")) database.member = d["member"].get<std::string>();
        }
        record.databases.push_back(std::move(database));
    }
    return record;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return trimmed.substr(trimmed.find_last_of('/') + 1);
}

// The folders, relative to the target, in which files the manifest does not list are extra: the
// folder of each OICQ directory's files and its orphans' folder beside it. Decision: with a record
// these are the export's own folders (a batch's export directory may hold other things, its
// records among them); without one, the whole target and each folder beside it that the manifest
// reaches with "../".
std::vector<std::string> exportFolders(const std::optional<RunRecord>& record, const std::vector<Listed>& listed) {
    std::set<std::string> folders;
    if (record && !record->filesRelativeTo.empty()) {
        for (const RecordedDatabase& d : record->databases) {
            const std::string name = lastComponent(d.exportDirectory);
            if (fs::path(d.exportDirectory).lexically_normal() ==
                fs::path(record->filesRelativeTo).lexically_normal()) {
                folders.insert("");
                folders.insert("../" + name + ".orphans");
            } else {
                folders.insert(name);
                folders.insert(name + ".orphans");
            }
        }
    } else {
        folders.insert("");
    }
    for (const Listed& l : listed)
        if (l.path.rfind("../", 0) == 0) folders.insert(l.path.substr(0, l.path.find('/', 3)));
    return {folders.begin(), folders.end()};
}

// The escaped form of a path of bytes, components joined by "/", as the manifest writes it.
std::string escapedPath(const std::string& path) {
    std::vector<std::string> names;
    for (const std::filesystem::path& name : std::filesystem::path(path)) names.push_back(name.string());
    return joinEscaped(names);
}

struct Tally {
    std::uint64_t ok = 0, changed = 0, missing = 0, unreadable = 0, failed = 0, extra = 0;
    std::uint64_t unchanged = 0, databasesChanged = 0, absent = 0, databasesUnreadable = 0, unrecorded = 0;
    bool asRecorded(std::size_t damagedLines) const {
        return changed + missing + unreadable + failed + extra + databasesChanged + databasesUnreadable == 0 &&
               damagedLines == 0;
    }
};

// What was found for one file or database: its state and, where it was read, what it holds.
struct Finding {
    const char* state;
    std::optional<std::uint64_t> size;
    std::string sha256;
    std::string error;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads a file the manifest lists. Decision: whatever stands in a listed file's place but a
// regular file (a link, a folder, a device) is "changed": the export writes regular files only,
// and a link is not followed out of the copy.
Finding checkFile(const std::string& path, const Listed& listed) {
    if (listed.writeFailed) return {"failed", std::nullopt, {}, {}};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {"missing", std::nullopt, {}, {}};
        return {"unreadable", std::nullopt, {}, errnoMessage(path, err)};
    }
    if (!S_ISREG(st.st_mode)) return {"changed", std::nullopt, {}, format(tr("%s: not a regular file"), {path})};
    FileDigest digest = digestFile(path);
    if (!digest.error.empty()) return {"unreadable", std::nullopt, {}, digest.error};
    const bool same = digest.size == listed.size && digest.sha256 == listed.sha256;
    return {same ? "ok" : "changed", digest.size, digest.sha256, {}};
}

// Reads a database inside a disk image or archive again, as the export read it: by its inode in a
// disk image, by its member name in an archive. Decision: an image that is not there is "absent",
// as a plain database would be; one that is there but cannot be opened is "unreadable".
Finding checkDatabaseInContainer(const RecordedDatabase& d) {
    struct stat st {};
    if (::stat(d.container.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {"absent", std::nullopt, {}, {}};
    std::string error;
    std::unique_ptr<source::Container> container = source::openContainer(d.container, &error);
    if (!container) return {"unreadable", std::nullopt, {}, error};
    source::InnerName name;
    name.partition = d.partition > 0 ? d.partition : -1;
    name.byInode = d.member.empty();
    name.inode = d.inode;
    name.path = d.member;
    bool missing = false;
    std::unique_ptr<cfb::ByteSource> bytes = container->openFile(name, nullptr, &error, &missing);
    if (!bytes) return {missing ? "absent" : "unreadable", std::nullopt, {}, missing ? std::string() : error};
    const FileDigest digest = cfb::digestSource(*bytes, d.path);
    if (!digest.error.empty()) return {"unreadable", std::nullopt, {}, digest.error};
    const bool same = digest.size == d.size && digest.sha256 == d.sha256;
    return {same ? "unchanged" : "changed", digest.size, digest.sha256, {}};
}

Finding checkDatabase(const RecordedDatabase& d) {
    if (d.sha256.empty()) return {"unrecorded", std::nullopt, {}, {}};
    if (!d.container.empty()) return checkDatabaseInContainer(d);
    struct stat st {};
    if (::stat(d.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {"absent", std::nullopt, {}, {}};
    FileDigest digest = digestFile(d.path);
    if (!digest.error.empty()) return {"unreadable", std::nullopt, {}, digest.error};
    const bool same = digest.size == d.size && digest.sha256 == d.sha256;
    return {same ? "unchanged" : "changed", digest.size, digest.sha256, {}};
}

nlohmann::ordered_json orNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json orNull(const std::optional<std::uint64_t>& n) {
    return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
}

// The closing line: how many files are as recorded and what is not.
std::string closingLine(const std::string& manifest, const Tally& t, std::size_t damagedLines, bool databases) {
    std::string text = format(trn("%s file as recorded", "%s files as recorded", t.ok), {std::to_string(t.ok)});
    // Each count with its pattern (one "%s"), left out when it is 0.
    auto add = [](std::string* to, const char* separator, std::uint64_t n, const char* pattern) {
        if (n > 0) *to += (to->empty() ? "" : separator) + format(pattern, {std::to_string(n)});
    };
    add(&text, ", ", t.changed, trn("%s changed", "%s changed", t.changed));
    add(&text, ", ", t.missing, trn("%s missing", "%s missing", t.missing));
    add(&text, ", ", t.unreadable, trn("%s unreadable", "%s unreadable", t.unreadable));
    add(&text, ", ", t.failed, trn("%s not written by the export", "%s not written by the export", t.failed));
    add(&text, ", ", t.extra, trn("%s extra", "%s extra", t.extra));
    add(&text, ", ", damagedLines,
        trn("%s damaged line of the manifest", "%s damaged lines of the manifest", damagedLines));
    if (databases) {
        std::string d;
        add(&d, ", ", t.unchanged, trn("%s unchanged", "%s unchanged", t.unchanged));
        add(&d, ", ", t.databasesChanged, trn("%s changed", "%s changed", t.databasesChanged));
        add(&d, ", ", t.absent,
            trn("%s no longer at its recorded path", "%s no longer at their recorded paths", t.absent));
        add(&d, ", ", t.databasesUnreadable, trn("%s unreadable", "%s unreadable", t.databasesUnreadable));
        add(&d, ", ", t.unrecorded, trn("%s without a recorded hash", "%s without a recorded hash", t.unrecorded));
        if (!d.empty()) text = format(tr("%s; databases: %s"), {text, d});
    }
    return manifest + ": " + text;
}

void verify(const std::string& manifest, std::string target, bool json, Context& context) {
    std::vector<Listed> listed;
    std::vector<std::string> damaged;
    if (!readManifest(manifest, &listed, &damaged, context)) return;
    const std::string recordPath = manifest + ".provenance.json";
    const std::optional<RunRecord> record = readRunRecord(recordPath, context);
    if (target.empty()) {
        // Decision: without a record that names it, the folder is not guessed: the manifest may lie
        // anywhere, and every file would be reported missing from the wrong folder.
        if (!record || record->filesRelativeTo.empty())
            return context.usageError(format(tr("%s: no record of the run %s names the folder the manifest's paths "
                                                "start from; name it as TARGET"),
                                             {"verify", recordPath}));
        target = record->filesRelativeTo;
    }
    std::string root = target;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::unique_ptr<JsonWriter> document;
    if (json) {
        document = std::make_unique<JsonWriter>(context.out);
        document->beginObject()
            .field("manifest", manifest)
            .field("record", orNull(record ? recordPath : std::string()));
        document->field("target", target).strings("damaged_lines", damaged).key("files").beginArray();
    }
    for (const std::string& line : damaged) context.fail(line);

    // The manifest and its record are no export's files, wherever they lie.
    std::vector<struct stat> records;
    for (const std::string& path : {manifest, recordPath}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) records.push_back(st);
    }

    Tally tally;
    std::set<std::string> paths;
    for (const Listed& l : listed) {
        paths.insert(l.path);
        const std::string path = AddBackslash(root) + l.path;
        const Finding found = checkFile(path, l);
        const std::string state = found.state;
        ++(state == "ok"           ? tally.ok
           : state == "changed"    ? tally.changed
           : state == "missing"    ? tally.missing
           : state == "unreadable" ? tally.unreadable
                                   : tally.failed);
        if (state == "unreadable") context.fail(found.error);
        if (document) {
            document->beginObject().field("file", l.file).field("state", state);
            document->field("size", l.size).field("sha256", l.sha256);
            document->field("found_size", orNull(found.size)).field("found_sha256", orNull(found.sha256));
            document->field("error", orNull(found.error)).endObject();
        } else {
            context.out << state << "\t" << l.file << "\n";
        }
    }
    if (document) document->endArray().key("extra").beginArray();

    for (const std::string& folder : exportFolders(record, listed)) {
        const fs::path start = folder.empty() ? fs::path(root) : fs::path(root) / folder;
        std::error_code ec;
        if (!fs::is_directory(fs::status(start, ec))) continue;
        // In name order, so that the same folder gives the same lines on every run.
        std::vector<std::string> extra;
        fs::recursive_directory_iterator it(start, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code typeError;
            if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) continue;
            const std::string below = entry.path().string().substr(start.string().size() + 1);
            const std::string relative = folder.empty() ? below : folder + "/" + below;
            if (paths.count(relative)) continue;
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 &&
                std::any_of(records.begin(), records.end(), [&st](const struct stat& r) { return sameFile(st, r); }))
                continue;
            extra.push_back(relative);
        }
        if (ec) context.fail(format(tr("cannot look for extra files in %s: %s"), {start.string(), ec.message()}));
        std::sort(extra.begin(), extra.end());
        tally.extra += extra.size();
        for (const std::string& relative : extra) {
            if (document)
                document->value(escapedPath(relative));
            else
                context.out << "extra\t" << escapedPath(relative) << "\n";
        }
    }
    if (document) document->endArray().key("databases").beginArray();

    if (record) {
        for (const RecordedDatabase& d : record->databases) {
            const Finding found = checkDatabase(d);
            const std::string state = found.state;
            ++(state == "unchanged"    ? tally.unchanged
               : state == "changed"    ? tally.databasesChanged
               : state == "absent"     ? tally.absent
               : state == "unreadable" ? tally.databasesUnreadable
                                       : tally.unrecorded);
            if (state == "unreadable") context.fail(found.error);
            if (document) {
                document->beginObject().field("path", d.path).field("state", state).field("size", d.size);
                document->field("sha256", orNull(d.sha256)).field("found_size", orNull(found.size));
                document->field("found_sha256", orNull(found.sha256)).field("error", orNull(found.error)).endObject();
            } else {
                context.out << "database\t" << state << "\t" << pathField(d.path) << "\n";
            }
        }
    }
    const bool asRecorded = tally.asRecorded(damaged.size());
    if (document) {
        document->endArray().key("summary").beginObject();
        document->field("ok", tally.ok).field("changed", tally.changed).field("missing", tally.missing);
        document->field("unreadable", tally.unreadable).field("failed", tally.failed).field("extra", tally.extra);
        document->field("damaged_lines", damaged.size()).field("databases_unchanged", tally.unchanged);
        document->field("databases_changed", tally.databasesChanged).field("databases_absent", tally.absent);
        document->field("databases_unreadable", tally.databasesUnreadable);
        document->field("databases_unrecorded", tally.unrecorded).endObject();
        document->field("as_recorded", asRecorded).endObject().finish();
    }
    context.checkOutput();
    const std::string closing = closingLine(manifest, tally, damaged.size(), record.has_value());
    if (asRecorded)
        context.note(closing);
    else
        context.fail(closing);
}

}  // namespace

void addVerifyCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand(
        "verify", tr("Hash every file that an export's manifest lists again and report each as ok, changed or "
                     "missing, the files beside them that it does not list as extra, and whether the databases at "
                     "the paths its record of the run gives are unchanged. Exit 0 when all is as recorded."));
    auto operands = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("OPERANDS", *operands,
                    tr("the manifest that export --manifest wrote, then the folder its paths start from (by default "
                       "the one its record of the run names)"))
        ->option_text("MANIFEST [TARGET]");
    cmd->add_flag("--json", *json, tr("write the findings as one JSON document"));
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, operands, json, &context] {
        if (context.reportExtras(*cmd)) return;
        if (operands->empty()) return context.usageError(format(tr("%s: name the manifest"), {"verify"}));
        if (operands->size() > 2)
            return context.usageError(format(tr("%s: unexpected argument '%s'"), {"verify", (*operands)[2]}));
        if ((*operands)[0].empty() || (operands->size() == 2 && (*operands)[1].empty()))
            return context.usageError(format(tr("%s: an empty path was given"), {"verify"}));
        verify((*operands)[0], operands->size() == 2 ? (*operands)[1] : std::string(), *json, context);
    });
}

}  // namespace varnel::cli
