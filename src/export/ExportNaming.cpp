// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory and the file name of each stream.
#include "export/ExportNaming.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/Paths.h"
#include "common/TargetFolder.h"

namespace varnel {
namespace {

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
    return path;
}

bool isDotName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The target's name when the OICQ directory's own last component cannot name a subdirectory.
std::string fallbackTargetName(const std::string& oicqDirectory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(oicqDirectory.empty() ? std::string(".") : oicqDirectory, ec);
    if (!ec) {
        std::string name = LastDirName(withoutTrailingSeparators(absolute.lexically_normal().string()));
        if (!isDotName(name)) return name;
    }
    return "OICQ";
}

}  // namespace

std::string LastDirName(const std::string& path) {
    std::string trimmed = AddBackslash(path);
    trimmed.pop_back();
    std::size_t slash = trimmed.rfind(PathDelim);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string exportFileName(std::string_view elementName) {
    if (elementName.empty()) return "%00";
    if (elementName == ".") return "%2E";
    if (elementName == "..") return "%2E%2E";
    std::string out;
    out.reserve(elementName.size());
    for (char c : elementName) {
        if (c == PathDelim)
            out += "%2F";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> planFileNames(const std::vector<std::string>& fileNames) {
    NamePlan plan([&fileNames](std::uint64_t key) { return fileNames[key]; });
    for (std::size_t i = 0; i < fileNames.size(); ++i) plan.add(i, fileNames[i]);
    plan.plan();
    std::vector<std::string> out = fileNames;
    for (const auto& [key, name] : plan.renamed()) out[key] = name;
    return out;
}

std::uint32_t NamePlan::hashOf(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>()(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void NamePlan::add(std::uint64_t key, std::string_view fileName) {
    items_.push_back({hashOf(fileName), static_cast<std::uint32_t>(items_.size()), key});
}

bool NamePlan::holds(const std::vector<Item>& items, const std::string& name, bool folded) const {
    const std::string wanted = folded ? foldedName(name) : name;
    const std::uint32_t h = hashOf(wanted);
    auto it =
        std::lower_bound(items.begin(), items.end(), h, [](const Item& i, std::uint32_t v) { return i.hash < v; });
    for (; it != items.end() && it->hash == h; ++it) {
        const std::string fileName = nameOf_(it->key);
        if ((folded ? foldedName(fileName) : fileName) == wanted) return true;
    }
    return false;
}

void NamePlan::plan() {
    auto byHash = [](const Item& a, const Item& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
    };
    std::sort(items_.begin(), items_.end(), byHash);
    // Elements that share their file name with a later one, found among equal hashes.
    struct Repeated {
        std::uint32_t position;
        std::uint64_t key;
        std::string name;
    };
    std::vector<Repeated> repeated;
    for (std::size_t a = 0, b = 0; a < items_.size(); a = b) {
        for (b = a + 1; b < items_.size() && items_[b].hash == items_[a].hash;) ++b;
        if (b - a < 2) continue;
        std::vector<Repeated> group;
        for (std::size_t i = a; i < b; ++i)
            group.push_back({items_[i].position, items_[i].key, nameOf_(items_[i].key)});
        // By name, each name's elements in write order: all but the last of each are repeated.
        std::stable_sort(group.begin(), group.end(),
                         [](const Repeated& x, const Repeated& y) { return x.name < y.name; });
        for (std::size_t i = 0; i + 1 < group.size(); ++i)
            if (group[i].name == group[i + 1].name) repeated.push_back(std::move(group[i]));
    }
    std::sort(repeated.begin(), repeated.end(),
              [](const Repeated& x, const Repeated& y) { return x.position < y.position; });
    // For each name: every F~k below this N is taken already, so the search goes on from there
    // and many elements of one name stay linear.
    std::unordered_map<std::string, std::uint64_t> nextSuffix;
    for (const Repeated& r : repeated) {
        std::uint64_t& n = nextSuffix.try_emplace(r.name, 2).first->second;
        for (;; ++n) {
            std::string candidate = r.name + "~" + std::to_string(n);
            if (!holds(items_, candidate, false) && given_.insert(candidate).second) {
                renamed_.emplace(r.key, std::move(candidate));
                ++n;
                break;
            }
        }
    }
}

bool NamePlan::isPlanned(const std::string& name, bool folded) {
    if (!folded) return given_.count(name) != 0 || holds(items_, name, false);
    if (folded_.empty() && !items_.empty()) {
        folded_.reserve(items_.size());
        for (const Item& i : items_) folded_.push_back({hashOf(foldedName(nameOf_(i.key))), i.position, i.key});
        std::sort(folded_.begin(), folded_.end(), [](const Item& a, const Item& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
        });
        for (const std::string& g : given_) givenFolded_.insert(foldedName(g));
    }
    return givenFolded_.count(foldedName(name)) != 0 || holds(folded_, name, true);
}

std::string ExportNames::key(const std::string& name) const { return fold_ ? foldedName(name) : name; }

bool ExportNames::isFree(const std::string& name) {
    const std::string k = key(name);
    return reserved_.count(k) == 0 && given_.count(k) == 0 && !(plan_ && plan_->isPlanned(name, fold_));
}

std::string ExportNames::claim(const std::string& base, bool* renamed) {
    if (isFree(base)) {
        given_.insert(key(base));
        if (renamed) *renamed = false;
        return base;
    }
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
    std::string name = LastDirName(oicqDirectory);
    if (isDotName(name)) name = fallbackTargetName(oicqDirectory);
    return AddBackslash(exportDirectory) + name;
}

}  // namespace varnel
