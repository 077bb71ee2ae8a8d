// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the messenger databases: every stream of user.db and msg.db as a file of its own.
//
// Contract of a run: the streams of "user.db", then of "msg.db", depth first in listing order,
// each copied whole and in pieces into one flat target directory. Damage is reported and the run
// goes on with what can be read; a write that fails ends the run; files written so far stay.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel {

struct ExportProgress {
    std::uint64_t streamsDone = 0;
    std::uint64_t streamsTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

struct ExportReport {
    bool started = false;              // false: there is no user.db, nothing was done
    std::string targetDirectory;       // where the files go
    std::uint64_t streamsTotal = 0;    // streams listed by the first pass
    std::uint64_t streamsWritten = 0;  // files written, complete or holding what could be read
    std::uint64_t bytesWritten = 0;
    std::uint64_t renamed = 0;          // streams saved as NAME~N
    std::uint64_t escapedNames = 0;     // streams whose names the target refused, saved with %XX
    std::vector<std::string> problems;  // what could not be read, one sentence each
    bool cancelled = false;
    // The sentence of the failure that ended the run (a directory or file that could not be
    // written, or a target that would overwrite the client's own files); empty when none.
    std::string writeError;

    bool complete() const { return started && problems.empty() && writeError.empty() && !cancelled; }
};

class ExportRun {
public:
    // The OICQ directory and the export directory exactly as typed.
    ExportRun(std::string oicqDirectory, std::string exportDirectory);

    const std::string& userDbPath() const { return userDb_; }
    const std::string& msgDbPath() const { return msgDb_; }
    // The export directory, the separator, and the last component of the OICQ directory. When
    // that component is empty, "." or "..", the last component of the OICQ directory's absolute
    // path stands in; "OICQ" when even that is empty (the root).
    const std::string& targetDirectory() const { return target_; }
    // Whether there is anything to do: a file at the user.db path.
    bool hasUserDb() const;

    // Called before the first stream, after each piece of a stream and after each stream.
    std::function<void(const ExportProgress&)> onProgress;
    // Asks the run to stop once the current stream is written (callable from onProgress).
    void cancel() { cancel_ = true; }

    // Runs the export once. A run without user.db does nothing and reports started = false.
    ExportReport run();

    // Size of the pieces in which streams are copied.
    static constexpr std::size_t kPieceSize = 1 << 20;

private:
    class Walker;
    // The run itself; `walking` names the database being read, for an out-of-memory message.
    void runInto(ExportReport& report, const std::string*& walking);
    std::string oicqDirectory_;
    std::string exportDirectory_;
    std::string userDb_, msgDb_, target_;
    std::atomic<bool> cancel_{false};
};

}  // namespace varnel
