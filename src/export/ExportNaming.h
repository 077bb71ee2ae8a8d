// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory named after the OICQ directory, and the stream files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// The file names given out in one run. The first stream written under a file name keeps it; a
// later one takes NAME~N with the smallest N >= 2 not yet given out. The same sequence of
// element names always gets the same sequence of file names.
class ExportNames {
public:
    // The file name for the next stream called elementName; *renamed tells whether it took a ~N.
    std::string claim(std::string_view elementName, bool* renamed = nullptr);
    bool taken(const std::string& fileName) const { return used_.count(fileName) != 0; }

private:
    std::unordered_set<std::string> used_;
    // For a name that had to be renamed: every NAME~k below this N is given out already.
    std::unordered_map<std::string, std::uint64_t> nextSuffix_;
};

}  // namespace varnel
