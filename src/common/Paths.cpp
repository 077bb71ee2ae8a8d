// SPDX-License-Identifier: GPL-3.0-or-later
// Path helpers and the file and directory tests.
#include "common/Paths.h"

#include <sys/stat.h>

namespace varnel {

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

std::string AddBackslashKeepEmpty(const std::string& path) { return path.empty() ? path : AddBackslash(path); }

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // A link that loops or leads nowhere is still an entry of that name: opening it is what
    // fails, with a message that says why, rather than "no such file".
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace varnel
