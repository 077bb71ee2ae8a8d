// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory named after the OICQ directory, and the stream files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// The last component of a directory path: one trailing separator is dropped, then the bytes
// after the last separator are taken (all of them when there is none). Empty when the path ends
// with two separators.
std::string LastDirName(const std::string& path);

// The export directory, the separator, and the last component of the OICQ directory. When that
// component is empty, "." or "..", the last component of the OICQ directory's absolute path
// stands in; "OICQ" when even that is empty (the root).
std::string exportTargetDirectory(const std::string& oicqDirectory, const std::string& exportDirectory);

// The file name an element name is written under: "/" becomes "%2F"; the names "", "." and ".."
// become "%00", "%2E" and "%2E%2E". Every other byte stays as it is. The result is never empty,
// never "." or "..", and holds no "/".
std::string exportFileName(std::string_view elementName);

// The conservative same-name rule over one name space (the target directory of the flat layout,
// or one directory of the tree layout). fileNames: the file names (after exportFileName) of its
// elements in write order. Where k >= 2 elements share a file name F, the last of them keeps F,
// so that every file the original layout produces holds the element it would; the others, in
// write order, take F~N with the smallest N >= 2 such that F~N is none of fileNames and was not
// given out before. Nothing is overwritten, a real element's own name is never taken, and the
// same list always gives the same names. Returns the names in the order of fileNames.
std::vector<std::string> planFileNames(const std::vector<std::string>& fileNames);

}  // namespace varnel
