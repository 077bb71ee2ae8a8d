// SPDX-License-Identifier: GPL-3.0-or-later
// The client's friend data format: records cut from a byte string into list entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Friend data: an 8-byte head, then group and friend records back to back.
constexpr std::size_t kFriendDataHead = 8;
constexpr std::size_t kGroupRecordLength = 58;
constexpr int kFlatFriendRecordLength = 1230;    // "friends.v30"
constexpr int kStreamFriendRecordLength = 1500;  // "friends.v2k"

// Record layout, offsets from the record's first byte.
constexpr std::size_t kNameOffset = 0;  // 54 bytes: the name shown
constexpr std::size_t kNameWidth = 54;
constexpr std::size_t kFaceOffset = 54;        // 1 byte: friend records only, face number = Face / 3 + 1
constexpr std::size_t kCheckNameOffset = 106;  // 62 bytes: equal to Name in a friend record
constexpr std::size_t kCheckNameWidth = 62;
constexpr std::size_t kBracketTextOffset = 168;  // 51 bytes: friend records only, shown in [ ]
constexpr std::size_t kBracketTextWidth = 51;

// The text of a fixed-width field at `offset`: its bytes up to the first NUL, or all of them.
// Bytes beyond the end of data read as 0, so a text ends at the end of the data.
std::string fieldText(std::string_view data, std::size_t offset, std::size_t width);

// The byte at `offset`, 0 beyond the end of data.
unsigned char byteAt(std::string_view data, std::size_t offset);

// Pads text with blanks on the right to 12 bytes; 12 bytes or more come back unchanged.
std::string PadTo12(std::string text);

// "0 " + PadTo12(name)
std::string groupEntry(const std::string& name);
// face number, " ", PadTo12(name), "      [", bracketText, "]"
std::string friendEntry(unsigned face, const std::string& name, const std::string& bracketText);
// Whether a list entry is a group's (it begins with "0 ") rather than a friend's.
bool isGroupEntry(std::string_view entry);

// One record as the data holds it (texts are GB2312 bytes).
struct FriendRecord {
    bool group = false;
    std::size_t offset = 0;   // of the record's first byte in the data
    std::string name;         // Name
    unsigned char face = 0;   // Face (friend records only); the face number is face / 3 + 1
    std::string bracketText;  // BracketText (friend records only)
};

struct ParsedFriendData {
    std::vector<std::string> entries;   // list entries (GB2312 bytes), in the order of the data
    int friendCount = 0;                // friend records among them
    std::vector<FriendRecord> records;  // the records the entries were made from, one each
};

// Cuts data into records from offset 8 on. A record is a friend record when its Name text equals
// its CheckName text (the 62 bytes at offset 106, which for a group record lie in the next
// record), else a group record of 58 bytes. friendRecordLength must be above 0. The records are
// kept only when keepRecords (a large file's list costs a record each besides its entry).
ParsedFriendData parseFriendData(std::string_view data, int friendRecordLength, bool keepRecords = true);

}  // namespace varnel
