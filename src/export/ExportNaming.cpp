// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory and the file name of each stream.
#include "export/ExportNaming.h"

#include <filesystem>
#include <system_error>

#include "common/Paths.h"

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

std::string ExportNames::claim(std::string_view elementName, bool* renamed) {
    std::string name = exportFileName(elementName);
    if (used_.insert(name).second) {
        if (renamed) *renamed = false;
        return name;
    }
    // Every NAME~k below the remembered N is given out already, so the search starts there; a
    // run with many streams of one name stays linear.
    std::uint64_t& n = nextSuffix_.try_emplace(name, 2).first->second;
    for (;; ++n) {
        std::string candidate = name + "~" + std::to_string(n);
        if (used_.insert(candidate).second) {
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
