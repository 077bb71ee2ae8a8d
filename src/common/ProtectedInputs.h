// SPDX-License-Identifier: GPL-3.0-or-later
// What a run reads, which nothing the writing policy writes may open, empty, replace or make anything in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

// Files and folders a run reads, in force for this object's lifetime for the whole process (the
// registrations of several objects add up). While they are in force, OutputFile, writeFileBytes,
// MakeDirPath and TargetFolder refuse to write over any of them or into any folder below one of
// the folders, before anything is opened for writing. Front ends add what a run reads (the OICQ
// directories, their databases, friends.v30, the face folder, the files a browser has open)
// before the run writes anything.
class ProtectedInputs {
public:
    ProtectedInputs();
    ~ProtectedInputs();
    ProtectedInputs(const ProtectedInputs&) = delete;
    ProtectedInputs& operator=(const ProtectedInputs&) = delete;

    // A file or folder read in this run, as typed (relative to the current folder), a folder with
    // everything below it. A symbolic link stands for what it leads to. A path that reaches
    // nothing is left out: what does not exist cannot be written over, and a file made in its
    // place lies in a folder that is kept.
    void add(const std::string& path);

private:
    std::uint64_t id_;
};

// Why writing at path (a file or folder to be made, opened for writing, emptied or replaced;
// it need not exist yet) would change an input in force: path is one, or lies in an input folder,
// or (holds: a folder the writer fills) an input lies in it. "PATH: ..." naming both paths; empty
// when it would not. Decided by device and inode where the things exist, by resolved paths (the
// nearest existing folder resolved, the rest as typed) where they do not yet.
std::string inputReachedBy(const std::string& path, bool holds = false);
// The same for a folder opened by descriptor (shown: its path for the message): it is an input,
// or lies in an input folder.
std::string inputReachedByFolder(int fd, const std::string& shown);
// The same for something known by device and inode, in a folder that has passed the check: it is
// an input itself.
std::string inputReachedByEntry(dev_t device, ino_t inode, const std::string& shown);

// Whether path is folder or lies in it (neither needs to exist), decided as inputReachedBy decides.
bool liesIn(const std::string& path, const std::string& folder);

}  // namespace varnel
