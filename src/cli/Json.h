// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON that ls --json and check --json write: a writer that sends each value out as it comes,
// and the fields they share (times, CLSIDs, names, one entry's record).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "storage/CompoundFile.h"

namespace varnel::cli {

// Writes one document as it is made, on one line (JSON Lines: every document varnel-cli writes
// is one line), laid out byte for byte as nlohmann-json's dump() lays out the same document: a
// directory of a million entries goes out without a tree of a million
// objects in memory. Objects and arrays are written here; each scalar goes through nlohmann-json
// (strings escaped, bytes that are not UTF-8 replaced). No value in memory is a container, so no
// destructor has to allocate when an allocation fails on the way.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    // In an object: the key of the next value.
    JsonWriter& key(const char* name);
    // A string, number, boolean or null.
    JsonWriter& value(const nlohmann::ordered_json& scalar);
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // key(name).value(scalar).
    JsonWriter& field(const char* name, const nlohmann::ordered_json& scalar) { return key(name).value(scalar); }
    // An array of strings.
    JsonWriter& strings(const char* name, const std::vector<std::string>& texts);
    // Ends the document with a line break.
    void finish();

private:
    // Before a value: the separator of an array element; nothing after a key.
    void place();
    // Ends the innermost object or array with its closing bracket.
    JsonWriter& close(char bracket);
    std::ostream& out_;
    // For each open object or array: whether it holds anything yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

// "YYYY-MM-DDTHH:MM:SSZ" for a FILETIME (whole seconds: the form jq's fromdate reads); null for 0.
nlohmann::ordered_json isoTime(std::uint64_t filetime);

// What a directory entry records: index, clsid, state_bits, created, modified.
void entryFields(const cfb::DirEntry& entry, JsonWriter& json);

// name (UTF-8, each unit that is not valid UTF-16 as U+FFFD), and name_utf16 (the name's UTF-16
// code units in hex, four digits each) for a name that is not valid UTF-16.
void nameFields(const cfb::DirEntry& entry, JsonWriter& json);

}  // namespace varnel::cli
