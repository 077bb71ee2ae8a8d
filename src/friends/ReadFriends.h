// SPDX-License-Identifier: GPL-3.0-or-later
// The Read command's work, shared by the main window and varnel-cli: the friend list of an OICQ directory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "friends/FriendData.h"
#include "storage/ByteSource.h"

namespace varnel {

class ProtectedInputs;

// Puts what the client keeps in the OICQ directory in force as inputs that nothing written may
// reach (common/ProtectedInputs): the directory with everything in it; user.db, msg.db and
// friends.v30 (also where a link there leads); and its face folder (FindFaceDir).
void protectOicqDirectory(ProtectedInputs& inputs, const std::string& oicqDirectory);

// Messages of the Read command (UTF-8).
extern const char* const kMsgNoDirectory;   // "请输入 OICQ 目录！"
extern const char* const kMsgNoFriendFile;  // "没有发现你的好友文件！"
// Heads the warning of a list read from a database that is damaged elsewhere.
extern const char* const kMsgDamagedDatabase;  // a message id: shown through tr()

struct ReadFriendsResult {
    enum class Outcome {
        Listed,   // the data was parsed: entries and friendCount hold the list
        Message,  // a message for the user ends the command (plain message box); nothing listed
        Error,    // a file could not be read (error box); nothing listed
    };
    Outcome outcome = Outcome::Listed;
    std::string text;                   // Message, Error: the text to show (UTF-8)
    std::vector<std::string> entries;   // Listed: the list entries, GB2312 bytes
    std::vector<FriendRecord> records;  // Listed: the records of the entries, one each
    int friendCount = 0;                // Listed: the number of friend records
    // Listed: why the list may not be what an intact file gives: the friend stream was cut
    // short, or damage elsewhere in the database kept parts of it unread (one sentence a line);
    // shown after the list, in the error box. Empty when everything was read.
    std::string warning;
    // The file that was read ("friends.v30" or "user.db" in the directory), when one was found.
    std::string source;
    // Set when "user.db" was walked (there is no "friends.v30"): the bytes of the friend stream
    // found, empty when none was found (Listed or Error alike). Unset otherwise.
    std::optional<std::string> friendData;
};

// The Read command for the OICQ directory as typed (bytes of a path; relative paths resolve
// against the current folder). "friends.v30" is read when it exists, else "user.db" is walked and
// the friend stream's bytes come back in friendData. Never throws for file contents. The records
// (ReadFriendsResult::records) are kept only when keepRecords.
ReadFriendsResult readFriendList(const std::string& oicqDirectory, bool keepRecords = true);

// Where the Read command finds an OICQ directory's files when they are not in a folder of the
// file system (a disk image, an archive).
class FriendFiles {
public:
    virtual ~FriendFiles() = default;
    // The bytes of the directory's file `name` ("friends.v30", "user.db"), with *label naming it
    // in messages. Null when it cannot be opened: *missing when there is no such file, else
    // *error ("LABEL: reason").
    virtual std::unique_ptr<cfb::ByteSource> open(const std::string& name, std::string* label, bool* missing,
                                                  std::string* error) = 0;
};

// The Read command over those files, as readFriendList(directory) reads a folder.
ReadFriendsResult readFriendList(FriendFiles& files, bool keepRecords = true);

// "Varnel：共有 N 个朋友" (UTF-8).
std::string friendCountCaption(int friendCount);

// The saved-list format: each entry's bytes followed by CR LF; nothing else.
std::string savedListBytes(const std::vector<std::string>& entries);

// The list as the saved-list format (savedListBytes), or as UTF-8 lines ending in LF (utf8),
// handed to `write` in pieces of about 64 KB, so that the whole text is never held at once.
// Stops at the first piece `write` refuses (false); returns whether every piece was taken.
bool writeListPieces(const std::vector<std::string>& entries, bool utf8,
                     const std::function<bool(std::string_view piece)>& write);

// The same into the file at path, written as a saved list is written (writeListFile's file
// handling and messages).
bool writeListFilePieces(const std::string& path, const std::vector<std::string>& entries, bool utf8,
                         std::string* message);

// Writes bytes to path the way a saved list is written (writeFileBytes: a file that cannot be
// opened for writing is left as it was; a symbolic link or FIFO in its place is refused). On
// failure returns false and sets *message to "Cannot create file PATH: reason" or
// "Stream write error: PATH: reason".
bool writeListFile(const std::string& path, const std::string& bytes, std::string* message);

}  // namespace varnel
