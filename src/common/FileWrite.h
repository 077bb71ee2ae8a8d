// SPDX-License-Identifier: GPL-3.0-or-later
// The one way Varnel writes a file: create or replace, nothing followed, success once on disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/FileIo.h"

namespace varnel {

// A file being written in full: created, or an existing regular file emptied once it is open (a
// file that cannot be opened for writing keeps its contents). A symbolic link in the file's place
// is refused, never followed; a FIFO, socket, device or directory is refused without waiting for
// a reader. Every error is "PATH: reason".
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes a file that was not committed; what was written stays as it is.
    ~OutputFile();

    // Opens path for writing; mode gives a new file's permission bits (less the umask). False with
    // *error "PATH: reason" ("PATH: a symbolic link stands in its place", "PATH: not a regular
    // file" among them).
    bool open(const std::string& path, std::string* error, mode_t mode = 0666);
    // Takes a regular file already opened for writing and emptied (TargetFolder::create), without
    // O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME or O_NONBLOCK, to be written and committed as one
    // this object opened; path is for messages.
    void adopt(UniqueFd file, std::string path);
    // The descriptor, for writers that copy straight into it (copy_file_range); -1 when closed.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Writes all of data at the file's position. False with *error "PATH: reason".
    bool write(std::string_view data, std::string* error);
    // When commit() brings the data to the disk: now, with the file's own sync, or later, by a
    // caller that syncs the whole file system once after many files (syncfs) and reports success
    // only after that.
    enum class Sync { Now, Later };
    // Reports success only once the data is safely written: it is synced to the disk (a file
    // system that cannot sync is not a failure; Sync::Later leaves that to the caller), then the
    // file is closed (where a network file system reports a write it could not complete). False
    // with *error "PATH: reason".
    bool commit(std::string* error, Sync sync = Sync::Now);

private:
    int fd_ = -1;
    std::string path_;
};

// Which step of writeFileBytes failed.
enum class WriteStep { Create, Write };

// Makes data the whole content of path with OutputFile: open, write, commit (with `sync`). False
// with *error "PATH: reason", and *failedStep (when given) telling whether the file could not be
// opened or the data could not be written.
bool writeFileBytes(const std::string& path, std::string_view data, std::string* error, WriteStep* failedStep = nullptr,
                    OutputFile::Sync sync = OutputFile::Sync::Now, mode_t mode = 0666);

// A scratch file in `folder` that no name leads to, gone once closed, for bytes to be read back at
// random positions: an unnamed file (O_TMPFILE) where the file system has them and `unnamed`, else
// a new name removed at once. Refused, as every write is, where the folder is an input in force or
// lies in one. Invalid with *reason: the system's reason (errno set), or the refusal ("FOLDER: ...").
UniqueFd makeScratchFile(const std::string& folder, bool unnamed, std::string* reason);

// Creates every missing directory of path, one level at a time from its first component. False
// with *error ("PATH: reason") when a level cannot be created.
bool MakeDirPath(const std::string& path, std::string* error);

}  // namespace varnel
