// SPDX-License-Identifier: GPL-3.0-or-later
// Builders of friend records for tests.
#include "support/FriendRecords.h"

namespace varnel::test {
namespace {

// Lays out fixed-width records, cutting each text field to its width and leaving the rest NUL. A
// friend record puts Name at 0 (54 bytes), Face at 54, CheckName at 106 and BracketText at 168 (51
// bytes). The data is an 8-byte head and then the records in order.
void put(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
    record.replace(offset, std::min(width, text.size()), text.substr(0, width));
}

}  // namespace

std::string friendRecord(const std::string& name, unsigned char face, const std::string& bracketText, int length) {
    std::string record(static_cast<std::size_t>(length), '\0');
    put(record, 0, 54, name);
    record[54] = static_cast<char>(face);
    put(record, 106, 62, name.substr(0, 54));
    put(record, 168, 51, bracketText);
    return record;
}

std::string groupRecord(const std::string& name) {
    std::string record(58, '\0');
    put(record, 0, 54, name);
    return record;
}

std::string friendData(const std::vector<std::string>& records) {
    std::string data("HEAD\x01\x02\x03\x04", 8);
    for (const std::string& r : records) data += r;
    return data;
}

}  // namespace varnel::test
