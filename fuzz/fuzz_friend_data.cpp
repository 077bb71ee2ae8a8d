// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the friend-data parse and the list entry format, for both record lengths.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "friends/FriendData.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void parseAndCheck(std::string_view data, int recordLength) {
    varnel::ParsedFriendData parsed = varnel::parseFriendData(data, recordLength);
    int friends = 0;
    for (const std::string& entry : parsed.entries) {
        std::size_t blank = entry.find(' ');
        check(blank != std::string::npos && blank > 0);
        std::string face = entry.substr(0, blank);
        if (face == "0") {
            // "0 " and a name padded to at least 12 bytes
            check(entry.size() >= 2 + 12);
        } else {
            ++friends;
            int number = std::atoi(face.c_str());
            check(number >= 1 && number <= 86);
            check(std::to_string(number) == face);
            check(entry.size() >= blank + 1 + 12 + 7 + 1 && entry.back() == ']');
        }
    }
    check(friends == parsed.friendCount);
    // Every record takes at least 58 bytes after the 8-byte head.
    std::size_t body = data.size() > 8 ? data.size() - 8 : 0;
    check(parsed.entries.size() <= (body + 57) / 58);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    parseAndCheck(data, varnel::kFlatFriendRecordLength);
    parseAndCheck(data, varnel::kStreamFriendRecordLength);
    return 0;
}
