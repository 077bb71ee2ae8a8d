// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the client's face-picture folder beside an OICQ directory.
#include "friends/FaceDir.h"

#include "common/Paths.h"

namespace varnel {

// Drops one trailing separator, cuts at the last remaining separator to get the parent, and checks
// for both "face/" and "newface/" there; when both exist, "newface/" wins because it is checked
// last.
std::string FindFaceDir(const std::string& oicqDir) {
    if (oicqDir.empty()) return {};
    std::string dir = oicqDir;
    if (dir.back() == PathDelim) dir.pop_back();
    std::string::size_type last = dir.rfind(PathDelim);
    if (last == std::string::npos) return {};
    const std::string parent = dir.substr(0, last + 1);

    std::string result;
    const std::string face = parent + "face" + PathDelim;
    if (DirectoryExists(face)) result = face;
    const std::string newface = parent + "newface" + PathDelim;
    if (DirectoryExists(newface)) result = newface;
    return result;
}

}  // namespace varnel
