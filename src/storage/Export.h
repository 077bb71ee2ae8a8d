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
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace varnel {

// The messages of the command, exactly as the user sees them (UTF-8).
extern const char* const kExportNoDirectoryMessage;  // "请输入导出目录！"
extern const char* const kExportDoneMessage;         // "Oicq 数据导出完成！"

// The last component of a directory path: one trailing separator is dropped, then the bytes
// after the last separator are taken (all of them when there is none). Empty when the path ends
// with two separators.
std::string LastDirName(const std::string& path);

// Creates every missing directory of path, one level at a time from its first component. False
// with *error ("PATH: reason") when a level cannot be created.
bool MakeDirPath(const std::string& path, std::string* error);

// Makes data the whole content of the file (created, or truncated when it exists; a symbolic
// link in its place is refused). False with *error ("PATH: reason").
bool SaveBytesToFile(const std::string& filePath, std::string_view data, std::string* error);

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
    std::vector<std::string> problems;  // what could not be read, one sentence each
    bool cancelled = false;
    // The sentence of the failure that ended the run (a directory or file that could not be
    // written, or a target that would overwrite the client's own files); empty when none.
    std::string writeError;

    bool complete() const { return started && problems.empty() && writeError.empty() && !cancelled; }
};

// The closing message of a run that was not ended by a write failure: the bare completion
// message when everything was exported under its own name, otherwise what could not be read,
// how many streams were renamed and whether the run was cancelled. At most maxListed problems
// are named one by one (0: all of them).
std::string exportSummary(const ExportReport& report, std::size_t maxListed = 0);
// The error text of a run ended by a write failure.
std::string exportErrorText(const ExportReport& report);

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
    std::string oicqDirectory_;
    std::string exportDirectory_;
    std::string userDb_, msgDb_, target_;
    std::atomic<bool> cancel_{false};
};

}  // namespace varnel
