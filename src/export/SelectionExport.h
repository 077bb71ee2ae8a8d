// SPDX-License-Identifier: GPL-3.0-or-later
// Export of chosen elements of a compound file: a stream to a file, a storage to a folder tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/ExportRun.h"
#include "storage/CompoundFile.h"

namespace varnel {

// One chosen element: a stream or a storage (the root stands for the whole file).
struct ExportItem {
    std::shared_ptr<const cfb::CompoundFile> file;
    std::uint32_t id = cfb::kNoStream;
};

// Contract: nothing is written outside the chosen folder and nothing that exists is overwritten
// there. A storage is laid out as the database export's tree layout lays it out, through the same
// walk (walkStorage) and the same copy (copyJob): names go through exportFileName (no "/", never
// "." or ".."), same names within a folder follow planFileNames, a name the target refuses is
// written with %XX, and a name that is taken (by something there before, or on a
// case-insensitive target by an earlier element) becomes NAME~N. Folders are made and files
// created relative to their parent folder's descriptor (TargetFolder) without following symbolic
// links. A damaged stream's file holds the bytes before the damage and the reason is reported; a
// failed write ends the run. The file of a stream that was cancelled midway is removed, and so is
// every folder the run made that the cancel leaves empty.
//
// The report: streamsWritten counts the files written (complete, or holding what a damaged stream
// gave), foldersMade the folders; renamedOnTarget and escapedNames count files and folders alike;
// problems are "FILE: ELEMENT: reason"; writeError is the failure that ended the run ("PATH:
// reason"). cancelled is set only when the cancel left something undone (a cancel that comes once
// the last file is finished changes nothing), and removedFile names the unfinished file it removed.
// The run may go on another thread than the one that asks it to cancel().
class SelectionExport {
public:
    // Called after each piece of a stream and after each element; may ask to cancel(). bytesDone
    // counts what a damaged stream could not give as done.
    std::function<void(const ExportProgress&)> onProgress;
    void cancel() { cancel_ = true; }

    // Exports the items into the existing folder `folder`: a stream as a file, a storage as a
    // folder of its own holding its streams and storages, depth first in listing order.
    ExportReport toFolder(const std::vector<ExportItem>& items, const std::string& folder);
    // Writes one stream to exactly `path` (which the user chose; an existing regular file there
    // is replaced, a symbolic link is refused).
    ExportReport streamToFile(const ExportItem& item, const std::string& path);

    // What a run that ran out of memory writing to `target` says as its writeError.
    static std::string outOfMemoryText(const std::string& target);

    static constexpr std::size_t kPieceSize = ExportRun::kPieceSize;

private:
    class Run;
    std::atomic<bool> cancel_{false};
};

}  // namespace varnel
