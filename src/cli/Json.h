// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON fields that ls --json and check --json share: times, CLSIDs, names, one entry's record.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "storage/CompoundFile.h"

namespace varnel::cli {

// "YYYY-MM-DDTHH:MM:SSZ" for a FILETIME (whole seconds: the form jq's fromdate reads); null for 0.
nlohmann::ordered_json isoTime(std::uint64_t filetime);

// What a directory entry records: index, clsid, state_bits, created, modified.
void entryFields(const cfb::DirEntry& entry, nlohmann::ordered_json& j);

// name (UTF-8), and name_utf16 (hex code units) for a name that is not valid UTF-16.
void nameFields(const cfb::DirEntry& entry, nlohmann::ordered_json& j);

// One document on standard output, indented, bytes that are not UTF-8 replaced.
void writeJson(const nlohmann::ordered_json& document, Context& context);

}  // namespace varnel::cli
