// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing friend records and building list entries.
#include "friends/FriendData.h"

#include <algorithm>

namespace varnel {

// Builds list entries from friend data by walking records from the head on. Each record is classed
// by comparing its Name with its CheckName, and groups and friends are formatted differently.
// Field reads clamp at the data's end, so a truncated last record gives short or empty texts
// instead of reading past the data.
std::string fieldText(std::string_view data, std::size_t offset, std::size_t width) {
    if (offset >= data.size()) return {};
    std::string_view field = data.substr(offset, width);  // cut at the end of the data
    return std::string(field.substr(0, field.find('\0')));
}

unsigned char byteAt(std::string_view data, std::size_t offset) {
    return offset < data.size() ? static_cast<unsigned char>(data[offset]) : 0;
}

std::string PadTo12(std::string text) {
    if (text.size() < 12) text.append(12 - text.size(), ' ');
    return text;
}

std::string groupEntry(const std::string& name) { return "0 " + PadTo12(name); }

bool isGroupEntry(std::string_view entry) { return entry.substr(0, 2) == "0 "; }

std::string friendEntry(unsigned face, const std::string& name, const std::string& bracketText) {
    // A face byte of 0 to 255 gives face numbers 1 to 86; for example, 7 gives 7 / 3 + 1 = 3.
    return std::to_string(face / 3 + 1) + " " + PadTo12(name) + "      [" + bracketText + "]";
}

ParsedFriendData parseFriendData(std::string_view data, int friendRecordLength, bool keepRecords) {
    ParsedFriendData parsed;
    // A length below 1 is raised to 1, so the offset always advances and the loop ends.
    const std::size_t friendLength = static_cast<std::size_t>(std::max(friendRecordLength, 1));
    // For example, with 8 + 58 + 1500 bytes holding a group and then a friend, the records start
    // at 8 and 66, and the next offset, 1566, ends the loop.
    for (std::size_t offset = kFriendDataHead; offset < data.size();) {
        std::string name = fieldText(data, offset + kNameOffset, kNameWidth);
        std::string checkName = fieldText(data, offset + kCheckNameOffset, kCheckNameWidth);
        FriendRecord record;
        record.offset = offset;
        // When the data ends before CheckName, that field reads empty, so a trailing record with a
        // nonempty Name counts as a group.
        if (name != checkName) {
            record.group = true;
            parsed.entries.push_back(groupEntry(name));
            offset += kGroupRecordLength;
        } else {
            record.face = byteAt(data, offset + kFaceOffset);
            record.bracketText = fieldText(data, offset + kBracketTextOffset, kBracketTextWidth);
            parsed.entries.push_back(friendEntry(record.face, name, record.bracketText));
            ++parsed.friendCount;
            offset += friendLength;
        }
        if (!keepRecords) continue;
        record.name = std::move(name);
        parsed.records.push_back(std::move(record));
    }
    return parsed;
}

}  // namespace varnel
