// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the client's face-picture folder beside an OICQ directory.
#pragma once

#include <string>

namespace varnel {

// The face directory for an OICQ directory, ending in PathDelim: the parent of the OICQ
// directory followed by "newface/" when that directory exists, else followed by "face/" when
// that exists, else the empty text. Works on bytes: one trailing separator of `oicqDir` is
// dropped (a second one stays, which makes the OICQ directory its own parent); a directory
// without any other separator has no parent and so no face directory.
std::string FindFaceDir(const std::string& oicqDir);

}  // namespace varnel
