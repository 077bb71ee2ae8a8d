// SPDX-License-Identifier: GPL-3.0-or-later
// Export of the browser's selection: a stream to a file, a storage to a folder tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"

namespace varnel::browser {

// One selected element: a stream or a storage (the root stands for the whole file).
struct ExportItem {
    std::shared_ptr<const cfb::CompoundFile> file;
    std::uint32_t id = cfb::kNoStream;
};

struct ExportTally {
    std::uint64_t filesWritten = 0;  // complete, or holding what a damaged stream gave
    std::uint64_t foldersMade = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t renamed = 0;          // saved as NAME~N: the name was taken in its folder
    std::uint64_t escapedNames = 0;     // saved with %XX: the target refuses characters of the name
    std::vector<std::string> problems;  // what could not be read, "FILE: ELEMENT: reason" each
    std::string writeError;             // the failure that ended the run ("PATH: reason"); empty when none
    // Set only when the cancel left something undone: a cancel that comes once the last file is
    // finished changes nothing.
    bool cancelled = false;
    std::string removedFile;  // the unfinished file the cancel removed ("PATH"); empty when none
};

// Contract: nothing is written outside the chosen folder and nothing that exists is overwritten
// there. A storage is laid out as the database export's tree layout lays it out: names go through
// exportFileName (no "/", never "." or ".."), same names within a folder follow planFileNames, a
// name the target refuses is written with %XX, and a name that is taken (by something there
// before, or on a case-insensitive target by an earlier element) becomes NAME~N. Folders are made
// and files created relative to their parent folder's descriptor (TargetFolder) without following
// symbolic links. A damaged stream's file holds the bytes before the damage and the reason is
// reported; a failed write ends the run. The file of a stream that was cancelled midway is removed,
// and so is every folder the run made that the cancel leaves empty.
// The run may go on another thread than the one that asks it to cancel().
class SelectionExport {
public:
    // Called after each piece of a stream and after each element; may ask to cancel().
    std::function<void(const ExportTally&)> onProgress;
    void cancel() { cancel_ = true; }

    // Exports the items into the existing folder `folder`: a stream as a file, a storage as a
    // folder of its own holding its streams and storages, depth first in listing order.
    ExportTally toFolder(const std::vector<ExportItem>& items, const std::string& folder);
    // Writes one stream to exactly `path` (which the user chose; an existing regular file there
    // is replaced, a symbolic link is refused).
    ExportTally streamToFile(const ExportItem& item, const std::string& path);

    static constexpr std::size_t kPieceSize = 1 << 20;

private:
    class Run;
    std::atomic<bool> cancel_{false};
};

}  // namespace varnel::browser
