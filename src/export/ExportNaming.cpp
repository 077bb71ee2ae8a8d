// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory, the file name of each stream, its place on the target.
#include "export/ExportNaming.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/Catalogue.h"
#include "common/Paths.h"
#include "common/TargetFolder.h"
#include "common/Text.h"
#include "storage/CompoundFile.h"

namespace varnel {
namespace {

// A lone separator is kept, so the root stays "/" rather than becoming empty; "/a/b//" becomes
// "/a/b".
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
    return path;
}

// Names that cannot stand for a subdirectory of the export directory: empty, the directory itself,
// or its parent.
bool isDotName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The target's name when the OICQ directory's own last component cannot name a subdirectory.
std::string fallbackTargetName(const std::string& oicqDirectory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty OICQ directory is taken as the current one. lexically_normal resolves the "." and
    // ".." the name came from, and may leave a trailing separator, which is stripped so
    // LastDirName sees the real last component: "/x/qq/.." gives "x".
    fs::path absolute = fs::absolute(oicqDirectory.empty() ? std::string(".") : oicqDirectory, ec);
    if (!ec) {
        std::string name = LastDirName(withoutTrailingSeparators(absolute.lexically_normal().string()));
        if (!isDotName(name)) return name;
    }
    // Reached when the path resolves to the root, whose last component is empty, or when the
    // absolute path cannot be made.
    return "OICQ";
}

}  // namespace

