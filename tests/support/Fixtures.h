// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixtures: temporary folders, files, and compound files built with an independent writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel::test {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Creates every missing folder of path.
void makeDirs(const std::string& path);

// One element of a compound file to build: a path of names joined by "/" (storages are made for
// every folder on the way) and, for a stream, its bytes. An item whose path ends in "/" is an
// empty storage.
struct Element {
    std::string path;
    std::string data;
};

// Builds a version 3 compound file at `out` with `gsf createole` from the elements, through a
// folder tree in `work` (a folder that this call may fill). Top-level elements are the children
// of the root.
void makeCompoundFile(const std::string& out, const std::vector<Element>& elements, const std::string& work);

// Runs a command (argv, no shell); returns its exit status and its standard output.
std::pair<int, std::string> runCommand(const std::vector<std::string>& argv);

// Offset of the 128-byte directory entry whose name is `name` (UTF-8 converted to UTF-16LE),
// found by scanning directory-entry positions of the file's bytes; npos when absent.
std::size_t findDirEntry(const std::string& fileBytes, const std::string& name, std::uint32_t sectorSize = 512);

void putLe16(std::string& bytes, std::size_t offset, std::uint16_t value);
void putLe32(std::string& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t getLe32(const std::string& bytes, std::size_t offset);

}  // namespace varnel::test
