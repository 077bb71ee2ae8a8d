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
// Nothing is written anywhere but to standard output and standard error, and nothing is opened
// outside that folder and its orphans' folder but the manifest, its record and the databases the
// record names: every file and folder is reached from the target one name at a time, by
// descriptor, never through a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Json.h"
#include "common/Catalogue.h"
#include "common/FileDigest.h"
#include "common/FileIo.h"
#include "common/Paths.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "source/Container.h"

namespace varnel::cli {
namespace {

namespace fs = std::filesystem;

// One file the manifest lists.
struct Listed {
    std::string file;     // as the manifest writes it (escaped)
    bool beside = false;  // in the orphans' folder beside the target ("../NAME.orphans/...")
    std::string path;     // the bytes of its names joined by "/", relative to the target or the orphans' folder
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
    // A disk image's file system without a partition number: where it starts, as the export
    // opened it (by --offset, or at 0), so that a table that cannot be read is not needed.
    std::optional<std::uint64_t> offset;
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

// The file column's path as bytes, into listed->path and listed->beside, or why it cannot be one.
// Each component is unescaped. Decision: a component that is empty, "." or "..", or that holds "/"
// or a NUL byte once unescaped, makes the line damaged: such a name is never one the export wrote,
// and opened it would reach another file than the one listed (one outside the target among them).
// Only "../NAME.orphans/" may start a path: the orphans' folder beside the target.
bool listedPath(const std::string& file, Listed* listed, std::string* why) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t slash = file.find('/', start);
        const std::string component = file.substr(start, slash == std::string::npos ? slash : slash - start);
        if (component.empty() || component == "." || (component == ".." && index > 0)) {
            *why = tr("the file's path has an empty, \".\" or \"..\" component");
            return false;
        }
        std::optional<std::string> name =
            component == ".." ? std::optional<std::string>("..") : unescapeName(component);
        if (!name) {
            *why = tr("the file's name is not written as the manifest escapes names");
            return false;
        }
        if (component != ".." && (name->find('/') != std::string::npos || name->find('\0') != std::string::npos ||
                                  *name == "." || *name == "..")) {
            *why = tr("the file's name holds \"/\" or a NUL byte, or is \".\" or \"..\", once unescaped");
            return false;
        }
        names.push_back(std::move(*name));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string suffix = ".orphans";
    listed->beside = names.front() == "..";
    if (listed->beside) {
        if (names.size() < 3 || names[1].size() <= suffix.size() ||
            names[1].compare(names[1].size() - suffix.size(), suffix.size(), suffix) != 0) {
            *why = tr("the file's path leaves the folder other than into the orphans' folder beside it");
            return false;
        }
        names.erase(names.begin(), names.begin() + 2);
    }
    listed->path.clear();
    for (const std::string& name : names) listed->path += (listed->path.empty() ? "" : "/") + name;
    return true;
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
    if (!listedPath(fields[0], &listed, why)) return std::nullopt;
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

// The longest line a manifest may hold. Decision: 1 MiB, far beyond any line export writes (a
// path of 4096 bytes, every byte escaped, is 16 KiB), so that a file that is no manifest, or a
// damaged one, never makes verify hold more of it than this.
constexpr std::size_t kLongestLine = std::size_t(1) << 20;

// A manifest read one line at a time: no more than one line and one buffer of it are held.
class ManifestReader {
public:
    enum class Line {
        Whole,    // *line holds it, without its line feed
        Cut,      // the file ends before a line feed ends it; *line holds what there is
        TooLong,  // longer than allowed: skipped to its line feed, or not read on (see next)
        End,      // no more lines
        Failed,   // *error says why the file cannot be read on
    };
    bool open(const std::string& path, std::string* error) {
        fd_ = openRegularFile(path, error);
        return static_cast<bool>(fd_);
    }
    // The next line, of at most `longest` bytes. A longer one is read on to its end and dropped
    // when `skipLong`; otherwise reading stops there.
    Line next(std::string* line, std::size_t longest, bool skipLong, std::string* error) {
        line->clear();
        bool any = false, tooLong = false;
        for (;;) {
            if (at_ == end_) {
                if (ended_) return !any ? Line::End : tooLong ? Line::TooLong : Line::Cut;
                const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    *error = std::strerror(errno);
                    return Line::Failed;
                }
                at_ = 0;
                end_ = static_cast<std::size_t>(n);
                ended_ = n == 0;
                continue;
            }
            any = true;
            const char* start = buffer_.data() + at_;
            const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
            const std::size_t take = feed ? static_cast<std::size_t>(feed - start) : end_ - at_;
            if (!tooLong && line->size() + take > longest) {
                tooLong = true;
                std::string().swap(*line);
                if (!skipLong) return Line::TooLong;
            }
            if (!tooLong) line->append(start, take);
            at_ += take;
            if (feed) {
                ++at_;
                return tooLong ? Line::TooLong : Line::Whole;
            }
        }
    }

private:
    UniqueFd fd_;
    std::vector<char> buffer_ = std::vector<char>(std::size_t(1) << 16);
    std::size_t at_ = 0, end_ = 0;
    bool ended_ = false;
};

// The record of the run beside the manifest, when there is one. A record that is there but
// cannot be used is told (exit 1) and left aside.
std::optional<RunRecord> readRunRecord(const std::string& path, Context& context) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    auto unusable = [&]() -> std::optional<RunRecord> {
        context.fail(format(tr("%s: not a record of the run that export writes; it is left aside"), {path}));
        return std::nullopt;
    };
    // Decision: a record larger than 64 MiB is none that export writes (one database takes under
    // 1 KiB of it) and is not read into memory.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > (std::uint64_t(64) << 20)) return unusable();
    std::string text, error;
    if (!readWholeFile(path, &text, &error)) {
        context.fail(format(tr("cannot read the record of the run %s"), {error}));
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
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
            if (!number("partition") && number("offset_sectors"))
                database.offset = d["offset_sectors"].get<std::uint64_t>();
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

bool oneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder the manifest's paths start from, opened once, and the orphans' folder beside it:
// every file and folder below is opened relative to these, one name at a time, never through a
// symbolic link, so that nothing outside them is reached whatever the manifest and the record say.
class ExportTree {
public:
    // Opens the target as named: a link in the path typed is the user's choice (or the export's,
    // when the record names it), as the export takes it. *err: errno when it cannot be opened.
    void open(const std::string& root) {
        root_ = root;
        target_ = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!target_) {
            targetErr_ = errno;
            return;
        }
        // Decision: the orphans' folder is TARGET.orphans beside the target as it is named now
        // (found by the target's own name in its parent, links resolved), whatever name the
        // manifest's "../NAME.orphans/" gives: a copy moved with its orphans' folder is checked
        // where it is, and no manifest can point into another folder beside the target.
        char* real = ::realpath(root.c_str(), nullptr);
        const std::string resolved = real ? real : "";
        std::free(real);
        const std::string name = lastComponent(resolved);
        struct stat target {
        }, named{};
        UniqueFd parent(::openat(target_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (oneName(name) && parent && ::fstat(target_.get(), &target) == 0 &&
            ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(target, named)) {
            parent_ = std::move(parent);
            orphansName_ = name + ".orphans";
        }
    }
    const std::string& root() const { return root_; }
    // The folder's descriptor, or -1 with *err set.
    int folder(bool beside, int* err) {
        if (!beside) {
            *err = targetErr_;
            return target_.get();
        }
        if (!triedOrphans_) {
            triedOrphans_ = true;
            if (parent_) {
                orphans_ = UniqueFd(::openat(parent_.get(), orphansName_.c_str(), kFolderFlags));
                if (!orphans_) orphansErr_ = errno;
                // A link in the folder's place answers ENOTDIR or ELOOP, as the kernel has it.
                struct stat st {};
                if (!orphans_ && ::fstatat(parent_.get(), orphansName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    orphansErr_ = ELOOP;
            }
        }
        *err = orphansErr_;
        return orphans_.get();
    }
    // How the folder's files are named in messages and in the list of extra files.
    std::string shown(bool beside) const {
        return AddBackslash(root_) + (beside ? "../" + (orphansName_.empty() ? ".orphans" : orphansName_) + "/" : "");
    }
    std::string relativeName(bool beside) const {
        return beside ? "../" + (orphansName_.empty() ? ".orphans" : orphansName_) : std::string();
    }

private:
    std::string root_;
    UniqueFd target_, parent_, orphans_;
    int targetErr_ = ENOENT, orphansErr_ = ENOENT;
    bool triedOrphans_ = false;
    std::string orphansName_;  // empty: the target has no name in a parent (it is "/")
};

// A folder in which files the manifest does not list are extra: `name` in the target ("" for the
// target itself), or the orphans' folder beside it.
struct ExtraFolder {
    bool beside = false;
    std::string name;
    bool operator<(const ExtraFolder& o) const { return std::tie(beside, name) < std::tie(o.beside, o.name); }
};

// The folders in which files the manifest does not list are extra: the folder of each OICQ
// directory's files and its orphans' folder beside it. Decision: with a record these are the
// export's own folders (a batch's export directory may hold other things, its records among
// them); without one, the whole target and the orphans' folder beside it where the manifest
// reaches into it. A folder the record names by anything but one plain name is not looked in.
std::vector<ExtraFolder> exportFolders(const std::optional<RunRecord>& record, const std::vector<Listed>& listed) {
    std::set<ExtraFolder> folders;
    if (record && !record->filesRelativeTo.empty()) {
        for (const RecordedDatabase& d : record->databases) {
            if (fs::path(d.exportDirectory).lexically_normal() ==
                fs::path(record->filesRelativeTo).lexically_normal()) {
                folders.insert({false, ""});
                folders.insert({true, ""});
            } else if (const std::string name = lastComponent(d.exportDirectory); oneName(name)) {
                folders.insert({false, name});
                folders.insert({false, name + ".orphans"});
            }
        }
    } else {
        folders.insert({false, ""});
    }
    for (const Listed& l : listed)
        if (l.beside) folders.insert({true, ""});
    return {folders.begin(), folders.end()};
}

// The escaped form of a path of bytes, components joined by "/", as the manifest writes it.
std::string escapedPath(const std::string& path) {
    std::vector<std::string> names;
    for (const std::filesystem::path& name : std::filesystem::path(path)) names.push_back(name.string());
    return joinEscaped(names);
}

// The key of a listed file among all listed: its path, behind a NUL in the orphans' folder.
std::string listedKey(bool beside, const std::string& path) { return beside ? std::string(1, '\0') + path : path; }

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

// Hashes the open file from its start to its end.
Finding hashOpenFile(int fd, const std::string& path, const Listed& listed) {
    Sha256 hash;
    std::uint64_t size = 0;
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {"unreadable", std::nullopt, {}, errnoMessage(path, errno)};
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    const std::string sha256 = hash.hexDigest();
    return {size == listed.size && sha256 == listed.sha256 ? "ok" : "changed", size, sha256, {}};
}

// Reads a file the manifest lists, from the target (or the orphans' folder) one name at a time.
// Decision: whatever stands in a listed file's place but a regular file (a link, a folder, a
// device) is "changed", and so is a link in place of one of its folders: the export writes
// regular files and folders only, and no link is followed out of the copy. A file in place of a
// folder leaves the listed file missing.
Finding checkFile(ExportTree& tree, const Listed& listed) {
    if (listed.writeFailed) return {"failed", std::nullopt, {}, {}};
    int err = 0;
    const int top = tree.folder(listed.beside, &err);
    std::string shown = tree.shown(listed.beside);
    if (top < 0) {
        if (err == ENOENT || err == ENOTDIR) return {"missing", std::nullopt, {}, {}};
        if (err == ELOOP)
            return {
                "changed", std::nullopt, {}, format(tr("%s: a symbolic link stands in the folder's place"), {shown})};
        return {"unreadable", std::nullopt, {}, errnoMessage(shown, err)};
    }
    UniqueFd held;
    int at = top;
    std::size_t start = 0;
    for (std::size_t slash; (slash = listed.path.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string name = listed.path.substr(start, slash - start);
        shown += name;
        UniqueFd next(::openat(at, name.c_str(), kFolderFlags));
        if (!next) {
            err = errno;
            struct stat st {};
            if (err == ENOENT) return {"missing", std::nullopt, {}, {}};
            if ((err == ELOOP || err == ENOTDIR) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return S_ISLNK(st.st_mode)
                           ? Finding{"changed",
                                     std::nullopt,
                                     {},
                                     format(tr("%s: a symbolic link stands in the folder's place"), {shown})}
                           : Finding{"missing", std::nullopt, {}, {}};
            return {"unreadable", std::nullopt, {}, errnoMessage(shown, err)};
        }
        held = std::move(next);
        at = held.get();
        shown += "/";
    }
    const std::string name = listed.path.substr(start);
    shown += name;
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        if (err == ENOENT || err == ENOTDIR) return {"missing", std::nullopt, {}, {}};
        return {"unreadable", std::nullopt, {}, errnoMessage(shown, err)};
    }
    if (!S_ISREG(st.st_mode)) return {"changed", std::nullopt, {}, format(tr("%s: not a regular file"), {shown})};
    UniqueFd file(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        err = errno;
        if (err == ENOENT) return {"missing", std::nullopt, {}, {}};
        if (err == ELOOP) return {"changed", std::nullopt, {}, format(tr("%s: not a regular file"), {shown})};
        return {"unreadable", std::nullopt, {}, errnoMessage(shown, err)};
    }
    // Swapped for something else between the look and the open: read nothing from it.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {"changed", std::nullopt, {}, format(tr("%s: not a regular file"), {shown})};
    return hashOpenFile(file.get(), shown, listed);
}

// The files below the open folder `fd` that no listed key names, into *extra as paths relative to
// the folder (`below` in front); folders are entered by descriptor, links are not followed (a link
// is an extra file itself). Folders that cannot be read go to *errors.
void findExtra(int fd, const std::string& shown, const std::string& below, bool beside,
               const std::set<std::string>& paths, const std::vector<struct stat>& records,
               std::vector<std::string>* extra, std::vector<std::string>* errors) {
    std::vector<std::string> names;
    {
        UniqueFd copy(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* dir = copy ? ::fdopendir(copy.get()) : nullptr;
        if (!dir) {
            errors->push_back(format(tr("cannot look for extra files in %s: %s"), {shown, std::strerror(errno)}));
            return;
        }
        copy.release();
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        const int err = errno;
        ::closedir(dir);
        if (err != 0)
            errors->push_back(format(tr("cannot look for extra files in %s: %s"), {shown, std::strerror(err)}));
    }
    for (const std::string& name : names) {
        const std::string relative = below.empty() ? name : below + "/" + name;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                errors->push_back(
                    format(tr("cannot look for extra files in %s"), {errnoMessage(shown + "/" + name, errno)}));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(fd, name.c_str(), kFolderFlags));
            if (!child) {
                if (errno != ENOENT)
                    errors->push_back(
                        format(tr("cannot look for extra files in %s"), {errnoMessage(shown + "/" + name, errno)}));
                continue;
            }
            findExtra(child.get(), shown + "/" + name, relative, beside, paths, records, extra, errors);
            continue;
        }
        if (paths.count(listedKey(beside, relative))) continue;
        if (std::any_of(records.begin(), records.end(), [&st](const struct stat& r) { return sameFile(st, r); }))
            continue;
        extra->push_back(relative);
    }
}

// Reads a database inside a disk image or archive again, as the export read it: by its inode in a
// disk image, by its member name in an archive. Decision: an image that is not there is "absent",
// as a plain database would be; one that is there but cannot be opened is "unreadable".
Finding checkDatabaseInContainer(const RecordedDatabase& d, const source::UnpackLimits& limits) {
    struct stat st {};
    if (::stat(d.container.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {"absent", std::nullopt, {}, {}};
        return {"unreadable", std::nullopt, {}, errnoMessage(d.container, errno)};
    }
    source::InnerName name;
    name.partition = d.partition > 0 ? d.partition : -1;
    name.byInode = d.member.empty();
    name.inode = d.inode;
    name.path = d.member;
    bool missing = false;
    FileDigest digest;
    if (!d.member.empty()) {
        // Decision: an archive's member is hashed as it streams out of the archive, never spooled:
        // verify writes nothing, not even a temporary file (which $TMPDIR may put inside TARGET).
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
            return {
                "unreadable", std::nullopt, {}, format(tr("%s: not a regular file or a block device"), {d.container})};
        digest =
            source::digestArchiveMember(d.container, d.member, source::innerLabel(d.container, name), limits, &missing);
        if (missing) return {"absent", std::nullopt, {}, {}};
    } else {
        std::string error;
        std::unique_ptr<source::Container> container = source::openContainer(d.container, &error, limits, d.offset);
        if (!container) return {"unreadable", std::nullopt, {}, error};
        std::unique_ptr<cfb::ByteSource> bytes = container->openFile(name, nullptr, &error, &missing);
        if (!bytes) return {missing ? "absent" : "unreadable", std::nullopt, {}, missing ? std::string() : error};
        digest = cfb::digestSource(*bytes, d.path);
    }
    if (!digest.error.empty()) return {"unreadable", std::nullopt, {}, digest.error};
    const bool same = digest.size == d.size && digest.sha256 == d.sha256;
    return {same ? "unchanged" : "changed", digest.size, digest.sha256, {}};
}

Finding checkDatabase(const RecordedDatabase& d, const source::UnpackLimits& limits) {
    if (d.sha256.empty()) return {"unrecorded", std::nullopt, {}, {}};
    if (!d.container.empty()) return checkDatabaseInContainer(d, limits);
    // Decision: the record is a file like any other and may have been edited: a path that does not
    // end in one of the two databases an export reads is not opened, so that a record cannot make
    // verify hash and size any file of the machine.
    const std::string name = lastComponent(d.path);
    if (name != "user.db" && name != "msg.db")
        return {"unreadable",
                std::nullopt,
                {},
                format(tr("%s: not a database that export reads (user.db or msg.db); it is not read"), {d.path})};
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

void verify(const std::string& manifest, std::string target, bool json, const source::UnpackLimits& limits,
            Context& context) {
    // The first line first: a file that is no manifest is refused before any more of it is read.
    ManifestReader reader;
    std::string error, line;
    if (!reader.open(manifest, &error))
        return context.fail(format(tr("cannot read the manifest %s"), {error}), kExitUsage);
    const std::string header = manifestHeader().substr(0, manifestHeader().size() - 1);
    const ManifestReader::Line first = reader.next(&line, header.size(), false, &error);
    if (first == ManifestReader::Line::Failed)
        return context.fail(format(tr("cannot read the manifest %s"), {manifest + ": " + error}), kExitUsage);
    if (first != ManifestReader::Line::Whole || line != header)
        return context.fail(format(tr("%s:1: not a manifest: the first line is not the header that export --manifest "
                                      "writes"),
                                   {manifest}),
                            kExitUsage);

    const std::string recordPath = manifest + ".provenance.json";
    const std::optional<RunRecord> record = readRunRecord(recordPath, context);
    if (target.empty()) {
        // Decision: without a record that names it, the folder is not guessed: the manifest may lie
        // anywhere, and every file would be reported missing from the wrong folder.
        if (!record || record->filesRelativeTo.empty())
            return context.usageError(format(tr("%s: no record of the run %s names the folder the manifest's paths "
                                                "start from; name it as TARGET"),
                                             {"verify", recordPath}));
        // Decision: the root folder is never taken from a record (no export writes into it, and it
        // would let a record send verify over the whole machine); it may still be named as TARGET.
        if (fs::path(record->filesRelativeTo).lexically_normal() == fs::path("/"))
            return context.usageError(format(tr("%s: the record of the run %s names the root folder \"/\" as the "
                                                "folder the manifest's paths start from; name the folder as TARGET"),
                                             {"verify", recordPath}));
        target = record->filesRelativeTo;
    }
    std::string root = target;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    ExportTree tree;
    tree.open(root);

    std::unique_ptr<JsonWriter> document;
    if (json) {
        document = std::make_unique<JsonWriter>(context.out);
        document->beginObject()
            .field("manifest", manifest)
            .field("record", orNull(record ? recordPath : std::string()));
        document->field("target", target).key("damaged_lines").beginArray();
    }
    // The lines one by one: each damaged one told as it is met, the others kept for the checks.
    std::vector<Listed> listed;
    std::size_t damaged = 0;
    auto damagedLine = [&](std::size_t number, const std::string& why) {
        const std::string text =
            format(tr("%s:%s: damaged line left out: %s"), {manifest, std::to_string(number), why});
        ++damaged;
        if (document) document->value(text);
        context.fail(text);
    };
    for (std::size_t number = 2;; ++number) {
        const ManifestReader::Line got = reader.next(&line, kLongestLine, true, &error);
        if (got == ManifestReader::Line::End) break;
        if (got == ManifestReader::Line::Failed) {
            damagedLine(number, format(tr("the manifest cannot be read from here on: %s"), {error}));
            break;
        }
        if (got == ManifestReader::Line::TooLong) {
            damagedLine(number, format(tr("the line is longer than %s bytes"), {std::to_string(kLongestLine)}));
            continue;
        }
        if (got == ManifestReader::Line::Cut) {
            damagedLine(number, tr("the line is cut short: no line feed ends it"));
            break;
        }
        std::string why;
        std::optional<Listed> one = parseLine(line, &why);
        if (one)
            listed.push_back(std::move(*one));
        else
            damagedLine(number, why);
    }
    if (document) document->endArray().key("files").beginArray();

    // The manifest and its record are no export's files, wherever they lie.
    std::vector<struct stat> records;
    for (const std::string& path : {manifest, recordPath}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) records.push_back(st);
    }

    Tally tally;
    std::set<std::string> paths;
    for (const Listed& l : listed) {
        paths.insert(listedKey(l.beside, l.path));
        const Finding found = checkFile(tree, l);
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

    for (const ExtraFolder& folder : exportFolders(record, listed)) {
        int err = 0;
        const int top = tree.folder(folder.beside, &err);
        if (top < 0) continue;
        UniqueFd named;
        if (!folder.name.empty()) {
            named = UniqueFd(::openat(top, folder.name.c_str(), kFolderFlags));
            if (!named) continue;
        }
        const std::string shown =
            folder.name.empty() ? (folder.beside ? tree.shown(true) : root) : AddBackslash(root) + folder.name;
        // In name order, so that the same folder gives the same lines on every run.
        std::vector<std::string> extra, errors;
        findExtra(named ? named.get() : top, shown, folder.name, folder.beside, paths, records, &extra, &errors);
        for (const std::string& e : errors) context.fail(e);
        std::sort(extra.begin(), extra.end());
        tally.extra += extra.size();
        for (const std::string& relative : extra) {
            const std::string text =
                folder.beside ? tree.relativeName(true) + "/" + escapedPath(relative) : escapedPath(relative);
            if (document)
                document->value(text);
            else
                context.out << "extra\t" << text << "\n";
        }
    }
    if (document) document->endArray().key("databases").beginArray();

    if (record) {
        for (const RecordedDatabase& d : record->databases) {
            const Finding found = checkDatabase(d, limits);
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
    const bool asRecorded = tally.asRecorded(damaged);
    if (document) {
        document->endArray().key("summary").beginObject();
        document->field("ok", tally.ok).field("changed", tally.changed).field("missing", tally.missing);
        document->field("unreadable", tally.unreadable).field("failed", tally.failed).field("extra", tally.extra);
        document->field("damaged_lines", damaged).field("databases_unchanged", tally.unchanged);
        document->field("databases_changed", tally.databasesChanged).field("databases_absent", tally.absent);
        document->field("databases_unreadable", tally.databasesUnreadable);
        document->field("databases_unrecorded", tally.unrecorded).endObject();
        document->field("as_recorded", asRecorded).endObject().finish();
    }
    context.checkOutput();
    const std::string closing = closingLine(manifest, tally, damaged, record.has_value());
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
    auto unpack = std::make_shared<UnpackOptions>();
    addUnpackOptions(*cmd, *unpack);
    addQuietFlag(*cmd, context);
    cmd->callback([cmd, operands, json, unpack, &context] {
        if (context.reportExtras(*cmd)) return;
        if (operands->empty()) return context.usageError(format(tr("%s: name the manifest"), {"verify"}));
        if (operands->size() > 2)
            return context.usageError(format(tr("%s: unexpected argument '%s'"), {"verify", (*operands)[2]}));
        if ((*operands)[0].empty() || (operands->size() == 2 && (*operands)[1].empty()))
            return context.usageError(format(tr("%s: an empty path was given"), {"verify"}));
        source::UnpackLimits limits;
        if (!unpackLimits(*unpack, &limits, context)) return;
        verify((*operands)[0], operands->size() == 2 ? (*operands)[1] : std::string(), *json, limits, context);
    });
}

}  // namespace varnel::cli