std::string LastDirName(const std::string& path) {
    // Adding a separator and dropping the last byte removes one trailing separator: "/a/b/" and
    // "/a/b" both give "b".
    std::string trimmed = AddBackslash(path);
    trimmed.pop_back();
    std::size_t slash = trimmed.rfind(PathDelim);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string exportFileName(std::string_view elementName) {
    // These three are handled before the loop because, as file names, they would name no file, the
    // folder itself or its parent.
    if (elementName.empty()) return "%00";
    if (elementName == ".") return "%2E";
    if (elementName == "..") return "%2E%2E";
    std::string out;
    out.reserve(elementName.size());
    for (char c : elementName) {
        // Only the separator is escaped; "%" is not, so an element named "a%2Fb" and one named
        // "a/b" get the same file name, and the same-name rule then tells them apart.
        if (c == PathDelim)
            out += "%2F";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> planFileNames(const std::vector<std::string>& fileNames) {
    // The keys are indices into fileNames. The lambda holds fileNames by reference, which stays
    // valid because the plan lives only for this call.
    NamePlan plan([&fileNames](std::uint32_t key) { return fileNames[key]; });
    for (std::size_t i = 0; i < fileNames.size(); ++i) plan.add(static_cast<std::uint32_t>(i), fileNames[i]);
    plan.plan();
    std::vector<std::string> out = fileNames;
    // For ["a","b","a","a"], the last "a" keeps its name; the first becomes "a~2" and the third
    // "a~3", giving ["a~2","b","a~3","a"].
    for (const auto& [key, name] : plan.renamed()) out[key] = name;
    return out;
}

std::uint32_t NamePlan::hashOf(std::string_view name) {
    // Folds the 64-bit hash into 32 bits by xoring its halves. Equal names always give equal
    // values, and every match found by hash is confirmed against the name itself.
    const std::uint64_t h = std::hash<std::string_view>()(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void NamePlan::add(std::uint32_t key, std::string_view fileName) {
    // The position is the order of add, which is write order.
    items_.push_back({hashOf(fileName), static_cast<std::uint32_t>(items_.size()), key});
}

// Only valid inside plan, after items_ is sorted by hash and before it is released. The search
// finds the first item of that hash and compares each name of that hash exactly.
bool NamePlan::holds(const std::string& name) const {
    const std::uint32_t h = hashOf(name);
    auto it =
        std::lower_bound(items_.begin(), items_.end(), h, [](const Item& i, std::uint32_t v) { return i.hash < v; });
    for (; it != items_.end() && it->hash == h; ++it)
        if (nameOf_(it->key) == name) return true;
    return false;
}

bool NamePlan::indexHolds(const std::vector<std::uint32_t>& index, const std::string& name, bool folded) const {
    auto nameAt = [&](std::uint32_t key) { return folded ? foldedName(nameOf_(key)) : nameOf_(key); };
    const std::string wanted = folded ? foldedName(name) : name;
    const std::uint32_t h = hashOf(wanted);
    // The hashes are made again from the names: a lookup costs a few dozen names, and lookups
    // are few (a name the target would not take).
    auto it =
        std::partition_point(index.begin(), index.end(), [&](std::uint32_t key) { return hashOf(nameAt(key)) < h; });
    for (; it != index.end(); ++it) {
        const std::string at = nameAt(*it);
        if (hashOf(at) != h) break;
        if (at == wanted) return true;
    }
    return false;
}

std::vector<std::uint32_t> NamePlan::indexOf(bool folded) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byHash;  // hash, key
    byHash.reserve(index_.size());
    for (std::uint32_t key : index_) byHash.emplace_back(hashOf(folded ? foldedName(nameOf_(key)) : nameOf_(key)), key);
    // Sorting pairs orders equal hashes by key, so the index is the same for the same input.
    std::sort(byHash.begin(), byHash.end());
    std::vector<std::uint32_t> index;
    index.reserve(byHash.size());
    for (const auto& [hash, key] : byHash) index.push_back(key);
    return index;
}

void NamePlan::plan() {
    // Within a run of equal hashes, items stay in write order, which the stable_sort below keeps
    // for each name.
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
    });
    // Elements that share their file name with a later one, found among equal hashes.
    struct Repeated {
        std::uint32_t position;
        std::uint32_t key;
        std::string name;
    };
    std::vector<Repeated> repeated;
    for (std::size_t a = 0, b = 0; a < items_.size(); a = b) {
        for (b = a + 1; b < items_.size() && items_[b].hash == items_[a].hash;) ++b;
        // A hash shared by no other item cannot hold a repeated name.
        if (b - a < 2) continue;
        std::vector<Repeated> group;
        for (std::size_t i = a; i < b; ++i)
            group.push_back({items_[i].position, items_[i].key, nameOf_(items_[i].key)});
        // By name, each name's elements in write order: all but the last of each are repeated.
        std::stable_sort(group.begin(), group.end(),
                         [](const Repeated& x, const Repeated& y) { return x.name < y.name; });
        // Equal names are now adjacent and in write order, and every one followed by the same name
        // is not the last. For x at positions 1, 4 and 7, positions 1 and 4 are repeated and 7
        // keeps x.
        for (std::size_t i = 0; i + 1 < group.size(); ++i)
            if (group[i].name == group[i + 1].name) repeated.push_back(std::move(group[i]));
    }
    // Back to write order, so earlier elements get the smaller suffixes.
    std::sort(repeated.begin(), repeated.end(),
              [](const Repeated& x, const Repeated& y) { return x.position < y.position; });
    // For each name: every F~k below this N is taken already, so the search goes on from there
    // and many elements of one name stay linear.
    std::unordered_map<std::string, std::uint64_t> nextSuffix;
    for (const Repeated& r : repeated) {
        std::uint64_t& n = nextSuffix.try_emplace(r.name, 2).first->second;
        for (;; ++n) {
            std::string candidate = r.name + "~" + std::to_string(n);
            // A candidate must be no element's file name and not already given. The suffix counter
            // moves past the one just used.
            if (!holds(candidate) && given_.insert(candidate).second) {
                renamed_.emplace(r.key, std::move(candidate));
                ++n;
                break;
            }
        }
    }
    // From here on only the keys, in the order of the hashes.
    index_.reserve(items_.size());
    for (const Item& i : items_) index_.push_back(i.key);
    // Releases the 12-byte items; from here on, holds can no longer be used.
    std::vector<Item>().swap(items_);
}

bool NamePlan::isPlanned(const std::string& name, bool folded) {
    if (!folded) return given_.count(name) != 0 || indexHolds(index_, name, false);
    // The folded index is built on the first folded question and kept. An empty folded index
    // beside a non-empty plain one means it has not been built yet.
    if (foldedIndex_.empty() && !index_.empty()) {
        foldedIndex_ = indexOf(true);
        for (const std::string& g : given_) givenFolded_.insert(foldedName(g));
    }
    return givenFolded_.count(foldedName(name)) != 0 || indexHolds(foldedIndex_, name, true);
}

std::string ExportNames::key(const std::string& name) const { return fold_ ? foldedName(name) : name; }

bool ExportNames::isFree(const std::string& name) {
    const std::string k = key(name);
    // A name is free only if no reserved name, no name claimed this run, and no planned name of
    // the space matches it, all compared in the same form, folded or plain.
    return reserved_.count(k) == 0 && given_.count(k) == 0 && !(plan_ && plan_->isPlanned(name, fold_));
}

std::string ExportNames::claim(const std::string& base, bool* renamed) {
    if (isFree(base)) {
        given_.insert(key(base));
        if (renamed) *renamed = false;
        return base;
    }
    // The counter is kept per base. If "a" is reserved and "a~2" is planned, the first claim gives
    // "a~3" and the next claim for "a" starts at 4.
    std::uint64_t& n = nextSuffix_.try_emplace(base, 2).first->second;
    for (;; ++n) {
        std::string candidate = base + "~" + std::to_string(n);
        if (isFree(candidate)) {
            given_.insert(key(candidate));
            ++n;
            if (renamed) *renamed = true;
            return candidate;
        }
    }
}

std::string exportTargetDirectory(const std::string& oicqDirectory, const std::string& exportDirectory) {
    // "/data/qq/" as the OICQ directory gives the export directory, a separator, and "qq".
    std::string name = LastDirName(oicqDirectory);
    if (isDotName(name)) name = fallbackTargetName(oicqDirectory);
    return AddBackslash(exportDirectory) + name;
}

bool placeOnTarget(const TargetFolder& folder, ExportNames& names, const std::string& planned, const MakeOnTarget& make,
                   TargetName* placed, std::string* error) {
    // Each try gives out a new name; a target that folded every name into a few would
    // otherwise never end.
    constexpr int kMaxNameTries = 1000;
    std::string base = planned;
    // The planned name is already reserved for this element, so it is tried as it is, without
    // claim.
    placed->name = base;
    if (folder.windowsNames() && escapeRefusedName(base) != base) {
        base = escapeRefusedName(base);
        // Claiming the escaped name keeps it from matching a reserved name or one given out
        // before.
        placed->name = names.claim(base);
        placed->escaped = true;
    }
    for (int tries = 0;; ++tries) {
        const TargetFolder::Created created = make(placed->name, error);
        if (created == TargetFolder::Created::Ok) return true;
        if (created == TargetFolder::Created::Failed) return false;
        if (tries >= kMaxNameTries) {
            *error = format(tr("%s: the target disk accepts no name for this stream"),
                            {folder.path() + PathDelim + escapeElementName(placed->name)});
            return false;
        }
        // A refused name is escaped from what was last tried; a Taken result keeps the base and
        // takes the next free suffix.
        if (created == TargetFolder::Created::Refused) {
            base = escapeRefusedName(placed->name);
            placed->escaped = true;
        } else {
            placed->renamed = true;
        }
        placed->name = names.claim(base);
    }
}

void setFolderTime(const TargetFolder& folder, std::uint64_t filetime) {
    if (filetime == 0) return;
    const cfb::UnixTime time = cfb::unixTimeOf(filetime);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds);
    // Decision: a time the file system will not take leaves the directory's own; it is not data.
    ::futimens(folder.fd(), times);
}

}  // namespace varnel
