// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON writer of varnel-cli's --json, and the fields they share.
#include "cli/Json.h"

#include <cstdio>
#include <ctime>

#include "common/Catalogue.h"
#include "common/Text.h"

namespace varnel::cli {

void JsonWriter::place() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (filled_.empty()) return;  // the document itself
    if (filled_.back()) out_ << ',';
    filled_.back() = true;
}

JsonWriter& JsonWriter::key(const char* name) {
    if (filled_.back()) out_ << ',';
    filled_.back() = true;
    out_ << nlohmann::ordered_json(name).dump() << ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::ordered_json& scalar) {
    place();
    out_ << scalar.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    place();
    out_ << '{';
    filled_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    place();
    out_ << '[';
    filled_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() { return close('}'); }

JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::close(char bracket) {
    filled_.pop_back();
    out_ << bracket;
    return *this;
}

JsonWriter& JsonWriter::strings(const char* name, const std::vector<std::string>& texts) {
    key(name).beginArray();
    // Reasons and notes: in English, as every record.
    for (const std::string& text : texts) value(englishOf(text));
    return endArray();
}

void JsonWriter::finish() { out_ << '\n'; }

// "YYYY-MM-DDTHH:MM:SSZ" for a FILETIME (whole seconds: the form jq's fromdate reads); null for 0.
nlohmann::ordered_json isoTime(std::uint64_t filetime) {
    if (filetime == 0) return nullptr;
    const time_t seconds = static_cast<time_t>(cfb::unixTimeOf(filetime).seconds);
    struct tm t {};
    if (!::gmtime_r(&seconds, &t)) return nullptr;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(t.tm_year) + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// What a directory entry records, shared by the root and the elements.
void entryFields(const cfb::DirEntry& e, JsonWriter& json) {
    json.field("index", e.id);
    json.field("clsid", cfb::clsidText(e.clsid));
    json.field("state_bits", e.stateBits);
    json.field("created", isoTime(e.createdTime));
    json.field("modified", isoTime(e.modifiedTime));
}

// Decision: JSON carries no lone surrogate (most readers refuse "\ud800" alone, and would lose
// the whole document over one name); such a name keeps U+FFFD in name and its exact code units
// in name_utf16, and its path is the escaped one of ls, which `cat` takes back.
void nameFields(const cfb::DirEntry& e, JsonWriter& json) {
    const std::string name = withoutLoneSurrogates(e.name);
    json.field("name", name);
    if (name == e.name) return;
    std::string hex;
    char buf[8];
    for (char16_t unit : e.rawName()) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(unit));
        hex += buf;
    }
    json.field("name_utf16", hex);
}

}  // namespace varnel::cli
