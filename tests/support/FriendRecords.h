// SPDX-License-Identifier: GPL-3.0-or-later
// Builders of the client's friend data for tests: group and friend records, the whole byte string.
#pragma once

#include <string>
#include <vector>

namespace varnel::test {

// A friend record of `length` bytes: Name and CheckName both `name`, Face, BracketText. Names
// longer than their fields are cut to the field.
std::string friendRecord(const std::string& name, unsigned char face, const std::string& bracketText, int length);
// A group record of 58 bytes holding Name.
std::string groupRecord(const std::string& name);
// The 8-byte head (not zeros, so that a reader that does not skip it shows) and the records.
std::string friendData(const std::vector<std::string>& records);

}  // namespace varnel::test
