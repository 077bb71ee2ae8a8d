// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory, the file name of each stream, its place on the target.
#include "export/ExportNaming.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/Catalogue.h"
#include "common/Paths.h"
#include "common/TargetFolder.h"
#include "common/Text.h"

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
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < fileNames.size(); ++i) last[fileNames[i]] = i;
    std::vector<std::string> out;
    out.reserve(fileNames.size());
    std::unordered_set<std::string> given;
    // For each name: every F~k below this N is taken already, so the search goes on from there
    // and many elements of one name stay linear.
    std::unordered_map<std::string, std::uint64_t> nextSuffix;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        const std::string& name = fileNames[i];
        if (last[name] == i) {
            out.push_back(name);
            continue;
        }
        std::uint64_t& n = nextSuffix.try_emplace(name, 2).first->second;
        for (;; ++n) {
            std::string candidate = name + "~" + std::to_string(n);
            if (last.count(candidate) == 0 && given.insert(candidate).second) {
                out.push_back(std::move(candidate));
                ++n;
                break;
            }
        }
    }
    return out;
}

std::string ExportNames::key(const std::string& name) const { return fold_ ? foldedName(name) : name; }

std::string ExportNames::claim(const std::string& base, bool* renamed) {
    auto free = [&](const std::string& name) {
        const std::string k = key(name);
        return reserved_.count(k) == 0 && given_.count(k) == 0;
    };
    if (free(base)) {
        given_.insert(key(base));
        if (renamed) *renamed = false;
        return base;
    }
    std::uint64_t& n = nextSuffix_.try_emplace(base, 2).first->second;
    for (;; ++n) {
        std::string candidate = base + "~" + std::to_string(n);
        if (free(candidate)) {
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

bool placeOnTarget(const TargetFolder& folder, ExportNames& names, const std::string& planned, const MakeOnTarget& make,
                   TargetName* placed, std::string* error) {
    // Each try gives out a new name; a target that folded every name into a few would
    // otherwise never end.
    constexpr int kMaxNameTries = 1000;
    std::string base = planned;
    placed->name = base;
    if (folder.windowsNames() && escapeRefusedName(base) != base) {
        base = escapeRefusedName(base);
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
    // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
    constexpr std::int64_t kEpochOffset = 116444736000000000;
    const std::int64_t units = static_cast<std::int64_t>(filetime > INT64_MAX ? INT64_MAX : filetime) - kEpochOffset;
    std::int64_t seconds = units / 10000000, rest = units % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    // Decision: a time the file system will not take leaves the directory's own; it is not data.
    ::futimens(folder.fd(), times);
}

}  // namespace varnel
