// SPDX-License-Identifier: GPL-3.0-or-later
// A small compound-file writer of its own for tests: versions 3 and 4, mini stream, DIFAT.
//
// gsf only writes version 3 files and cannot give names that a file system refuses ("/", "\\",
// NUL-free but odd ones); this writer makes both. It shares no code with the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::test {

// One element to write: its names from the root (UTF-8), whether it is a storage, and for a
// stream its bytes. Storages on the way are made as needed.
struct CfbElement {
    std::vector<std::string> path;
    bool storage = false;
    std::string data;
};

// The bytes of a compound file of the given major version (3: 512-byte sectors, 4: 4096) that
// holds the elements. Each storage's children form a balanced binary tree in the format's name
// order (shorter names first, then upper-cased code units). Streams below 4096 bytes go to the
// mini stream.
std::string buildCompoundFile(const std::vector<CfbElement>& elements, std::uint16_t majorVersion = 3);

// A compound file whose stream names meet file names and the lines of sha256sum and the manifest
// badly: control characters (a C1 one too), the bytes sha256sum escapes (backslash, line feed,
// carriage return, also at the end), "/" and the names a folder cannot hold (written as %XX), a
// literal "%2F" beside them, same names (NAME~N, storages "S1" and "S2") and a lone surrogate
// (bytes that are not UTF-8).
std::string hostileNamesCompoundFile();

// The format's name order: true when a sorts before b.
bool cfbNameLess(const std::u16string& a, const std::u16string& b);

}  // namespace varnel::test
